#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

// A time of the simulation: since it started, in microseconds, the unit of the access log.
using SimTime = std::chrono::microseconds;

// How the clock goes: the machine's own time; or a time that moves by a fixed step at each access,
// so that a run sees the same times however fast or loaded the machine is; or one that moves by
// the period of a recording at each of its rows, so that it follows the recording's grid.
struct ClockSetting {
    enum class Kind { kReal, kStep, kRow } kind = Kind::kReal;
    SimTime interval{0};  // the step, or the period of a row
};

// A byte moved at a port, as a row clock compares it with the run's first: the same operation at
// the same port, and at the select register the same channel. The other bytes written change from
// row to row (a driven output's), so they are left out.
struct Transfer {
    bool write = false;
    std::uint16_t port = 0;
    std::optional<unsigned> selected_channel;

    bool operator==(const Transfer&) const = default;
};

// The time every access to the port file happens at, shown in the log and followed by the signals
// on the analog inputs.
class Clock {
   public:
    // The real time is counted from `start`.
    Clock(std::chrono::steady_clock::time_point start, ClockSetting setting);

    // The time of an open or a close; a stepping clock then moves on by its step.
    SimTime Access();
    // The time of a byte moved. A row clock moves on by its period first when the byte starts a
    // row: when it repeats the run's first byte moved.
    SimTime Access(const Transfer& transfer);
    // The time now, for what is not an access, such as reading a control file.
    SimTime Now() const;

   private:
    std::chrono::steady_clock::time_point start_;
    ClockSetting setting_;
    SimTime counted_time_{0};  // of a stepping or a row clock
    std::optional<Transfer> first_transfer_;
};
