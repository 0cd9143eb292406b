/*
 * Parses what the outputs are driven with, from short phrases or a CSV table, and gives an
 * output's value at a given time. A phrase is split into words and matched against fixed patterns,
 * whose volts and times fill the drive in order; a table is read row by row. Parsing refuses zero
 * periods and volts beyond the analog output, and AnalogVolts and DigitalOn rely on that: they
 * divide by the period without a check of their own.
 */
#include "waveforms.hpp"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <sstream>

#include "channel_operations.hpp"
#include "command_line_error.hpp"
#include "keywords.hpp"

namespace recorder {
namespace {

// The words are views into text, which must outlive them. A run of spaces separates like a single
// one, and a blank text gives no words.
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    while (true) {
        const std::size_t start = text.find_first_not_of(' ');
        if (start == std::string_view::npos) return words;
        text.remove_prefix(start);
        const std::size_t end = text.find(' ');
        words.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return words;
        text.remove_prefix(end);
    }
}

// Matches words against a pattern where "V" stands for volts and "T" for a
// time, every other word for itself or its French; the volts and times are
// filled in order.
bool Match(const std::vector<std::string_view>& words, const std::vector<std::string_view>& pattern,
           std::vector<double>& volts, std::vector<Nanoseconds>& times) {
    // The loop indexes both lists by the same position, so their lengths must agree first.
    if (words.size() != pattern.size()) return false;
    for (std::size_t at = 0; at < words.size(); ++at) {
        if (pattern[at] == "V") {
            const std::optional<double> number = ParseDecimal(words[at]);
            // Values found before a mismatch stay in volts and times, so a caller must not reuse
            // the vectors after a failure that may have filled them.
            if (!number) return false;
            volts.push_back(*number);
        } else if (pattern[at] == "T") {
            const std::optional<Nanoseconds> time = ParseDuration(words[at]);
            if (!time) return false;
            times.push_back(*time);
        } else if (pattern[at] != EnglishKeyword(words[at])) {
            return false;
        }
    }
    return true;
}

// The shortest text that reads back as the number, with a point whatever the locale.
std::string FormatNumber(double number) {
    // Created once and kept for the whole run, as it is needed at each call.
    static const locale_t c_numbers = newlocale(LC_NUMERIC_MASK, "C", locale_t{});
    // uselocale affects the calling thread alone, and both snprintf and strtod below follow it.
    const locale_t previous = uselocale(c_numbers);
    char text[32];
    // 17 significant digits are enough for any finite double to read back exactly; 10.2 already
    // stops at 3.
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, number);
        if (std::strtod(text, nullptr) == number) break;
    }
    // Put back before returning, so that the thread's other output keeps its own locale.
    uselocale(previous);
    return text;
}

// Both ends belong to the range, and a NaN fails the comparisons, so it counts as beyond it.
bool WithinAnalogOutput(double volts) {
    return volts >= esao3::AnalogOutputLowestVolts && volts <= esao3::AnalogOutputHighestVolts;
}

// Past its ends the analog output wraps around: the run is refused instead.
// The arguments of a message on volts beyond it.
std::vector<std::string> BeyondAnalogOutput(double volts) {
    return {FormatNumber(volts), FormatNumber(esao3::AnalogOutputLowestVolts),
            FormatNumber(esao3::AnalogOutputHighestVolts)};
}

// The lowest and the highest volts a wave goes through.
std::pair<double, double> Extremes(const AnalogDrive& drive) {
    switch (drive.shape) {
        case AnalogDrive::Shape::Constant: return {drive.first, drive.first};
        // The amplitude may be negative, hence the absolute value: amplitude -2 with offset 2.5
        // still spans 0.5 to 4.5.
        case AnalogDrive::Shape::Sine:
            return {drive.second - std::abs(drive.first), drive.second + std::abs(drive.first)};
        // minmax returns references to the drive's members; the return type copies them into plain
        // doubles.
        default: return std::minmax(drive.first, drive.second);
    }
}

