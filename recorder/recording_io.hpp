#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

#include "durations.hpp"

namespace recorder {

// What a recording does besides port accesses: read the clock, wait, write a
// row, learn of a stop request, show progress. A real run binds the system's;
// tests bind their own clock and keep the rows.
struct RecordingIo {
    std::function<Nanoseconds()> now;  // CLOCK_MONOTONIC
    std::function<Nanoseconds()> now_utc;  // CLOCK_REALTIME, since the epoch
    // Returns at the deadline, or earlier when a stop is requested.
    std::function<void(Nanoseconds deadline)> sleep_until;
    std::function<bool()> stop_requested;
    // From now on a stop request arrives only while sleep_until waits, so
    // that none cuts short the settle pause of a row being read. Empty
    // where requests cannot cut anything short.
    std::function<void()> defer_stop_requests;
    // Standard output: 0, or the errno of a line it did not take, which ends
    // the recording as a stop request does (EPIPE: its reader has gone).
    std::function<int(const std::string& line)> write_line;
    std::function<void(const std::string& line)> write_note;  // standard error
    // Shows progress while recording; empty where no one can see it.
    std::function<void(const std::string& line)> show_progress;
    // Shows the waiting line while a trigger waits; empty where no one can see it.
    std::function<void(const std::string& line)> show_waiting;
};

// The system's: rows written with one write(2) each on standard output,
// progress on standard error when it is a terminal (cut to its width, and
// taken off and put back around each row when standard output is a terminal
// too), SIGINT, SIGTERM and SIGHUP taken as stop requests from now on (a
// SIGHUP ignored at the start, as under nohup, stays ignored), and SIGPIPE
// ignored, so that a reader that has gone is an EPIPE. With status_lines the
// waiting line goes to standard error as a line of its own, terminal or not,
// for a program that reads it.
RecordingIo SystemRecordingIo(bool status_lines);

// From now on the end of the process's parent is a stop request too, and
// already is when the parent is no longer the one seen at the start. The
// kernel tells of the end of the parent's thread that started the process.
void StopWithParent(pid_t parent_at_start);

}  // namespace recorder
