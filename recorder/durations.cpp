#include "durations.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace recorder {
namespace {

struct Unit {
    std::string_view suffix;
    double nanoseconds;
};

// "ms" and "us" before "s", which ends both.
constexpr Unit Units[] = {{"ms", 1e6}, {"us", 1e3}, {"s", 1e9}};

// Far beyond any recording, and within the 64-bit count of nanoseconds.
constexpr double LongestDuration = 1e18;

}  // namespace

std::optional<double> ParseDecimal(std::string_view text) {
    if (text.empty() || text.front() == '+') return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value,
                                              std::chars_format::fixed);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<Nanoseconds> ParseDuration(std::string_view text) {
    for (const Unit& unit : Units) {
        if (!text.ends_with(unit.suffix)) continue;
        const std::optional<double> number = ParseDecimal(text.substr(0, text.size() - unit.suffix.size()));
        if (!number || *number < 0) return std::nullopt;
        const double nanoseconds = std::round(*number * unit.nanoseconds);
        if (nanoseconds > LongestDuration) return std::nullopt;
        return static_cast<Nanoseconds>(nanoseconds);
    }
    return std::nullopt;
}

std::string FormatSeconds(Nanoseconds time, int decimals, char decimal_mark) {
    Nanoseconds unit = NanosecondsPerSecond;
    for (int digit = 0; digit < decimals; ++digit) unit /= 10;
    const Nanoseconds magnitude = time < 0 ? -time : time;
    const Nanoseconds units = (magnitude + unit / 2) / unit;
    Nanoseconds per_second = 1;
    for (int digit = 0; digit < decimals; ++digit) per_second *= 10;

    std::string text = time < 0 && units != 0 ? "-" : "";
    text += std::to_string(units / per_second);
    if (decimals > 0) {
        std::string fraction = std::to_string(units % per_second);
        text += decimal_mark;
        text += std::string(static_cast<std::size_t>(decimals) - fraction.size(), '0') + fraction;
    }
    return text;
}

}  // namespace recorder
