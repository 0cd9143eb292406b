#pragma once

#include <functional>
#include <map>
#include <string>

#include "recording_io.hpp"

// A recording's clock, rows and notes kept in the test: time stands still but
// where the test moves it, sleeps end at their deadline, and each reading of
// the clock first applies the port bytes the test scheduled up to then.
struct FakeRecordingIo {
    recorder::Nanoseconds time = 1'000'000'000;
    recorder::Nanoseconds step_per_reading = 0;
    std::string out;
    std::string notes;
    std::multimap<recorder::Nanoseconds, std::function<void()>> scheduled;
    std::function<bool()> stop = [] { return false; };
    std::function<void()> after_line = [] {};
    // Standard output takes that many lines, then refuses the others with that errno.
    long long lines_taken = -1;  // all
    int refusal = 0;

    recorder::RecordingIo Io();
    // Runs the action at the first reading of the clock at or after that time.
    void At(recorder::Nanoseconds at, std::function<void()> action) { scheduled.emplace(at, std::move(action)); }
};
