#include "light_gate.hpp"

bool LightGate::BlockedAt(SimTime time) const {
    if (time < at) return false;
    const SimTime since = time - at;
    if (period == SimTime{0}) return since < blocked;
    // In units of 1/passes µs, so that half an odd period stays exact.
    return (since * passes) % period < blocked * passes;
}
