#pragma once

#include "result_sink.hpp"

namespace esao3 {

// fdll32.txt beside the program path: created or emptied at the open, and
// given the line in one write at the close.
extern const ResultSink ResultFileSink;

}  // namespace esao3
