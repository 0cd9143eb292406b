#pragma once

#include "options.hpp"

namespace recorder {

// Sets the driven outputs to their values at that time of the recording: the
// analog output through sad, each digital output through sb.
void DriveOutputs(const Options& options, Nanoseconds time);

// At the end, with --leave off: analog code 0 and the driven digital outputs off.
void LeaveOutputs(const Options& options);

}  // namespace recorder
