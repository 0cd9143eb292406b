#include "numbers.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "messages.hpp"

std::optional<std::uint32_t> ParseNumber(std::string_view text, std::uint32_t max) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    }
    // from_chars would take a leading minus sign; only digits are wanted.
    if (text.empty() || text.front() == '-') return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || value > max) {
        return std::nullopt;
    }
    return value;
}

namespace {

// The number at the start of `text`, and the rest of the text after it.
std::optional<std::pair<double, std::string_view>> LeadingReal(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || !std::isfinite(value)) return std::nullopt;
    return std::pair{value, text.substr(static_cast<std::size_t>(end - text.data()))};
}

// The micro prefix as keyboards give it: the micro sign, the Greek mu, or u; and the ohm as the
// Greek capital omega or the ohm sign, which look the same.
constexpr std::array<Unit, 3> kVoltUnits{{
    {"", 1, false},
    {"V", 1, true},
    {"mV", 1e-3, true},
}};

constexpr std::array<Unit, 9> kOhmUnits{{
    {"", 1, false},
    {"k", 1e3, false},
    {"M", 1e6, false},
    {"\u03A9", 1, true},
    {"k\u03A9", 1e3, true},
    {"M\u03A9", 1e6, true},
    {"\u2126", 1, true},
    {"k\u2126", 1e3, true},
    {"M\u2126", 1e6, true},
}};

constexpr std::array<Unit, 14> kFaradUnits{{
    {"", 1, false},
    {"m", 1e-3, false},
    {"u", 1e-6, false},
    {"\u00B5", 1e-6, false},
    {"\u03BC", 1e-6, false},
    {"n", 1e-9, false},
    {"p", 1e-12, false},
    {"F", 1, true},
    {"mF", 1e-3, true},
    {"uF", 1e-6, true},
    {"\u00B5F", 1e-6, true},
    {"\u03BCF", 1e-6, true},
    {"nF", 1e-9, true},
    {"pF", 1e-12, true},
}};

constexpr std::array<Unit, 5> kSecondUnits{{
    {"s", 1, true},
    {"ms", 1e-3, true},
    {"us", 1e-6, true},
    {"\u00B5s", 1e-6, true},
    {"\u03BCs", 1e-6, true},
}};

// A current is a component's parameter, never marked on it: its symbol is always written.
constexpr std::array<Unit, 9> kAmpereUnits{{
    {"", 1, false},
    {"A", 1, true},
    {"mA", 1e-3, true},
    {"uA", 1e-6, true},
    {"\u00B5A", 1e-6, true},
    {"\u03BCA", 1e-6, true},
    {"nA", 1e-9, true},
    {"pA", 1e-12, true},
    {"fA", 1e-15, true},
}};

const Unit* UnitNamed(std::string_view name, const Quantity& quantity) {
    for (const Unit& unit : quantity.units) {
        if (unit.name == name) return &unit;
    }
    return nullptr;
}

}  // namespace

const Quantity kVolts{N_("volts"), kVoltUnits};
const Quantity kOhms{N_("ohms"), kOhmUnits};
const Quantity kFarads{N_("farads"), kFaradUnits};
const Quantity kSeconds{N_("seconds"), kSecondUnits};
const Quantity kAmperes{N_("amperes"), kAmpereUnits};

std::optional<double> ParseReal(std::string_view text) {
    const auto real = LeadingReal(text);
    if (!real || !real->second.empty()) return std::nullopt;
    return real->first;
}

std::optional<double> ParseQuantity(std::string_view text, const Quantity& quantity) {
    const auto real = LeadingReal(text);
    if (!real) return std::nullopt;
    const Unit* unit = UnitNamed(real->second, quantity);
    if (!unit) return std::nullopt;
    return real->first * unit->size;
}

const Quantity* OtherQuantityOf(std::string_view text, const Quantity& quantity) {
    const auto real = LeadingReal(text);
    if (!real) return nullptr;
    for (const Quantity* other : {&kVolts, &kOhms, &kFarads, &kSeconds, &kAmperes}) {
        const Unit* unit = UnitNamed(real->second, *other);
        if (other != &quantity && unit && unit->has_symbol) return other;
    }
    return nullptr;
}
