#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// A number as a person types it on the command line or into a control file: decimal digits, or
// hexadecimal digits after "0x". Nothing else is accepted (no sign, no blanks), nor a value above
// `max`.
std::optional<std::uint32_t> ParseNumber(std::string_view text, std::uint32_t max);

// A finite real number in decimal, with an optional minus sign, fraction and exponent (2.5, -0.04,
// 1e-3), whatever the locale says.
std::optional<double> ParseReal(std::string_view text);

// A time in seconds, written as a real number and its unit, s, ms or us (2s, 500ms, 1.5s).
std::optional<double> ParseSeconds(std::string_view text);

// A resistance in ohms: a real number, bare or followed by k or M (470, 4.7k, 1M).
std::optional<double> ParseOhms(std::string_view text);

// A capacitance in farads: a real number, bare or followed by m, u, n or p (100u, 1n, 0.001).
std::optional<double> ParseFarads(std::string_view text);
