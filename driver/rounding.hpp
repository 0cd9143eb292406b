#pragma once

#include <cstdint>
#include <limits>

namespace esao3 {

// Parameters are converted and the analog output code is formed in the x87
// double-extended format; a compiler that maps long double to anything else
// would give other numbers and other codes.
static_assert(std::numeric_limits<long double>::digits == 64 &&
                  std::numeric_limits<long double>::max_exponent == 16384,
              "long double must be the x87 80-bit extended format");

// Nearest integer, ties to even; EInvalidOp when it does not fit 64 bits.
std::int64_t RoundToInt64(long double value);

}  // namespace esao3
