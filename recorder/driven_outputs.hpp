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

// At the end, with --leave off: analog code 0 and the driven digital outputs off.
void LeaveOutputs(const Options& options);

}  // namespace recorder
