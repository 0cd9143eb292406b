/*
 * Checks the two-line failure report: its wording for a kind and code, the module name taken from
 * a path, and the bytes it has in the character set of the current locale. FormFailureReport
 * depends on the locale set by setlocale, so a test calls UseLocale first and TearDown puts C
 * back. InCharset, which converts a message to a named set, is compared with iconv run on one
 * character at a time. The parameter text of a failure is the exception, as its bytes pass through
 * unconverted.
 */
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
    // Returns void because ASSERT_NE, which returns from the function it fails in, requires that.
    static void UseLocale(const char* name) {
        ASSERT_NE(std::setlocale(LC_ALL, name), nullptr) << name << " missing from LOCPATH";
    }
};

Failure InOut(int code) { return Failure{FailureKind::EInOutError, code, {}, 0x1234ABCD}; }

TEST_F(FailureReportIn, Utf8LocaleGivesTheTwoLines) {
    UseLocale("fr_FR.UTF-8");
    // The address comes out as eight upper-case hex digits, padded with zeros.
    const Failure failure{FailureKind::EConvertError, 0, "abc", 0x4F2A1};
    EXPECT_EQ(esao3::FormFailureReport(failure, "/opt/x/brenval"),
              "Exception EConvertError dans le module brenval dans 0004F2A1.\n"
              "'abc' n'est pas une valeur en virgule flottante correcte.\n");
}

