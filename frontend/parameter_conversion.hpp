#pragma once

#include <cstdint>
#include <string_view>

namespace esao3 {

// A command-line number: spaces, sign, digits with the locale's decimal
// separator, an optional exponent, spaces. EConvertError or EOverflow.
double ParseParameter(std::string_view text, char decimal_separator);

// Nearest integer, ties to even, passed on as its low 32 bits. EInvalidOp.
std::int32_t NarrowParameter(double parameter);

}  // namespace esao3
