#pragma once

#include "options.hpp"
#include "recording_io.hpp"

namespace recorder {

struct SamplingSummary {
    long long rows = 0;
    long long late = 0;
    Nanoseconds elapsed = 0;  // from the first sample instant to the end
};

// Sampled mode: the header, then one row per sample instant from the trigger
// on (with the rows kept from before it), until the count, the duration or a
// stop request. Sample k is due at start + k × period; one whose time has
// passed when the previous row is done is taken at once and counted as late,
// and the next ones stay due on the same grid.
SamplingSummary RecordSamples(const Options& options, const RecordingIo& io);

// "esao3-record: N samples in T s, L late"
std::string SamplingSummaryLine(const SamplingSummary& summary);

}  // namespace recorder