constexpr char AnalogForms[] = N_(
    "it must be 'constant V', 'step V0 V1 at T', 'ramp V0 V1 over T', "
    "'square low V0 high V1 period T' or 'sine amplitude A offset O period T' (T with s, ms or us)");

}  // namespace

AnalogDrive ParseAnalogDrive(std::string_view text) {
    struct Form {
        AnalogDrive::Shape shape;
        std::vector<std::string_view> pattern;
    };
    const Form forms[] = {
        {AnalogDrive::Shape::Constant, {"constant", "V"}},
        {AnalogDrive::Shape::Step, {"step", "V", "V", "at", "T"}},
        {AnalogDrive::Shape::Ramp, {"ramp", "V", "V", "over", "T"}},
        {AnalogDrive::Shape::Square, {"square", "low", "V", "high", "V", "period", "T"}},
        {AnalogDrive::Shape::Sine, {"sine", "amplitude", "V", "offset", "V", "period", "T"}},
    };
    const std::vector<std::string_view> words = Words(text);
    for (const Form& form : forms) {
        // Fresh for each form, because a failed match can leave values behind.
        std::vector<double> volts;
        std::vector<Nanoseconds> times;
        if (!Match(words, form.pattern, volts, times)) continue;
        AnalogDrive drive{form.shape};
        drive.first = volts[0];
        if (volts.size() > 1) drive.second = volts[1];
        if (!times.empty()) drive.time = times[0];
        const bool needs_period = form.shape == AnalogDrive::Shape::Square || form.shape == AnalogDrive::Shape::Sine;
        // Square and sine take the time modulo the period, where 0 would divide by zero. A step at
        // 0 is accepted and gives its second value from the start.
        if ((needs_period || form.shape == AnalogDrive::Shape::Ramp) && drive.time == 0)
            throw CommandLineError{"--drive '" + std::string(text) + "'", N_("the time must be above 0")};
        // Checking the two extremes is enough, since each of these shapes stays between them. An
        // amplitude of 3 around 2.5 goes down to -0.5 and is refused with that figure.
        const auto [lowest, highest] = Extremes(drive);
        for (const double extreme : {lowest, highest})
            if (!WithinAnalogOutput(extreme))
                throw CommandLineError{"--drive '" + std::string(text) + "'",
                                       N_("the wave reaches %s V, beyond the analog output's %s to %s V"),
                                       BeyondAnalogOutput(extreme)};
        return drive;
    }
    throw CommandLineError{"--drive '" + std::string(text) + "'", AnalogForms};
}

AnalogDrive ParseDriveTable(std::string_view content, std::string_view file_name) {
    AnalogDrive drive{AnalogDrive::Shape::Table};
    std::istringstream lines{std::string(content)};
    std::string line;
    // A spreadsheet may end its lines with CR LF.
    const auto next_line = [&] {
        if (!std::getline(lines, line)) return false;
        if (line.ends_with('\r')) line.pop_back();
        return true;
    };
    // This always throws, so the code after a call can count on the condition it tested, such as
    // seconds and volts holding a value.
    const auto refuse = [&](int number, const char* why, std::vector<std::string> arguments = {}) {
        throw CommandLineError{"--drive-table " + std::string(file_name) + ":" + std::to_string(number), why,
                               std::move(arguments)};
    };
    if (!next_line() || line != "time_s,volts") refuse(1, N_("the header must be 'time_s,volts'"));
    for (int number = 2; next_line(); ++number) {
        // Without a comma the first column is the whole line and volts stays empty, which refuses
        // the row.
        const std::size_t comma = line.find(',');
        const std::optional<double> seconds = ParseDecimal(std::string_view(line).substr(0, comma), DecimalMark::Point);
        const std::optional<double> volts =
            comma == std::string::npos ? std::nullopt
                                        : ParseDecimal(std::string_view(line).substr(comma + 1), DecimalMark::Point);
        if (!seconds || !volts || *seconds < 0) refuse(number, N_("a row must be 'seconds,volts', the seconds not negative"));
        // Rounding before the cast keeps a product that lands just under a whole nanosecond from
        // losing one.
        const auto time = static_cast<Nanoseconds>(std::round(*seconds * NanosecondsPerSecond));
        // Compared after rounding, so two rows that round to the same nanosecond are refused too.
        // AnalogVolts needs this order to stop at the first later point.
        if (!drive.table.empty() && time <= drive.table.back().time) refuse(number, N_("the times must increase"));
        if (!WithinAnalogOutput(*volts)) refuse(number, N_("the row asks for %s V, beyond the analog output's %s to %s V"), BeyondAnalogOutput(*volts));
        drive.table.push_back({time, *volts});
    }
    if (drive.table.empty()) refuse(2, N_("the table has no row"));
    return drive;
}

