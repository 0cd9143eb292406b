#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// A number as a person types it on the command line or into a control file: decimal digits, or
// hexadecimal digits after "0x". Nothing else is accepted (no sign, no blanks), nor a value above
// `max`.
std::optional<std::uint32_t> ParseNumber(std::string_view text, std::uint32_t max);
