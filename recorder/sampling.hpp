#pragma once

#include <optional>
#include <string>

#include "options.hpp"
#include "recording_io.hpp"

namespace recorder {

// The exit status of a run whose trigger did not fire before its wait ended.
inline constexpr int TriggerMissedStatus = 3;

struct SamplingSummary {
    long long rows = 0;  // written
    long long late = 0;
    Nanoseconds elapsed = 0;  // from the first sample instant to the end
    std::optional<std::string> missed_trigger;  // the trigger, when its wait ended without it
    int output_error = 0;  // the errno of the line standard output did not take
};

// Sampled mode: the header, then one row per sample instant from the trigger
// on (with the rows kept from before it), until the count, the duration (from
// the trigger's row), a stop request or a line that standard output does not
// take. The trigger is waited for up to --trigger-timeout, else until a stop
// request; a wait that ends without it ends the run with no row. Sample k is
// due at start + k × period; one whose time has passed when the previous row
// is done is taken at once and counted as late, and the next ones stay due on
// the same grid. The driven outputs are left as --leave says, however it ends.
SamplingSummary RecordSamples(const Options& options, const RecordingIo& io);

// "esao3-record: N samples in T s, L late", or that the trigger did not fire.
std::string SamplingSummaryLine(const SamplingSummary& summary);

}  // namespace recorder
