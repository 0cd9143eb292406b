#include "rounding.hpp"

#include <cmath>

#include "failure.hpp"

namespace esao3 {

std::int64_t RoundToInt64(long double value) {
    // rint, not nearbyint: the same value in the rounding mode the program
    // runs in, but one instruction, where nearbyint is a call into libm.
    const long double rounded = std::rint(value);
    if (!(rounded >= -0x1p63L && rounded < 0x1p63L)) RaiseFailure(FailureKind::EInvalidOp);
    return static_cast<std::int64_t>(rounded);
}

}  // namespace esao3
