#pragma once

#include <string>
#include <vector>

// Marks an English message for the catalogs where it is formed; it is looked
// up where it is written, with Translated.
#define N_(text) text

namespace esao3 {

// The catalog of the language that LANGUAGE, LC_ALL, LC_MESSAGES or LANG name,
// from share/locale beside the program's bin/. A catalog is a file that the
// caller may choose: a program with raised rights opens it only once they are
// given up for good.
void OpenMessageCatalog();

// text from the catalog (text itself before OpenMessageCatalog or where the
// catalog has none), each %s in it replaced by the next of arguments.
std::string Translated(const char* text, const std::vector<std::string>& arguments = {});

// The decimal mark of the catalog's language for the numbers in a message
// ("," in French): the catalog's "." in the context "decimal mark".
char MessageDecimalMark();

}  // namespace esao3
