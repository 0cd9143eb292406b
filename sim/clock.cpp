#include "clock.hpp"

Clock::Clock(std::chrono::steady_clock::time_point start, std::optional<SimTime> step)
    : start_(start), step_(step) {}

SimTime Clock::Access() {
    const SimTime time = Now();
    if (step_) stepped_time_ += *step_;
    return time;
}

SimTime Clock::Now() const {
    if (step_) return stepped_time_;
    return std::chrono::duration_cast<SimTime>(std::chrono::steady_clock::now() - start_);
}
