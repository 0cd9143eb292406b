#include "failure_report.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <regex>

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

TEST_F(FailureReportIn, LongReportIsCutAt1024Bytes) {
    UseLocale("en_US.UTF-8");
    const Failure failure{FailureKind::EConvertError, 0, std::string(2000, '7'), 0};
    const std::string report = esao3::FormFailureReport(failure, "brenval");
    ASSERT_EQ(report.size(), 1024u);
    EXPECT_EQ(report.substr(report.find('\n') + 1, 3), "'77");
}

}  // namespace
