#include "durations.hpp"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>

namespace recorder {
namespace {

struct Unit {
    std::string_view suffix;
    double nanoseconds;
};

// "ms" and "us" before "s", which ends both; "min" does not end in s.
constexpr Unit Units[] = {{"min", 60e9}, {"ms", 1e6}, {"us", 1e3}, {"s", 1e9}};

// Far beyond any recording, and within the 64-bit count of nanoseconds.
constexpr double LongestDuration = 1e18;

}  // namespace

std::optional<double> ParseDecimal(std::string_view text, DecimalMark mark) {
    if (text.empty() || text.front() == '+') return std::nullopt;
    // What from_chars takes in its fixed format, which GCC 10 lacks for a double:
    // a sign, digits and a point, read with the C locale's point. A comma
    // may stand for the point.
    if (text.find_first_not_of(mark == DecimalMark::Point ? "-.0123456789" : "-.,0123456789") !=
        std::string_view::npos)
        return std::nullopt;
    if (text.find(',') != std::string_view::npos && text.find('.') != std::string_view::npos) return std::nullopt;
    static const locale_t c_numbers = newlocale(LC_NUMERIC_MASK, "C", locale_t{});
    std::string digits(text);
    std::replace(digits.begin(), digits.end(), ',', '.');
    char* end = nullptr;
    const locale_t previous = uselocale(c_numbers);
    const double value = std::strtod(digits.c_str(), &end);
    uselocale(previous);
    if (end != digits.c_str() + digits.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<Nanoseconds> ParseDuration(std::string_view text, BareNumber bare_number) {
    std::string_view number_text = text;
    double per_unit = NanosecondsPerSecond;
    if (const Unit* unit = std::find_if(std::begin(Units), std::end(Units),
                                        [text](const Unit& each) { return text.ends_with(each.suffix); });
        unit != std::end(Units)) {
        number_text.remove_suffix(unit->suffix.size());
        per_unit = unit->nanoseconds;
    } else if (bare_number == BareNumber::Refused) {
        return std::nullopt;
    }
    const std::optional<double> number = ParseDecimal(number_text);
    if (!number || *number < 0) return std::nullopt;
    const double nanoseconds = std::round(*number * per_unit);
    if (nanoseconds > LongestDuration) return std::nullopt;
    return static_cast<Nanoseconds>(nanoseconds);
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
