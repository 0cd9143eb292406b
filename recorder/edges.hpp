#pragma once

#include "options.hpp"
#include "recording_io.hpp"

namespace recorder {

struct EdgeSummary {
    long long events = 0;
    Nanoseconds elapsed = 0;
};

// Edge mode: polls the digital inputs as fast as the card answers. A first
// few polls measure the time one poll takes, which is written as the
// resolution, and give the states the changes are counted from; the time
// starts then. Then one row per change that passes the filter and the
// debounce, until the count, the quiet time after a written change, the
// duration or a stop request.
EdgeSummary RecordEdges(const Options& options, const RecordingIo& io);

// "esao3-record: N events in T s"
std::string EdgeSummaryLine(const EdgeSummary& summary);

}  // namespace recorder
