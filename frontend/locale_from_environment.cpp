#include "locale_from_environment.hpp"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <string_view>

// setlocale(LC_ALL, "") loads all twelve categories of the locale, or none
// when one fails, and loading each costs a run some 20 us (five system calls
// and a page fault). A run uses two. Where the environment names one locale
// for every category (LANG or LC_ALL alone, the usual case; C and POSIX aside,
// which are built in), those two are loaded alone: the others are the same
// locale's, which would load as they do, and a run never looks at them. Where
// it names another for some category, that one could fail and leave the whole
// run in C: setlocale(LC_ALL, "") decides then.

namespace esao3 {
namespace {

// The environment variable of each category but the two a run uses.
constexpr const char* OtherCategoryVariables[] = {
    "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES",  "LC_TIME",        "LC_PAPER",
    "LC_NAME",    "LC_ADDRESS",  "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"};

bool collation_pending = false;

bool BuiltIn(std::string_view name) { return name == "C" || name == "POSIX"; }

}  // namespace

std::string_view LocaleNameFromEnvironment(const char* category_variable) {
    for (const char* variable : {"LC_ALL", category_variable, "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] != '\0') return value;
    }
    return "C";
}

char TakeLocaleFromEnvironment() {
    const std::string_view characters = LocaleNameFromEnvironment("LC_CTYPE");
    const std::string_view numbers = LocaleNameFromEnvironment("LC_NUMERIC");
    bool one_locale = true;
    for (const char* variable : OtherCategoryVariables) {
        const std::string_view name = LocaleNameFromEnvironment(variable);
        one_locale = one_locale && (name == characters || name == numbers || BuiltIn(name));
    }
    collation_pending = false;
    if (!one_locale) {
        std::setlocale(LC_ALL, "");
    } else if (std::setlocale(LC_CTYPE, "") == nullptr || std::setlocale(LC_NUMERIC, "") == nullptr) {
        // As setlocale(LC_ALL, "") fails: every category stays C.
        std::setlocale(LC_CTYPE, "C");
        std::setlocale(LC_NUMERIC, "C");
    } else {
        collation_pending = !BuiltIn(LocaleNameFromEnvironment("LC_COLLATE"));
    }
    // A plain ASCII locale could not show the accents of the failure report.
    if (std::strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0)
        std::setlocale(LC_CTYPE, "en_US");
    return std::localeconv()->decimal_point[0];
}

void TakeCollationFromEnvironment() {
    if (!collation_pending) return;
    collation_pending = false;
    std::setlocale(LC_COLLATE, "");
}

}  // namespace esao3
