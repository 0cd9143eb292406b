#pragma once

#include <optional>
#include <vector>

#include "options.hpp"

namespace recorder {

// What one row drove the outputs with, as written.
struct DrivenRow {
    // The volts of the code latched; none where the output was left as it
    // was (before a drive table's first point) or is not driven.
    std::optional<double> analog_volts;
    std::vector<int> digital;  // 0 or 1, in the order of Options::digital_drives
};

// Sets the driven outputs to their values at that time of the recording: the
// analog output to sad's code for the volts, each digital output through sb.
DrivenRow DriveOutputs(const Options& options, Nanoseconds time);

// Edge mode: sets each driven digital output whose state at that time of the watch is not the one
// last written, kept in `written` (in the order of Options::digital_drives; empty before the
// first call, which writes them all), so that a poll costs no access more until one switches.
void DriveDigitalChanges(const Options& options, Nanoseconds time, std::vector<int>& written);

// At the end, with --leave off: analog code 0 and the driven digital outputs off.
void LeaveOutputs(const Options& options);

}  // namespace recorder
