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

constexpr std::array<std::pair<std::string_view, double>, 3> kTimeUnits{{
    {"s", 1},
    {"ms", 1e-3},
    {"us", 1e-6},
}};

}  // namespace

std::optional<double> ParseReal(std::string_view text) {
    const auto real = LeadingReal(text);
    if (!real || real->second != text.data() + text.size()) return std::nullopt;
    return real->first;
}

std::optional<double> ParseSeconds(std::string_view text) {
    const auto real = LeadingReal(text);
    if (!real) return std::nullopt;
    const std::string_view unit(real->second, text.data() + text.size() - real->second);
    for (const auto& [name, seconds] : kTimeUnits) {
        if (unit == name) return real->first * seconds;
    }
    return std::nullopt;
}
