#pragma once

#include "options.hpp"
#include "recording_io.hpp"

namespace recorder {

struct EdgeSummary {
    long long events = 0;  // written
    Nanoseconds elapsed = 0;
    int output_error = 0;  // the errno of the line standard output did not take
};

// Edge mode: polls the digital inputs as fast as the card answers. A first
// few polls measure the time one poll takes, which is written as the
// resolution, and give the states the changes are counted from; the time
// starts then. Then one row per change that passes the filter and the
// debounce, until the count, the quiet time after a written change, the
// duration, a stop request or a line that standard output does not take.
EdgeSummary RecordEdges(const Options& options, const RecordingIo& io);

// "esao3-record: N events in T s"
std::string EdgeSummaryLine(const EdgeSummary& summary);

}  // namespace recorder
