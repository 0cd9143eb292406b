/*
 * Gives each port access its time, either measured from the start or counted in counted_time_,
 * which only the two Access() overloads move on.
 */
#include "clock.hpp"

Clock::Clock(std::chrono::steady_clock::time_point start, ClockSetting setting)
    : start_(start), setting_(setting) {}

SimTime Clock::Access() {
    const SimTime time = Now();
    if (setting_.kind == ClockSetting::Kind::kStep) counted_time_ += setting_.interval;
    return time;
}

SimTime Clock::Access(const Transfer& transfer) {
    if (setting_.kind != ClockSetting::Kind::kRow) return Access();
    if (!first_transfer_) {
        first_transfer_ = transfer;
    } else if (transfer == *first_transfer_) {
        // With an interval of 500, the run's first byte gets 0, and the next one equal to it gets
        // 500.
        counted_time_ += setting_.interval;
    }
    return counted_time_;
}

SimTime Clock::Now() const {
    if (setting_.kind == ClockSetting::Kind::kReal) {
        return std::chrono::duration_cast<SimTime>(std::chrono::steady_clock::now() - start_);
    }
    return counted_time_;
}
