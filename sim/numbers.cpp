#include "numbers.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <utility>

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

// The number at the start of `text`, and where it ends.
std::optional<std::pair<double, const char*>> LeadingReal(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || !std::isfinite(value)) return std::nullopt;
    return std::pair{value, end};
}

using Unit = std::pair<std::string_view, double>;  // its name, and the size of one

constexpr std::array<Unit, 3> kTimeUnits{{
    {"s", 1},
    {"ms", 1e-3},
    {"us", 1e-6},
}};

// As on a component's marking, the prefix stands for the unit: 4.7k, 100u.
constexpr std::array<Unit, 3> kOhmPrefixes{{
    {"", 1},
    {"k", 1e3},
    {"M", 1e6},
}};

constexpr std::array<Unit, 5> kFaradPrefixes{{
    {"", 1},
    {"m", 1e-3},
    {"u", 1e-6},
    {"n", 1e-9},
    {"p", 1e-12},
}};

// A real number followed by one of `units`, in the units' base.
template <std::size_t count>
std::optional<double> ParseWithUnit(std::string_view text, const std::array<Unit, count>& units) {
    const auto real = LeadingReal(text);
    if (!real) return std::nullopt;
    const std::string_view unit(real->second, text.data() + text.size() - real->second);
    for (const auto& [name, size] : units) {
        if (unit == name) return real->first * size;
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> ParseReal(std::string_view text) {
    const auto real = LeadingReal(text);
    if (!real || real->second != text.data() + text.size()) return std::nullopt;
    return real->first;
}

std::optional<double> ParseSeconds(std::string_view text) {
    return ParseWithUnit(text, kTimeUnits);
}

std::optional<double> ParseOhms(std::string_view text) { return ParseWithUnit(text, kOhmPrefixes); }

std::optional<double> ParseFarads(std::string_view text) {
    return ParseWithUnit(text, kFaradPrefixes);
}
