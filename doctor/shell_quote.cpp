#include "shell_quote.hpp"

#include <algorithm>

namespace doctor {
namespace {

// Characters that sh gives no meaning to, wherever they stand in a word that is not a command's
// first one.
bool StaysBare(char character) {
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
           (character >= '0' && character <= '9') ||
           std::string_view("_@%+=:,./-").find(character) != std::string_view::npos;
}

}  // namespace

std::string ShellQuoted(std::string_view word) {
    if (!word.empty() && std::all_of(word.begin(), word.end(), StaysBare)) return std::string(word);
    // Nothing is special between single quotes but the quote itself, which ends them.
    std::string quoted = "'";
    for (const char character : word)
        quoted += character == '\'' ? "'\\''" : std::string(1, character);
    return quoted + "'";
}

}  // namespace doctor
