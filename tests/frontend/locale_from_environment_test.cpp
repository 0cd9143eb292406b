/*
 * Checks which locale the process takes from LANG and the LC_ variables. A test sets variables and
 * calls TakeLocaleFromEnvironment, which returns the decimal separator; Codeset then shows the
 * character set in effect. Collation stays in C until TakeCollationFromEnvironment is called.
 * Environment and locale belong to the whole process, so SetUp saves and clears the variables, and
 * TearDown restores them and sets the locale to C.
 */
#include "locale_from_environment.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <langinfo.h>
#include <string>
#include <utility>
#include <vector>

namespace {

// Needs the test locales under LOCPATH. Each case sets the variables it names
// and clears the other locale variables.
class LocaleFromEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* variable : Variables) {
            if (const char* value = std::getenv(variable)) saved_.emplace_back(variable, value);
            unsetenv(variable);
        }
    }
    void TearDown() override {
        // Clearing comes first, so that a variable which a test set but the environment lacked
        // does not stay behind.
        for (const char* variable : Variables) unsetenv(variable);
        for (const auto& [variable, value] : saved_) setenv(variable.c_str(), value.c_str(), 1);
        std::setlocale(LC_ALL, "C");
    }
    static constexpr const char* Variables[] = {
        "LC_ALL",  "LANG",     "LC_CTYPE", "LC_NUMERIC", "LC_COLLATE",     "LC_MONETARY",
        "LC_TIME", "LC_PAPER", "LC_NAME",  "LC_ADDRESS", "LC_TELEPHONE",   "LC_MEASUREMENT",
        "LC_MESSAGES", "LC_IDENTIFICATION"};
    std::vector<std::pair<std::string, std::string>> saved_;
};

// Follows LC_CTYPE alone, so it can come from another locale than the decimal separator does.
std::string Codeset() { return nl_langinfo(CODESET); }

TEST_F(LocaleFromEnvironment, OneLocaleForEveryCategoryGivesItsNumbersAndCharacters) {
    setenv("LANG", "fr_FR.ISO-8859-1", 1);
    EXPECT_EQ(esao3::TakeLocaleFromEnvironment(), ',');
    EXPECT_EQ(Codeset(), "ISO-8859-1");
}

TEST_F(LocaleFromEnvironment, LcAllComesBeforeEachCategoryAndLang) {
    setenv("LANG", "en_US.UTF-8", 1);
    setenv("LC_NUMERIC", "en_US.UTF-8", 1);
    setenv("LC_ALL", "fr_FR.UTF-8", 1);
    EXPECT_EQ(esao3::TakeLocaleFromEnvironment(), ',');
}

TEST_F(LocaleFromEnvironment, EachCategoryMayComeFromItsOwnVariable) {
    setenv("LANG", "en_US.ISO-8859-1", 1);
    // This gives the comma, while the character set still comes from LANG.
    setenv("LC_NUMERIC", "fr_FR.UTF-8", 1);
    setenv("LC_TIME", "", 1);  // empty: as if unset
    EXPECT_EQ(esao3::TakeLocaleFromEnvironment(), ',');
    EXPECT_EQ(Codeset(), "ISO-8859-1");
}

// setlocale(LC_ALL, "") takes every category or none.
TEST_F(LocaleFromEnvironment, ALocaleThatDoesNotLoadLeavesEveryCategoryInC) {
    setenv("LANG", "fr_FR.UTF-8", 1);
    setenv("LC_TIME", "xx_XX.UTF-8", 1);
    EXPECT_EQ(esao3::TakeLocaleFromEnvironment(), '.');
    // The characters then come from en_US, as under any ASCII locale.
    EXPECT_EQ(Codeset(), "ISO-8859-1");

    // Now LANG is the one that does not load. LC_CTYPE names a good UTF-8 locale, yet it is not
    // taken either, as the ISO-8859-1 below shows.
    setenv("LANG", "xx_XX.UTF-8", 1);
    unsetenv("LC_TIME");
    setenv("LC_CTYPE", "fr_FR.UTF-8", 1);
    EXPECT_EQ(esao3::TakeLocaleFromEnvironment(), '.');
    EXPECT_EQ(Codeset(), "ISO-8859-1");
}

TEST_F(LocaleFromEnvironment, BuiltInLocalesNeverFail) {
    setenv("LANG", "fr_FR.UTF-8", 1);
    setenv("LC_TIME", "POSIX", 1);
    setenv("LC_COLLATE", "C", 1);
    EXPECT_EQ(esao3::TakeLocaleFromEnvironment(), ',');
    EXPECT_EQ(Codeset(), "UTF-8");
}

TEST_F(LocaleFromEnvironment, TheCollationIsTakenWhenAPathAsksForIt) {
    setenv("LANG", "fr_FR.UTF-8", 1);
    esao3::TakeLocaleFromEnvironment();
    // A null second argument only asks for the current locale and changes nothing.
    EXPECT_STREQ(std::setlocale(LC_COLLATE, nullptr), "C");
    esao3::TakeCollationFromEnvironment();
    EXPECT_STREQ(std::setlocale(LC_COLLATE, nullptr), "fr_FR.UTF-8");
}

}  // namespace
