#pragma once

#include <string>
#include <string_view>

#include "clock.hpp"

// Every access to the port file, one line each: its time in microseconds, then the event. Kept
// whole in memory for the `log` control file, and written line by line to an optional file so
// that it can be followed while the command runs.
class AccessLog {
   public:
    // `file` is a descriptor open for writing, or -1 for none; the log does not own it.
    explicit AccessLog(int file);

    void Add(SimTime time, std::string_view event);
    const std::string& Text() const { return text_; }

   private:
    int file_;
    std::string text_;
};
