#pragma once

#include "clock.hpp"

// A light gate on a digital input, which reads 1 while its beam is cut: blocked from `at` for
// `blocked`, then again every `period` after `at` when there is one. The times are the card's
// clock's own microseconds, so a gate is blocked at exactly the same accesses at every run on a
// stepping or a row clock.
struct LightGate {
    SimTime at{0};
    SimTime blocked{0};   // shorter than the period
    SimTime period{0};    // 0: blocked once
    unsigned passes = 1;  // blockings a period: 2 for a pendulum, which cuts it both ways

    bool BlockedAt(SimTime time) const;
};
