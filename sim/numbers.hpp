#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// A number as a person types it on the command line or into a control file: decimal digits, or
// hexadecimal digits after "0x". Nothing else is accepted (no sign, no blanks), nor a value above
// `max`.
std::optional<std::uint32_t> ParseNumber(std::string_view text, std::uint32_t max);

// A finite real number in decimal, with an optional minus sign, fraction and exponent (2.5, -0.04,
// 1e-3), whatever the locale says.
std::optional<double> ParseReal(std::string_view text);

// One way of writing a unit after a number, and its size in the quantity's own unit.
struct Unit {
    std::string_view name;
    double size;
    bool has_symbol;  // false for a bare prefix (10k, 100u), which names no quantity of its own
};

// What a value on the bench measures, and the units it may be written in: the symbol, with or
// without a prefix, or the prefix alone as on a component's marking (10k, 100u).
struct Quantity {
    const char* name;  // N_("volts"), as messages say it
    std::span<const Unit> units;
};

extern const Quantity kVolts;    // 5, 5V, 500mV
extern const Quantity kOhms;     // 470, 4.7k, 4.7kΩ, 1M
extern const Quantity kFarads;   // 0.001, 100u, 100µ, 100µF, 1n, 22pF
extern const Quantity kSeconds;  // 2s, 500ms, 250us, 250µs: never without its unit
extern const Quantity kAmperes;  // 1e-12, 2.52nA, 10µA, 20mA

// A real number in one of the quantity's units, in the quantity's own unit.
std::optional<double> ParseQuantity(std::string_view text, const Quantity& quantity);

// The other quantity whose symbol `text` is written with, such as seconds for "5s" given as volts;
// null when there is none.
const Quantity* OtherQuantityOf(std::string_view text, const Quantity& quantity);
