#pragma once

#include <string_view>

namespace esao3 {

// The name setlocale(category, "") takes for the category of that variable
// (LC_NUMERIC, ...): LC_ALL's, the variable's, LANG's, or C.
std::string_view LocaleNameFromEnvironment(const char* category_variable);

// The locale that the environment chooses, as setlocale(LC_ALL, "") takes it,
// for the categories a run uses: the characters' (the report's character set,
// a program path's expansion) and the numbers' (the decimal separator).
// Returns its decimal separator.
char TakeLocaleFromEnvironment();

// The collation too, as setlocale(LC_ALL, "") would have taken it with the
// others: for a program path's pathname expansion, which sorts its matches.
// Nothing once it is taken, or before TakeLocaleFromEnvironment.
void TakeCollationFromEnvironment();

}  // namespace esao3
