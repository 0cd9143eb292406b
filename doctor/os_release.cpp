/*
 * Finds the Debian release in the text of os-release. ParseOsRelease collects the NAME=value lines
 * in a map, with the values passed through Unquoted, and looks at ID once all are read, so the
 * order of the lines does not matter.
 */
#include "os_release.hpp"

#include <algorithm>
#include <map>

namespace doctor {
namespace {

// A value as sh reads it back: between double quotes a backslash keeps the next of $"\` as it is.
std::string Unquoted(std::string_view value) {
    // The size test keeps a lone quote from counting as both ends, which would make the size minus
    // 2 below wrap around.
    if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') ||
        value.back() != value.front())
        return std::string(value);
    const bool double_quoted = value.front() == '"';
    value = value.substr(1, value.size() - 2);
    std::string text;
    for (std::size_t at = 0; at < value.size(); ++at) {
        if (double_quoted && value[at] == '\\' && at + 1 < value.size() &&
            std::string_view("$\"\\`").find(value[at + 1]) != std::string_view::npos)
            ++at;
        text += value[at];
    }
    return text;
}

}  // namespace

DebianRelease ParseOsRelease(std::string_view text) {
    std::map<std::string, std::string, std::less<>> fields;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t equals = line.find('=');
        if (line.starts_with('#') || equals == std::string_view::npos) continue;
        // A later assignment replaces an earlier one, as in sh.
        fields[std::string(line.substr(0, equals))] = Unquoted(line.substr(equals + 1));
    }
    if (fields["ID"] != "debian") return {};
    // A missing field reads as an empty string, because operator[] adds it.
    return {fields["VERSION_ID"], fields["VERSION_CODENAME"]};
}

}  // namespace doctor
