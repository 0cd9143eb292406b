#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace esao3 {

using IntegerResult = std::int32_t;
using RealResult = double;
using TextResult = std::string;  // ISO-8859-1 bytes
using Result = std::variant<IntegerResult, RealResult, TextResult>;

// The bytes of the result line, its line feed included.
std::string FormatResultLine(const Result& result);

}  // namespace esao3
