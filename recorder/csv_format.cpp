/*
 * Builds the text of a recording's CSV, header and rows, from the options, the times and the
 * values driven and read. Names and values come from paired functions that walk the same channels
 * in the same order, so a column added to one needs its twin in the other. Sampled rows hold the
 * time, then what was driven, then the inputs; edge rows have three fixed fields. For a
 * spreadsheet, the numeric locale has to be taken before StyleFor is called.
 */
#include "csv_format.hpp"

#include <clocale>
#include <cstdio>
#include <ctime>

#include "command_line_error.hpp"
#include "locale_from_environment.hpp"

namespace recorder {
namespace {

// FormatTime alone uses this; FormatUtc pads to six digits on its own.
constexpr int TimeDecimals = 6;
constexpr int VoltsDecimals = 5;

std::string FormatVolts(double volts, char decimal_mark) {
    // printf with the C locale's point, as GCC 10 has no to_chars for a double.
    static const locale_t c_numbers = newlocale(LC_NUMERIC_MASK, "C", locale_t{});
    char text[32];
    // uselocale changes the calling thread only, and the caller's locale is put back right after.
    // Without the switch a comma locale would print a comma, which the search for a point below
    // would miss.
    const locale_t previous = uselocale(c_numbers);
    std::snprintf(text, sizeof text, "%.*f", VoltsDecimals, volts);
    uselocale(previous);
    std::string formatted(text);
    if (const std::size_t point = formatted.find('.'); point != std::string::npos) formatted[point] = decimal_mark;
    return formatted;
}

// An empty field keeps its place between separators: "0.1", "" and "3" give "0.1,,3". Nothing is
// quoted, so the fields must not hold the separator.
std::string Joined(const std::vector<std::string>& fields, const std::string& separator) {
    std::string line;
    for (std::size_t at = 0; at < fields.size(); ++at) {
        if (at > 0) line += separator;
        line += fields[at];
    }
    return line;
}

}  // namespace

// setlocale acts on the whole process, and StyleFor reads the result back through localeconv.
void TakeSpreadsheetLocale() {
    // The locale taken at the start falls back to C, and its point, when the
    // environment's does not load: a spreadsheet would read 0.512 as text or
    // as 512.
    if (std::setlocale(LC_NUMERIC, "") != nullptr) return;
    const std::string name(esao3::LocaleNameFromEnvironment("LC_NUMERIC"));
    throw CommandLineError{"--spreadsheet",
                           N_("the locale %s is not installed, so its decimal separator is unknown; install it (on "
                              "Debian: sudo dpkg-reconfigure locales, or uncomment it in /etc/locale.gen and run sudo "
                              "locale-gen), or give --decimal-comma for a comma whatever the locale"),
                           {name}};
}

CsvStyle StyleFor(bool spreadsheet, bool decimal_comma) {
    // Tested first, so it wins when both flags are given, and the locale is not consulted.
    if (decimal_comma) return {';', ','};
    if (!spreadsheet) return {};
    return {';', std::localeconv()->decimal_point[0]};
}

std::vector<std::string> ColumnNames(const ChannelSet& channels, bool in_volts) {
    std::vector<std::string> names;
    for (const int channel : channels.analog) names.push_back("ea" + std::to_string(channel) + (in_volts ? "_V" : ""));
    for (const int input : channels.digital) names.push_back("eb" + std::to_string(input));
    return names;
}

std::vector<std::string> ColumnValues(const InputRow& row, bool in_volts, char decimal_mark) {
    std::vector<std::string> values;
    // Counts are held as doubles: the cast prints 512, where to_string of the double would give
    // 512.000000.
    for (const double value : row.analog)
        values.push_back(in_volts ? FormatVolts(value, decimal_mark) : std::to_string(static_cast<int>(value)));
    for (const int state : row.digital) values.push_back(std::string(1, static_cast<char>('0' + state)));
    return values;
}

std::string NamedValues(const std::vector<std::string>& names, const std::vector<std::string>& values) {
    std::vector<std::string> pairs;
    for (std::size_t at = 0; at < names.size() && at < values.size(); ++at) pairs.push_back(names[at] + " " + values[at]);
    return Joined(pairs, ", ");
}

std::vector<std::string> SampledColumnNames(const Options& options) {
    std::vector<std::string> names;
    if (options.drive) names.push_back("sa_V");
    for (const DigitalDrive& drive : options.digital_drives) names.push_back("sb" + std::to_string(drive.output));
    for (std::string& name : ColumnNames(options.channels, options.volts)) names.push_back(std::move(name));
    return names;
}

std::vector<std::string> SampledColumnValues(const Options& options, const DrivenRow& driven, const InputRow& inputs,
                                             char decimal_mark) {
    std::vector<std::string> values;
    // The column depends on the option, not on the row: a row that left the output alone gets an
    // empty field, so the later values stay under their names.
    if (options.drive) values.push_back(driven.analog_volts ? FormatVolts(*driven.analog_volts, decimal_mark) : "");
    for (const int state : driven.digital) values.push_back(std::string(1, static_cast<char>('0' + state)));
    for (std::string& value : ColumnValues(inputs, options.volts, decimal_mark)) values.push_back(std::move(value));
    return values;
}

std::string SampledHeader(const Options& options, const CsvStyle& style) {
    std::vector<std::string> fields = {"time_s"};
    for (std::string& name : SampledColumnNames(options)) fields.push_back(std::move(name));
    return Joined(fields, std::string(1, style.separator)) + '\n';
}

std::string SampledLine(const Options& options, Nanoseconds time, const DrivenRow& driven, const InputRow& inputs,
                        const CsvStyle& style) {
    std::vector<std::string> fields = {FormatTime(time, style)};
    for (std::string& value : SampledColumnValues(options, driven, inputs, style.decimal_mark))
        fields.push_back(std::move(value));
    return Joined(fields, std::string(1, style.separator)) + '\n';
}

std::string EdgeHeader(bool wall_clock, const CsvStyle& style) {
    // The std::string comes first so that each + appends; a literal plus a char would be pointer
    // arithmetic.
    return std::string(wall_clock ? "time_utc" : "time_s") + style.separator + "input" + style.separator + "state\n";
}

std::string EdgeLine(const std::string& time, int input, int state, const CsvStyle& style) {
    return time + style.separator + "eb" + std::to_string(input) + style.separator + static_cast<char>('0' + state) + '\n';
}

std::string FormatTime(Nanoseconds time, const CsvStyle& style) {
    return FormatSeconds(time, TimeDecimals, style.decimal_mark);
}

std::string FormatUtc(Nanoseconds since_epoch) {
    // Integer division cuts rather than rounds: 1999 ns counts as 1 microsecond.
    const Nanoseconds microseconds = since_epoch / 1000;
    const std::time_t seconds = static_cast<std::time_t>(microseconds / 1'000'000);
    std::tm fields{};
    gmtime_r(&seconds, &fields);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &fields);
    std::string formatted(text, length);
    const std::string fraction = std::to_string(microseconds % 1'000'000);
    // The remainder loses its leading zeros as a number, so they are put back: 1234 microseconds
    // become ".001234".
    return formatted + "." + std::string(6 - fraction.size(), '0') + fraction + "Z";
}

}  // namespace recorder
