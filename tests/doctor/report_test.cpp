/*
 * Checks the text that FormatReport makes of a Diagnosis. Each finding becomes a label in a margin
 * nine columns wide, then its wrapped message, then its fix steps, and a verdict chosen by
 * run_would_work closes the report. The later tests put control bytes into messages and fixes,
 * where the charset decides which bytes are controls and which are parts of letters.
 */
#include "report.hpp"

#include <gtest/gtest.h>

using namespace doctor;

TEST(Report, FindingsAreLabelledWrappedAndFollowedByTheirFix) {
    // run_would_work keeps its default here, and the expected verdict needs that to be false.
    Diagnosis diagnosis;
    diagnosis.findings = {
        {Cause::PortDevicePresent, Severity::Fine, "The kernel provides /dev/port.", {}},
        {Cause::UserNotInGroup,
         Severity::Problem,
         "You (alice) are not in the group esao3, which may read and write /dev/port, and "
         "this sentence goes on past the end of a line.",
         {"sudo adduser alice esao3", "then log out and log in again."}},
        {Cause::NoCardAnswers, Severity::Warning, "No card seems to answer.", {}},
        {Cause::DeviceOwnership, Severity::Info, "/dev/port: owner root.", {}},
    };
    // The first PROBLEM line is 73 columns wide; with the next word, "/dev/port,", it would be 84,
    // so that word moves down and lines up under the message. A second fix step lines up under the
    // first, past the word fix.
    EXPECT_EQ(FormatReport(diagnosis, Charset::Utf8),
              "esao3-doctor: can brenval and brenvalfile reach the ESAO3 card?\n"
              "\n"
              "ok       The kernel provides /dev/port.\n"
              "PROBLEM  You (alice) are not in the group esao3, which may read and write\n"
              "         /dev/port, and this sentence goes on past the end of a line.\n"
              "         fix: sudo adduser alice esao3\n"
              "              then log out and log in again.\n"
              "warning  No card seems to answer.\n"
              "info     /dev/port: owner root.\n"
              "\n"
              "Verdict: a run of brenval or brenvalfile would fail. Fix the PROBLEM lines\n"
              "from the top: each says why, and what to do.\n");
}

TEST(Report, VerdictFollowsTheDiagnosis) {
    Diagnosis diagnosis;
    // There are no findings, so the flag alone picks the verdict.
    diagnosis.run_would_work = true;
    EXPECT_TRUE(
        FormatReport(diagnosis, Charset::Utf8)
            .ends_with(
                "\nVerdict: a run of brenval or brenvalfile would reach the card's ports.\n"));
}

TEST(Report, AWordLongerThanALineStandsAlone) {
    // The path has 91 characters and fits on no line. It must stay in one piece, since a broken
    // path could not be copied from the report.
    const std::string path = "/" + std::string(90, 'p');
    Diagnosis diagnosis;
    diagnosis.findings = {{Cause::ProgramFound, Severity::Info, "Found " + path + ": fine.", {}}};
    // Found and fine. are short, yet they stand on lines of their own, because the path shares its
    // line with no other word.
    const std::string report = FormatReport(diagnosis, Charset::Utf8);
    EXPECT_NE(report.find("info     Found\n         " + path + ":\n         fine.\n"),
              std::string::npos)
        << report;
}

// A name from outside, such as a directory along PATH, cannot print a line of advice of its own.
TEST(Report, ControlCharactersShowAsQuestionMarks) {
    Diagnosis diagnosis;
    diagnosis.findings = {
        {Cause::ProgramFound,
         Severity::Info,
         "Found /home/alice/a\n         fix: sudo setcap cap_sys_rawio+ep "
         "/home/alice/b\r\x1b[2K/brenval.",
         {"sudo adduser 'x\ny\x7f' esao3"}},
    };
    const std::string report = FormatReport(diagnosis, Charset::Utf8);
    EXPECT_NE(report.find("info     Found /home/alice/a? fix: sudo setcap cap_sys_rawio+ep\n"
                          "         /home/alice/b??[2K/brenval.\n"
                          "         fix: sudo adduser 'x?y?' esao3\n"),
              std::string::npos)
        << report;
}

// C1 controls act as ESC and a letter on many terminals: 0x9B (or U+009B) is CSI, 0x9D OSC.
TEST(Report, C1ControlsShowAsQuestionMarksWhileLettersStay) {
    struct Case {
        const char* name;
        // Decides how a byte is read: 0xC5 0x9B is one letter in UTF-8 and stays, but as single
        // bytes the 0x9B is a control and is replaced.
        Charset charset;
        // Some literals below are split after \x9B, because a hex escape takes in each hex digit
        // that follows: in one piece, \x9B2K would be read as \x9B2 and K.
        std::string folder;
        std::string shown;
    };
    // A C1 code point in UTF-8 takes two bytes but shows as one mark: C2 9B becomes "?", while C2
    // A0 is just past the range and stays. In a broken sequence the bytes are judged one by one:
    // E2 9B before a slash keeps E2 and loses 9B. Overlong and surrogate forms count as broken
    // too, so E0 82 9B gives E0 and two marks, and ED A0 80 loses only the 80.
    const Case cases[] = {
        {"letters of UTF-8", Charset::Utf8,
         "/home/\xC3\xA9l\xC3\xA8ve/\xC5\x9B\xE2\x82\xAC\xF0\x9F\x98\x80",
         "/home/\xC3\xA9l\xC3\xA8ve/\xC5\x9B\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"C1 code points", Charset::Utf8,
         "/home/\xC3\xA9\xC2\x9B"
         "2K\xC2\x85\xC2\x80\xC2\x9F\xC2\xA0",
         "/home/\xC3\xA9?2K???\xC2\xA0"},
        {"stray C1 bytes", Charset::Utf8,
         "/home/\x9B"
         "2K\x85\xC3\x9Dx\xE2\x82\x9B\xE2\x9B/",
         "/home/?2K?\xC3\x9Dx\xE2\x82\x9B\xE2?/"},
        {"bytes that are no UTF-8 but no control", Charset::Utf8, "/home/\xE9l\xE8ve\xC0\xAF\xFF",
         "/home/\xE9l\xE8ve\xC0\xAF\xFF"},
        {"overlong and surrogate forms of C1", Charset::Utf8, "/x\xE0\x82\x9B\xED\xA0\x80",
         "/x\xE0??\xED\xA0?"},
        {"ISO-8859-1", Charset::SingleByte,
         "/home/\xE9l\xE8ve\x9B"
         "2K\x85\xA0",
         "/home/\xE9l\xE8ve?2K?\xA0"},
        {"UTF-8 read as ISO-8859-1", Charset::SingleByte, "/home/\xC3\xA9\xC5\x9B\xC2\x9B",
         "/home/\xC3\xA9\xC5?\xC2?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Diagnosis diagnosis;
        // The folder goes into both the message and the fix, so one search covers the replacement
        // in both.
        diagnosis.findings = {{Cause::ProgramFound,
                               Severity::Info,
                               "Found " + c.folder + "/brenval.",
                               {"sudo setcap cap_sys_rawio+ep '" + c.folder + "/brenval'"}}};
        const std::string report = FormatReport(diagnosis, c.charset);
        EXPECT_NE(report.find("info     Found " + c.shown +
                              "/brenval.\n"
                              "         fix: sudo setcap cap_sys_rawio+ep '" +
                              c.shown + "/brenval'\n"),
                  std::string::npos)
            << report;
    }
}
