#include "failure_report.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <fstream>
#include <iconv.h>
#include <regex>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

using esao3::Failure;
using esao3::FailureKind;

namespace {

// Needs the test locales under LOCPATH.
class FailureReportIn : public ::testing::Test {
protected:
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
    static void UseLocale(const char* name) {
        ASSERT_NE(std::setlocale(LC_ALL, name), nullptr) << name << " missing from LOCPATH";
    }
};

Failure InOut(int code) { return Failure{FailureKind::EInOutError, code, {}, 0x1234ABCD}; }

TEST_F(FailureReportIn, Utf8LocaleGivesTheTwoLines) {
    UseLocale("fr_FR.UTF-8");
    const Failure failure{FailureKind::EConvertError, 0, "abc", 0x4F2A1};
    EXPECT_EQ(esao3::FormFailureReport(failure, "/opt/x/brenval"),
              "Exception EConvertError dans le module brenval dans 0004F2A1.\n"
              "'abc' n'est pas une valeur en virgule flottante correcte.\n");
}

TEST_F(FailureReportIn, Utf8LocaleWordsEachKindAndCode) {
    UseLocale("en_US.UTF-8");
    const std::pair<Failure, std::string> cases[] = {
        {{FailureKind::EOverflow}, "Débordement en virgule flottante."},
        {{FailureKind::EInvalidOp}, "Opération en virgule flottante incorrecte."},
        {InOut(2), "Fichier introuvable."},
        {InOut(3), "Nom de fichier incorrect."},
        {InOut(4), "Trop de fichiers ouverts."},
        {InOut(5), "Accès au fichier refusé."},
        {InOut(100), "Lecture au-delà de la fin de fichier."},
        {InOut(101), "Disque plein."},
        {InOut(106), "Saisie numérique incorrecte."},
        {InOut(13), "Erreur E/S 13."},
        {InOut(28), "Erreur E/S 28."},
        {InOut(1), "Erreur E/S 1."},
    };
    for (const auto& [failure, message] : cases) {
        const std::string report = esao3::FormFailureReport(failure, "brenval");
        EXPECT_EQ(report.substr(report.find('\n') + 1), message + "\n");
    }
}

TEST_F(FailureReportIn, FirstLineNamesKindModuleAndAddress) {
    UseLocale("en_US.UTF-8");
    const std::pair<const char*, const char*> modules[] = {
        {"/usr/local/bin/brenvalfile", "brenvalfile"}, {"brenval", "brenval"},
        {"./bin/../brenval", "brenval"}, {"", "<unknown>"}, {nullptr, "<unknown>"},
        {"dir/", "<unknown>"}, {"caf\xE9/br\xE9nval", "br\xE9nval"},
    };
    for (const auto& [path, module] : modules) {
        const std::string report = esao3::FormFailureReport(InOut(2), path);
        EXPECT_EQ(report.substr(0, report.find('\n') + 1),
                  std::string("Exception EInOutError dans le module ") + module + " dans 1234ABCD.\n");
    }
}

TEST_F(FailureReportIn, Latin1LocaleGetsLatin1Accents) {
    UseLocale("fr_FR.ISO-8859-1");
    const std::string report = esao3::FormFailureReport(InOut(5), "brenval");
    EXPECT_EQ(report.substr(report.find('\n') + 1), "Acc\xE8s au fichier refus\xE9.\n");
}

TEST_F(FailureReportIn, AnyLocaleRepeatsTheParameterBytesUnchanged) {
    for (const char* locale : {"fr_FR.ISO-8859-1", "fr_FR.UTF-8", "C"}) {
        UseLocale(locale);
        const Failure failure{FailureKind::EConvertError, 0, "\xC3\xA9\xE9\xFF", 0};
        const std::string report = esao3::FormFailureReport(failure, "brenval");
        EXPECT_EQ(report.substr(report.find('\n') + 1),
                  "'\xC3\xA9\xE9\xFF' n'est pas une valeur en virgule flottante correcte.\n")
            << locale;
    }
}

TEST_F(FailureReportIn, AsciiLocaleStillGetsReadableWords) {
    UseLocale("C");
    const std::string report = esao3::FormFailureReport({FailureKind::EOverflow}, "brenval");
    const std::string message = report.substr(report.find('\n') + 1);
    EXPECT_TRUE(std::regex_match(message, std::regex("D.bordement en virgule flottante\\.\n")))
        << message;
    for (const char c : message) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

// What the C library's iconv writes for the text, transliterating under the
// locale in effect; nullopt for a set it does not know.
std::optional<std::string> AsIconvWrites(const std::string& utf8, const std::string& codeset) {
    const iconv_t converter = iconv_open((codeset + "//TRANSLIT").c_str(), "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string converted;
    char* in = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size();
    while (in_left > 0) {
        char buffer[64];
        char* out = buffer;
        std::size_t out_left = sizeof buffer;
        const std::size_t status = iconv(converter, &in, &in_left, &out, &out_left);
        converted.append(buffer, out);
        if (status == static_cast<std::size_t>(-1) && errno != E2BIG) {
            converted += '?';
            ++in;
            --in_left;
            while (in_left > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) ++in, --in_left;
        }
    }
    iconv_close(converter);
    return converted;
}

// The character sets of Debian's locales, and those of this system's list.
std::set<std::string> LocaleCharsets() {
    std::set<std::string> charsets = {
        "ARMSCII-8", "BIG5", "BIG5-HKSCS", "CP1251", "CP1252", "CP1255", "EUC-JP", "EUC-KR",
        "EUC-TW", "GB18030", "GB2312", "GBK", "GEORGIAN-PS", "ISO-8859-1", "ISO-8859-10",
        "ISO-8859-13", "ISO-8859-14", "ISO-8859-15", "ISO-8859-16", "ISO-8859-2", "ISO-8859-3",
        "ISO-8859-5", "ISO-8859-6", "ISO-8859-7", "ISO-8859-8", "ISO-8859-9", "KOI8-R", "KOI8-T",
        "KOI8-U", "PT154", "RK1048", "TIS-620", "UTF-8", "ANSI_X3.4-1968"};
    std::ifstream supported("/usr/share/i18n/SUPPORTED");
    for (std::string line; std::getline(supported, line);) {
        std::istringstream fields(line);
        std::string name, charset;
        if (fields >> name >> charset) charsets.insert(charset);
    }
    return charsets;
}

// The report converts its messages itself (the programs are linked whole, and
// a static C library would load the set's gconv module from another release):
// it must write them as the C library's iconv does.
TEST_F(FailureReportIn, EachLocaleCharsetGetsTheMessagesAsIconvWritesThem) {
    UseLocale("en_US.UTF-8");  // its transliteration, as most locales': é as e
    const std::u8string messages[] = {u8"Débordement en virgule flottante",
                                      u8"Accès au fichier refusé", u8"Lecture au-delà de la fin",
                                      u8"é è à", u8"Fichier introuvable"};
    int compared = 0;
    for (const std::string& charset : LocaleCharsets()) {
        for (const std::u8string& message : messages) {
            const std::string utf8(message.begin(), message.end());
            const std::optional<std::string> expected = AsIconvWrites(utf8, charset);
            if (!expected) continue;
            EXPECT_EQ(esao3::InCharset(message, charset.c_str()), *expected) << charset << ": " << utf8;
            ++compared;
        }
    }
    EXPECT_GT(compared, 100);
}

TEST_F(FailureReportIn, ASetTheTableDoesNotKnowGetsTheLettersWithoutAccents) {
    EXPECT_EQ(esao3::InCharset(u8"Accès au-delà, refusé", "NO-SUCH-SET"), "Acces au-dela, refuse");
    EXPECT_EQ(esao3::InCharset(u8"ô", "NO-SUCH-SET"), "?");
}

// The conversion knows é, è and à only: a message with another accented
// letter would come out with "?" in every set but UTF-8.
TEST_F(FailureReportIn, MessagesHoldNoAccentedLetterButEAndA) {
    UseLocale("fr_FR.UTF-8");
    std::vector<Failure> failures = {{FailureKind::EConvertError, 0, "x", 0},
                                     {FailureKind::EOverflow}, {FailureKind::EInvalidOp}};
    for (const int code : {1, 2, 3, 4, 5, 13, 100, 101, 106}) failures.push_back(InOut(code));
    const std::set<std::string> known = {"\xC3\xA9", "\xC3\xA8", "\xC3\xA0"};
    for (const Failure& failure : failures) {
        const std::string report = esao3::FormFailureReport(failure, "brenval");
        for (std::size_t at = 0; at < report.size(); ++at) {
            if (static_cast<unsigned char>(report[at]) < 0x80) continue;
            EXPECT_TRUE(known.contains(report.substr(at, 2))) << report;
            ++at;
        }
    }
}

TEST_F(FailureReportIn, LongReportIsCutAt1024Bytes) {
    UseLocale("en_US.UTF-8");
    const Failure failure{FailureKind::EConvertError, 0, std::string(2000, '7'), 0};
    const std::string report = esao3::FormFailureReport(failure, "brenval");
    ASSERT_EQ(report.size(), 1024u);
    EXPECT_EQ(report.substr(report.find('\n') + 1, 3), "'77");
}

}  // namespace
