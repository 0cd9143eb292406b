/*
 * Hands the result line to the system unbuffered, so a failed write is raised at once, not at
 * close.
 */
#include "standard_output_sink.hpp"

#include <cerrno>
#include <unistd.h>

#include "failure.hpp"

namespace esao3 {
namespace {

void Open(const char*) {}

void Write(std::string_view line) {
    if (write(STDOUT_FILENO, line.data(), line.size()) < 0) RaiseInOutError(errno);
}

void Close() {}

}  // namespace

const ResultSink StandardOutputSink = {Open, Write, Close};

}  // namespace esao3
