#pragma once

#include <chrono>
#include <string>
#include <string_view>

// Every access to the port file, one line each: the microseconds since the simulation started,
// then the event. Kept whole in memory for the `log` control file, and written line by line to an
// optional file so that it can be followed while the command runs.
class AccessLog {
   public:
    // `file` is a descriptor open for writing, or -1 for none; the log does not own it.
    AccessLog(std::chrono::steady_clock::time_point start, int file);

    void Add(std::string_view event);
    const std::string& Text() const { return text_; }

   private:
    std::chrono::steady_clock::time_point start_;
    int file_;
    std::string text_;
};
