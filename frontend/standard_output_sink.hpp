#pragma once

#include "result_sink.hpp"

namespace esao3 {

// The line goes to file descriptor 1 in one write; nothing to open or close.
extern const ResultSink StandardOutputSink;

}  // namespace esao3
