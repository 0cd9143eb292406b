#pragma once

#include <optional>
#include <string>

#include "options.hpp"
#include "recording_io.hpp"

namespace recorder {

// The exit status of a run whose trigger did not fire in the time it was given.
inline constexpr int TriggerMissedStatus = 3;

struct SamplingSummary {
    long long rows = 0;
    long long late = 0;
    Nanoseconds elapsed = 0;  // from the first sample instant to the end
    std::optional<std::string> missed_trigger;  // the trigger, when it did not fire in time
};

// Sampled mode: the header, then one row per sample instant from the trigger
// on (with the rows kept from before it), until the count, the duration or a
// stop request. The trigger is waited for up to --trigger-timeout, else up to
// --duration, else until a stop request; one that has not fired by then ends
// the run with no row. Sample k is due at start + k × period; one whose time has
// passed when the previous row is done is taken at once and counted as late,
// and the next ones stay due on the same grid.
SamplingSummary RecordSamples(const Options& options, const RecordingIo& io);

// "esao3-record: N samples in T s, L late", or that the trigger did not fire.
std::string SamplingSummaryLine(const SamplingSummary& summary);

}  // namespace recorder
