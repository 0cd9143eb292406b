#include "csv_format.hpp"

#include <clocale>
#include <cstdio>
#include <ctime>

namespace recorder {
namespace {

constexpr int TimeDecimals = 6;
constexpr int VoltsDecimals = 5;

std::string FormatVolts(double volts, char decimal_mark) {
    // printf with the C locale's point, as GCC 10 has no to_chars for a double.
    static const locale_t c_numbers = newlocale(LC_NUMERIC_MASK, "C", locale_t{});
    char text[32];
    const locale_t previous = uselocale(c_numbers);
    std::snprintf(text, sizeof text, "%.*f", VoltsDecimals, volts);
    uselocale(previous);
    std::string formatted(text);
    if (const std::size_t point = formatted.find('.'); point != std::string::npos) formatted[point] = decimal_mark;
    return formatted;
}

}  // namespace

CsvStyle StyleFor(bool spreadsheet) {
    if (!spreadsheet) return {};
    return {';', std::localeconv()->decimal_point[0]};
}

std::string SampledHeader(const ChannelSet& channels, bool in_volts, const CsvStyle& style) {
    std::string line = "time_s";
    for (const int channel : channels.analog) line += style.separator + ("ea" + std::to_string(channel)) + (in_volts ? "_V" : "");
    for (const int input : channels.digital) line += style.separator + ("eb" + std::to_string(input));
    return line + '\n';
}

std::string SampledLine(Nanoseconds time, const InputRow& row, bool in_volts, const CsvStyle& style) {
    std::string line = FormatTime(time, style);
    for (const double value : row.analog) {
        line += style.separator;
        line += in_volts ? FormatVolts(value, style.decimal_mark) : std::to_string(static_cast<int>(value));
    }
    for (const int state : row.digital) {
        line += style.separator;
        line += static_cast<char>('0' + state);
    }
    return line + '\n';
}

std::string EdgeHeader(bool wall_clock, const CsvStyle& style) {
    return std::string(wall_clock ? "time_utc" : "time_s") + style.separator + "input" + style.separator + "state\n";
}

std::string EdgeLine(const std::string& time, int input, int state, const CsvStyle& style) {
    return time + style.separator + "eb" + std::to_string(input) + style.separator + static_cast<char>('0' + state) + '\n';
}

std::string FormatTime(Nanoseconds time, const CsvStyle& style) {
    return FormatSeconds(time, TimeDecimals, style.decimal_mark);
}

std::string FormatUtc(Nanoseconds since_epoch) {
    const Nanoseconds microseconds = since_epoch / 1000;
    const std::time_t seconds = static_cast<std::time_t>(microseconds / 1'000'000);
    std::tm fields{};
    gmtime_r(&seconds, &fields);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &fields);
    std::string formatted(text, length);
    const std::string fraction = std::to_string(microseconds % 1'000'000);
    return formatted + "." + std::string(6 - fraction.size(), '0') + fraction + "Z";
}

}  // namespace recorder