DigitalDrive ParseDigitalDrive(std::string_view text) {
    const std::vector<std::string_view> words = Words(text);
    const std::vector<std::string_view> outputs = {"0", "1", "2", "3"};
    for (int output = 0; output < 4; ++output) {
        std::vector<double> volts;
        std::vector<Nanoseconds> times;
        if (Match(words, {outputs[static_cast<std::size_t>(output)], "square", "period", "T"}, volts, times)) {
            // Leaves the loop for the error below, which says that T must be above 0.
            if (times[0] == 0) break;
            return {output, DigitalDrive::Shape::Square, times[0]};
        }
        // The vectors are still empty here: T is the last word of the square pattern, so a failed
        // match there has stored no time.
        if (Match(words, {outputs[static_cast<std::size_t>(output)], "step", "at", "T"}, volts, times))
            return {output, DigitalDrive::Shape::Step, times[0]};
    }
    throw CommandLineError{"--drive-digital '" + std::string(text) + "'",
                           N_("it must be 'N square period T' or 'N step at T', N from 0 to 3, T above 0")};
}

std::optional<double> AnalogVolts(const AnalogDrive& drive, Nanoseconds time) {
    switch (drive.shape) {
        case AnalogDrive::Shape::Constant: return drive.first;
        case AnalogDrive::Shape::Step: return time < drive.time ? drive.first : drive.second;
        case AnalogDrive::Shape::Ramp:
            // Past its end the ramp holds its second value.
            if (time >= drive.time) return drive.second;
            // A ramp from 0 to 5 over 2 s gives 0 + 5 × 0.5 / 2 = 1.25 V at 0.5 s.
            return drive.first + (drive.second - drive.first) * static_cast<double>(time) /
                                     static_cast<double>(drive.time);
        case AnalogDrive::Shape::Square:
            // Doubling the time instead of halving the period avoids rounding an odd one: with a
            // period of 5, times 0 to 2 are high, 3 and 4 low.
            return 2 * (time % drive.time) < drive.time ? drive.second : drive.first;
        case AnalogDrive::Shape::Sine: {
            // The remainder is taken on whole nanoseconds, before the conversion to double, so the
            // phase stays precise late in a long run.
            const double phase = static_cast<double>(time % drive.time) / static_cast<double>(drive.time);
            return drive.second + drive.first * std::sin(2 * std::numbers::pi * phase);
        }
        case AnalogDrive::Shape::Table: {
            std::optional<double> volts;
            for (const TablePoint& point : drive.table) {
                // The last point not later than time wins. With points at 1 s and 3 s, the first
                // holds at 2 s, the second takes over at exactly 3 s, and before 1 s there is no
                // value.
                if (point.time > time) break;
                volts = point.volts;
            }
            return volts;
        }
    }
    return std::nullopt;
}

bool DigitalOn(const DigitalDrive& drive, Nanoseconds time) {
    if (drive.shape == DigitalDrive::Shape::Step) return time >= drive.time;
    // With a period of 50 ms the output is on from 0 until just before 25 ms, then off until 50
    // ms.
    return 2 * (time % drive.time) < drive.time;
}

}  // namespace recorder