TEST_F(FailureReportIn, Utf8LocaleWordsEachKindAndCode) {
    UseLocale("en_US.UTF-8");
    // A code with words of its own gives them; 13, 28 and 1 have none and give the number itself.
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
    // The name is what follows the last slash. A path that is null, empty or ends in a slash
    // leaves no name and gives the unknown mark. The lone 0xE9 bytes are not valid UTF-8, yet must
    // come through unchanged.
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

// The bytes each set gives the accented letters, as its locale writes them.
TEST_F(FailureReportIn, EachLocaleGetsTheAccentsOfItsOwnCharacterSet) {
    struct Row {
        const char* locale;
        std::string refused;   // "Accès au fichier refusé."
        std::string overflow;  // "Débordement en virgule flottante."
    };
    // The bytes follow the character set and not the language: the fr_FR and en_US rows for
    // ISO-8859-1 are the same. A literal is split where a b follows the accent, since a hex escape
    // takes in every hex digit after it and would swallow the b.
    const Row rows[] = {
        {"fr_FR.UTF-8", "Acc\xC3\xA8s au fichier refus\xC3\xA9.", "D\xC3\xA9" "bordement en virgule flottante."},
        {"fr_FR.ISO-8859-1", "Acc\xE8s au fichier refus\xE9.", "D\xE9" "bordement en virgule flottante."},
        {"en_US.ISO-8859-1", "Acc\xE8s au fichier refus\xE9.", "D\xE9" "bordement en virgule flottante."},
        // JIS X 0212, the third byte set of EUC-JP.
        {"ja_JP.EUC-JP", "Acc\x8F\xAB\xB2s au fichier refus\x8F\xAB\xB1.",
         "D\x8F\xAB\xB1" "bordement en virgule flottante."},
    };
    for (const Row& row : rows) {
        UseLocale(row.locale);
        const std::string refused = esao3::FormFailureReport(InOut(5), "brenval");
        EXPECT_EQ(refused.substr(refused.find('\n') + 1), row.refused + "\n") << row.locale;
        const std::string overflow = esao3::FormFailureReport({FailureKind::EOverflow}, "brenval");
        EXPECT_EQ(overflow.substr(overflow.find('\n') + 1), row.overflow + "\n") << row.locale;
    }
}

TEST_F(FailureReportIn, AnyLocaleRepeatsTheParameterBytesUnchanged) {
    for (const char* locale : {"fr_FR.ISO-8859-1", "fr_FR.UTF-8", "C"}) {
        UseLocale(locale);
        // C3 A9 is é in UTF-8, while E9 and FF are not valid there, so a conversion from UTF-8
        // could not carry this text through whole.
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
    // The cast matters where char is signed: a byte such as 0xE9 would be negative there and pass
    // the comparison.
    for (const char c : message) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

// What the C library's iconv writes for one character alone, transliterating
// under the locale in effect: "?" where it cannot; nullopt for a set it does
// not know.
std::optional<std::string> AsIconvWritesAlone(const std::string& character, const std::string& codeset) {
    const iconv_t converter = iconv_open((codeset + "//TRANSLIT").c_str(), "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    char* in = const_cast<char*>(character.data());
    std::size_t in_left = character.size();
    char buffer[64];
    char* out = buffer;
    std::size_t out_left = sizeof buffer;
    // iconv returns how many characters it converted in a non-reversible way, so a transliteration
    // still counts as success and only the error value leads to the question mark.
    const bool converted = iconv(converter, &in, &in_left, &out, &out_left) != static_cast<std::size_t>(-1);
    iconv_close(converter);
    return converted ? std::string(buffer, out) : "?";
}

// The same text, one character at a time.
std::optional<std::string> AsIconvWritesEachCharacter(const std::string& utf8, const std::string& codeset) {
    std::string converted;
    for (std::size_t at = 0; at < utf8.size();) {
        std::size_t length = 1;
        // Bytes of the form 10xxxxxx continue a character: è, C3 A8, is taken as two bytes and
        // U+4E00, E4 B8 80, as three. A cut inside a character would hand iconv an incomplete one.
        while (at + length < utf8.size() && (static_cast<unsigned char>(utf8[at + length]) & 0xC0) == 0x80)
            ++length;
        const std::optional<std::string> character = AsIconvWritesAlone(utf8.substr(at, length), codeset);
        if (!character) return std::nullopt;
        converted += *character;
        at += length;
    }
    return converted;
}

// The character sets of Debian's locales, and those of this system's list.
// None of them has shift states, which a text converted character by
// character would repeat.
std::set<std::string> LocaleCharsets() {
    std::set<std::string> charsets = {
        "ARMSCII-8", "BIG5", "BIG5-HKSCS", "CP1251", "CP1252", "CP1255", "EUC-JP", "EUC-KR",
        "EUC-TW", "GB18030", "GB2312", "GBK", "GEORGIAN-PS", "ISO-8859-1", "ISO-8859-10",
        "ISO-8859-13", "ISO-8859-14", "ISO-8859-15", "ISO-8859-16", "ISO-8859-2", "ISO-8859-3",
        "ISO-8859-5", "ISO-8859-6", "ISO-8859-7", "ISO-8859-8", "ISO-8859-9", "KOI8-R", "KOI8-T",
        "KOI8-U", "PT154", "RK1048", "TIS-620", "UTF-8", "ANSI_X3.4-1968"};
    // If this file cannot be opened the loop ends at once and the sets above are still tested. A
    // line holds a locale name and then its character set; one with fewer than two fields is
    // skipped.
    std::ifstream supported("/usr/share/i18n/SUPPORTED");
    for (std::string line; std::getline(supported, line);) {
        std::istringstream fields(line);
        std::string name, charset;
        if (fields >> name >> charset) charsets.insert(charset);
    }
    return charsets;
}

// The report converts a whole message at once, through a buffer that a long
// one overflows, and goes on past a character the set cannot hold: it must
// come out as its characters converted one by one, in every set of a
// locale, with "?" for a character that neither the set nor the locale's
// transliteration has (U+4E00 here).
TEST_F(FailureReportIn, EachLocaleCharsetGetsTheMessagesAsIconvWritesEachCharacter) {
    UseLocale("en_US.UTF-8");  // its transliteration, as most locales': é as e
    std::u8string long_message;
    // One repeat is 14 characters but 16 bytes in UTF-8, so the whole message is 960 bytes long.
    for (int repeat = 0; repeat < 60; ++repeat) long_message += u8"Accès refusé, ";
    const std::u8string messages[] = {u8"Débordement en virgule flottante",
                                      u8"Accès au fichier refusé", u8"Lecture au-delà de la fin",
                                      u8"é è à", u8"Fichier introuvable", u8"un \u4E00 et à",
                                      long_message};
    int compared = 0;
    for (const std::string& charset : LocaleCharsets()) {
        for (const std::u8string& message : messages) {
            const std::string utf8(message.begin(), message.end());
            const std::optional<std::string> expected = AsIconvWritesEachCharacter(utf8, charset);
            if (!expected) continue;
            EXPECT_EQ(esao3::InCharset(message, charset.c_str()), *expected)
                << charset << ": " << utf8.substr(0, 40);
            ++compared;
        }
    }
    // Sets that iconv does not know are skipped, so without this check the test could pass having
    // compared nothing. With seven messages to a set, at least 15 known sets are needed: 15 times
    // 7 is 105.
    EXPECT_GT(compared, 100);
}

TEST_F(FailureReportIn, ASetIconvDoesNotKnowGetsAsciiWithQuestionMarks) {
    // One question mark stands for a whole character: è is two bytes in UTF-8 but gives a single
    // mark.
    EXPECT_EQ(esao3::InCharset(u8"Accès au-delà, refusé", "NO-SUCH-SET"), "Acc?s au-del?, refus?");
}

TEST_F(FailureReportIn, LongReportIsCutAt1024Bytes) {
    UseLocale("en_US.UTF-8");
    const Failure failure{FailureKind::EConvertError, 0, std::string(2000, '7'), 0};
    const std::string report = esao3::FormFailureReport(failure, "brenval");
    // The limit covers both lines. The first takes 62 bytes with its newline, which leaves 962 for
    // the second: the quote and 961 sevens. The closing quote, the rest of the sentence and the
    // last newline are cut off.
    ASSERT_EQ(report.size(), 1024u);
    EXPECT_EQ(report.substr(report.find('\n') + 1, 3), "'77");
}

}  // namespace
