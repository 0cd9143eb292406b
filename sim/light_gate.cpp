/*
 * Tells from a time alone whether the beam is cut; a register write changes nothing but the moment
 * those times count from.
 */
#include "light_gate.hpp"

#include "card.hpp"

bool LightGate::BlockedAt(SimTime time) const {
    if (release && !released_at) return false;
    const SimTime start = released_at.value_or(SimTime{0}) + at;
    if (time < start) return false;
    const SimTime since = time - start;
    if (period == SimTime{0}) return since < blocked;
    // In units of 1/passes µs, so that half an odd period stays exact.
    return (since * passes) % period < blocked * passes;
}

void LightGate::OutputsWritten(std::uint8_t before, std::uint8_t after, SimTime time) {
    if (!release) return;
    const std::uint8_t bit = DigitalOutputBit(release->output);
    const bool was_on = (before & bit) != 0;
    const bool is_on = (after & bit) != 0;
    // With on_fall true, a bit going from 1 to 0 makes is_on false, which differs from on_fall, so
    // the times restart here.
    if (was_on != is_on && is_on != release->on_fall) released_at = time;
}
