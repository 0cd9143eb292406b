/*
 * Turns the text of kernel files, handed over by the caller, into values the checks can compare.
 * The parsers open no file and keep no state, so they can be called in any order. Text of an
 * unexpected form gives Unknown, nothing, an empty string or false rather than a guess.
 */
#include "kernel_files.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace doctor {
namespace {

constexpr std::size_t VariableAttributesSize = 4;

}  // namespace

Lockdown ParseLockdown(std::string_view text) {
    // In "none [integrity] confidentiality" the brackets are at 5 and 15, so the 9 characters from
    // 6 on are the state. Without '[', the second search starts at npos and finds nothing either.
    const std::size_t open = text.find('[');
    const std::size_t close = text.find(']', open);
    if (open == std::string_view::npos || close == std::string_view::npos) return Lockdown::Unknown;
    const std::string_view state = text.substr(open + 1, close - open - 1);
    if (state == "none") return Lockdown::None;
    if (state == "integrity") return Lockdown::Integrity;
    if (state == "confidentiality") return Lockdown::Confidentiality;
    return Lockdown::Unknown;
}

SecureBoot ParseSecureBootVariable(std::string_view bytes) {
    if (bytes.size() != VariableAttributesSize + 1) return SecureBoot::Unknown;
    switch (bytes.back()) {
        case 0:
            return SecureBoot::Off;
        case 1:
            return SecureBoot::On;
        default:
            return SecureBoot::Unknown;
    }
}

std::optional<std::uint64_t> ParseStatusMask(std::string_view status, std::string_view field) {
    for (std::size_t line_start = 0; line_start < status.size();) {
        std::size_t line_end = status.find('\n', line_start);
        if (line_end == std::string_view::npos) line_end = status.size();
        std::string_view line = status.substr(line_start, line_end - line_start);
        line_start = line_end + 1;
        // The colon must follow the name at once, or a field whose name is the start of a longer
        // one would match that line too.
        if (!line.starts_with(field) || line.substr(field.size()).find(':') != 0) continue;
        line.remove_prefix(field.size() + 1);
        while (!line.empty() && (line.front() == '\t' || line.front() == ' '))
            line.remove_prefix(1);
        std::uint64_t mask = 0;
        const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), mask, 16);
        // The whole rest of the line must be hexadecimal digits that fit 64 bits. "CapEff:", a tab
        // and "0000000000020000" give 0x20000, bit 17, which is RawIoCapability.
        if (error != std::errc() || end != line.data() + line.size()) return std::nullopt;
        return mask;
    }
    return std::nullopt;
}

std::string ParseLockdownArgument(std::string_view command_line) {
    constexpr std::string_view Key = "lockdown=";
    for (std::size_t at = 0; at < command_line.size();) {
        const std::size_t end =
            std::min(command_line.find_first_of(" \t\n", at), command_line.size());
        const std::string_view word = command_line.substr(at, end - at);
        // The first match ends the search; "lockdown=" with no value gives the same empty string
        // as no argument.
        if (word.starts_with(Key)) return std::string(word.substr(Key.size()));
        at = end + 1;
    }
    return {};
}

bool IsIdentityUidMap(std::string_view uid_map) {
    std::vector<std::string_view> words;
    for (std::size_t at = 0; at < uid_map.size();) {
        const std::size_t end = std::min(uid_map.find_first_of(" \t\n", at), uid_map.size());
        if (end > at) words.push_back(uid_map.substr(at, end - at));
        at = end + 1;
    }
    // Comparing words ignores the padding of the columns, and a second mapping line adds words, so
    // it fails the test.
    return words == std::vector<std::string_view>{"0", "0", "4294967295"};
}

}  // namespace doctor
