#pragma once

#include <chrono>
#include <optional>

// A time of the simulation: since it started, in microseconds, the unit of the access log.
using SimTime = std::chrono::microseconds;

// The time every access to the port file happens at, shown in the log and followed by the signals
// on the analog inputs. Either the machine's own time, or one that moves by a fixed step at each
// access, so that a run sees the same times however fast or loaded the machine is.
class Clock {
   public:
    // With no step, the real time since `start`.
    Clock(std::chrono::steady_clock::time_point start, std::optional<SimTime> step);

    // The time of an access; a stepping clock then moves on by its step.
    SimTime Access();
    // The time now, for what is not an access, such as reading a control file.
    SimTime Now() const;

   private:
    std::chrono::steady_clock::time_point start_;
    std::optional<SimTime> step_;
    SimTime stepped_time_{0};
};
