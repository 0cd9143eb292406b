/*
 * Turns a list of channel numbers and ranges into a sorted vector without duplicates. The text is
 * cut at each comma and an item at its first dash, and both ends are parsed alike. One bad item
 * refuses the whole list.
 */
#include "channel_list.hpp"

#include <algorithm>
#include <charconv>

namespace recorder {
namespace {

std::optional<int> ParseChannel(std::string_view text, int last) {
    int channel = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), channel);
    // from_chars stops at the "x" of "3x" without an error, so the end has to be checked too.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (channel < 0 || channel > last) return std::nullopt;
    return channel;
}

}  // namespace

std::optional<std::vector<int>> ParseChannelList(std::string_view text, int last) {
    std::vector<int> channels;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const std::size_t dash = item.find('-');
        const std::optional<int> first = ParseChannel(item.substr(0, dash), last);
        const std::optional<int> final_channel =
            dash == std::string_view::npos ? first : ParseChannel(item.substr(dash + 1), last);
        if (!first || !final_channel || *final_channel < *first) return std::nullopt;
        for (int channel = *first; channel <= *final_channel; ++channel) channels.push_back(channel);
        if (comma == std::string_view::npos) break;
        // After a final comma an empty item is left, so "1," is refused.
        text.remove_prefix(comma + 1);
    }
    // unique drops only neighbours, hence the sort: "4-6,5" first becomes 4, 5, 5, 6.
    std::sort(channels.begin(), channels.end());
    channels.erase(std::unique(channels.begin(), channels.end()), channels.end());
    return channels;
}

}  // namespace recorder
