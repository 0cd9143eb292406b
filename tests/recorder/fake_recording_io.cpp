/*
 * Builds a RecordingIo whose functions all read and change this fake's own fields, so the fake
 * must stay in place for as long as a recording uses them.
 */
#include "fake_recording_io.hpp"

#include <algorithm>

recorder::RecordingIo FakeRecordingIo::Io() {
    recorder::RecordingIo io;
    io.now = [this] {
        time += step_per_reading;
        while (!scheduled.empty() && scheduled.begin()->first <= time) {
            // Copied and erased before it runs, so an action that schedules another leaves this
            // loop's next look at the map valid.
            const auto action = scheduled.begin()->second;
            scheduled.erase(scheduled.begin());
            action();
        }
        return time;
    };
    io.now_utc = [this] { return time + 1'797'930'000'000'000'000; };  // 2026-12-22T09:00:00Z
    io.sleep_until = [this](recorder::Nanoseconds deadline) { time = std::max(time, deadline); };
    io.stop_requested = [this] { return stop(); };
    io.write_line = [this](const std::string& line) {
        if (lines_taken == 0) return refusal;
        if (lines_taken > 0) --lines_taken;
        out += line;
        after_line();
        return 0;
    };
    io.write_note = [this](const std::string& line) { notes += line; };
    return io;
}
