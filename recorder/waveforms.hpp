#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "durations.hpp"

// What the outputs are driven with while recording, as functions of the time
// since the recording's first sample instant.
namespace recorder {

struct TablePoint {
    Nanoseconds time;
    double volts;
};

// The analog output: a waveform, or a table of points each held until the next.
struct AnalogDrive {
    enum class Shape { Constant, Step, Ramp, Square, Sine, Table } shape;
    double first = 0;    // constant, step and ramp V0, square low, sine amplitude
    double second = 0;   // step and ramp V1, square high, sine offset
    Nanoseconds time = 0;  // step at, ramp over, square and sine period
    std::vector<TablePoint> table = {};
};

struct DigitalDrive {
    int output;  // 0-3
    enum class Shape { Square, Step } shape;
    Nanoseconds time;  // square period, step at
};

// "constant 2.5", "step 0 5 at 1s", "ramp 0 5 over 2s", "square low 0 high 5
// period 100ms", "sine amplitude 2 offset 2.5 period 1s"; CommandLineError
// otherwise, and for a wave that goes beyond the analog output's 0 to 10.2 V.
AnalogDrive ParseAnalogDrive(std::string_view text);

// A CSV file with the header "time_s,volts", times increasing and volts within
// the analog output's, read as it is.
AnalogDrive ParseDriveTable(std::string_view content, std::string_view file_name);

// "2 square period 50ms" or "1 step at 2s"; CommandLineError otherwise.
DigitalDrive ParseDigitalDrive(std::string_view text);

// The volts at that time; none before a table's first point, where the output
// is left as it was.
std::optional<double> AnalogVolts(const AnalogDrive& drive, Nanoseconds time);

// The square is on for the first half of each period; the step from its time on.
bool DigitalOn(const DigitalDrive& drive, Nanoseconds time);

}  // namespace recorder
