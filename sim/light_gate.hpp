#pragma once

#include <cstdint>
#include <optional>

#include "clock.hpp"

// A light gate on a digital input, which reads 1 while its beam is cut: blocked from `at` for
// `blocked`, then again every `period` after `at` when there is one. The times are the card's
// clock's own microseconds, so a gate is blocked at exactly the same accesses at every run on a
// stepping or a row clock.
struct LightGate {
    // A digital output that lets go of what cuts the beam, as an electromagnet on it holds a flag
    // or a pendulum's bob until it switches off.
    struct Release {
        unsigned output = 0;  // 0-3
        bool on_fall = true;  // when it switches off; else when it switches on
    };

    SimTime at{0};
    SimTime blocked{0};   // shorter than the period
    SimTime period{0};    // 0: blocked once
    unsigned passes = 1;  // blockings a period: 2 for a pendulum, which cuts it both ways
    // With a release the times count from its output's latest switching, and the beam is free
    // until the first.
    std::optional<Release> release;
    std::optional<SimTime> released_at;

    bool BlockedAt(SimTime time) const;
    // Takes a write of the digital-output register at `time`; only a switching of the release's
    // output its way counts.
    void OutputsWritten(std::uint8_t before, std::uint8_t after, SimTime time);
};
