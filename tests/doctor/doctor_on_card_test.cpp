/*
 * Runs the doctor program on a virtual card and checks what it reports, its exit status and the
 * port accesses it makes. Card options go through card_run::Run, whose outcome carries the output,
 * the error text, the status and a log of accesses. Tests that look for a sentence flatten the
 * output first; the language test uses the raw text, because line breaks and columns are part of
 * what it checks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "card_run.hpp"
#include "extra_users.hpp"

using Strings = std::vector<std::string>;

namespace {

// The report wraps its sentences; a sentence is looked for as if on one line.
std::string OneLine(const std::string& text) {
    // Line breaks and indentation count as white space too, so an expected sentence must itself
    // hold single spaces only.
    return std::regex_replace(text, std::regex("\\s+"), " ");
}

card_run::Outcome RunDoctor(const Strings& card) { return card_run::Run(card, {ESAO3_DOCTOR}); }

bool WroteAPort(const card_run::Outcome& outcome) {
    // Log entries begin with the kind of access, as in "read 0x0304 0x34", so the prefix is enough
    // to tell a write. An empty log gives false.
    return std::any_of(
        outcome.log.begin(), outcome.log.end(),
        [](const card_run::LoggedAccess& logged) { return logged.access.starts_with("write"); });
}

struct Row {
    const char* name;
    Strings card;  // virtual card options
    std::string sentence;
    // A bus where nothing answers still ends with 0; in the rows below only a failed opening gives
    // 1.
    int status;
};

// In the first row 0x1234 is 0001 0010 0011 0100 in binary, so the inputs that are on, counted
// from 0, are 2, 4, 5, 9 and 12. The fault rows use Linux error numbers: 13 is EACCES, 1 is EPERM
// and 2 is ENOENT.
const Row Cards[] = {
    {"a card answers",
     {"--digital-inputs", "0x1234", "--analog", "0=5"},
     "A card seems to answer: the digital inputs read 0x1234 (on: 2, 4, 5, 9, 12) and the analog "
     "data "
     "registers hold the count 5.",
     0},
    {"nothing on the bus",
     {"--digital-inputs", "0xFFFF", "--analog", "0=1023"},
     "No card seems to answer: ports 0x304, 0x314, 0x30C and 0x30D all read 0xFF",
     0},
    {"permission refused",
     {"--fault", "open:13"},
     "brenval and brenvalfile report that as \"Erreur E/S 13\".",
     1},
    {"raw access refused",
     {"--fault", "open:1"},
     "brenval and brenvalfile report that as \"Erreur E/S 1\".",
     1},
    {"no such device",
     {"--fault", "open:2"},
     "brenval and brenvalfile report that as \"Fichier introuvable\".",
     1},
};

}  // namespace

TEST(DoctorOnCard, SaysWhatTheCardAnswersAndNeverWritesAPort) {
    for (const Row& row : Cards) {
        SCOPED_TRACE(row.name);
        const card_run::Outcome outcome = RunDoctor(row.card);
        EXPECT_NE(OneLine(outcome.out).find(row.sentence), std::string::npos) << outcome.out;
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.status, row.status);
        EXPECT_FALSE(WroteAPort(outcome));
    }
}

TEST(DoctorOnCard, ReadsEachRegisterOnceInOneOpening) {
    const card_run::Outcome outcome = RunDoctor({"--digital-inputs", "0x1234", "--analog", "0=5"});
    // The whole list is compared, so a repeated read, another order or a second opening fails. The
    // inputs 0x1234 arrive as low byte 0x34, then high byte 0x12; the count 5 arrives as 0xFC,
    // then 0x05.
    EXPECT_EQ(card_run::Accesses(outcome),
              (Strings{"open O_RDWR", "read 0x0304 0x34", "read 0x0314 0x12", "read 0x030D 0xFC",
                       "read 0x030C 0x05", "close"}));
}

TEST(DoctorOnCard, APredictedRunMatchesWhatTheProgramReports) {
    const card_run::Outcome outcome = RunDoctor({"--fault", "open:13"});
    EXPECT_NE(OneLine(outcome.out).find("would end with \"Erreur E/S 13\"."), std::string::npos)
        << outcome.out;
}

// In the caller's language, from the build's catalog: the header, a finding with its label
// lined up in columns (PROBLÈME takes nine bytes) and the verdict. Under the C locale glibc
// ignores LANGUAGE: the report is the English one.
TEST(DoctorOnCard, SpeaksTheCallersLanguage) {
    struct Case {
        Strings environment;
        std::string header;
        // The leading line break requires the label to start a line. PROBLÈME fills eight columns
        // and gets one space, PROBLEM fills seven and gets two, so the text after either starts in
        // the same column.
        std::string finding;
        std::string verdict;
    };
    const Case cases[] = {
        {{"LANGUAGE=fr", "LC_ALL=C.UTF-8"},
         "esao3-doctor: brenval et brenvalfile peuvent-ils atteindre la carte ESAO3 ?\n\n",
         "\nPROBLÈME Ouvrir /dev/port en lecture et écriture échoue ici avec",
         "Verdict : une exécution de brenval ou de brenvalfile échouerait. Corrigez les\nlignes "
         "PROBLÈME en partant du haut : chacune dit pourquoi, et quoi faire.\n"},
        {{"LANGUAGE=fr", "LC_ALL=C"},
         "esao3-doctor: can brenval and brenvalfile reach the ESAO3 card?\n\n",
         "\nPROBLEM  Opening /dev/port for reading and writing fails here with",
         "Verdict: a run of brenval or brenvalfile would fail. Fix the PROBLEM lines\nfrom the "
         "top: each says why, and what to do.\n"},
    };
    for (const Case& c : cases) {
        // The last entry is LC_ALL, the only setting that differs between the cases.
        SCOPED_TRACE(c.environment.back());
        const card_run::Outcome outcome = card_run::Run({"--fault", "open:13"}, {ESAO3_DOCTOR}, c.environment);
        EXPECT_TRUE(outcome.out.starts_with(c.header)) << outcome.out;
        EXPECT_NE(outcome.out.find(c.finding), std::string::npos) << outcome.out;
        EXPECT_TRUE(outcome.out.ends_with(c.verdict)) << outcome.out;
        EXPECT_EQ(outcome.status, 1);
    }
}

// The user and the groups come from every service nsswitch.conf names: an
// account known to another service than the files gets named, with the
// groups that service gives it, in its session or not yet.
TEST(DoctorOnCard, NamesAnAccountAndGroupsOfAnotherUserDatabaseService) {
    if (!extra_users::ServiceInstalled()) GTEST_SKIP() << "no libnss-extrausers for this build's architecture";
    const std::string doctor = ESAO3_DOCTOR;
    // Each user is a uid:gid pair. Both rows are account 1500; the first session holds group 1600,
    // while the second lacks it although the account database lists the membership.
    const std::pair<std::string, std::string> rows[] = {
        {"1500:1600", "You (eleve) are in the group esao3."},
        {"1500:1500", "You (eleve) were added to the group esao3, but this session began before that"},
    };
    for (const auto& [user, sentence] : rows) {
        SCOPED_TRACE(user);
        // The folder that holds the doctor is bound to /build, hence the cut at the last slash,
        // and the command after "--" names the doctor by that new path.
        const card_run::Outcome outcome =
            card_run::Run({}, {ESAO3_THROWAWAY_ROOT, "--bind", doctor.substr(0, doctor.rfind('/')) + ":/build",
                               "--setup", extra_users::Setup, "--user", user, "--", "/build/esao3-doctor"});
        EXPECT_NE(OneLine(outcome.out).find(sentence), std::string::npos) << outcome.out << outcome.err;
    }
}
