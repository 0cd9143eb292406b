#include "parameter_conversion.hpp"

#include <cmath>
#include <cstdlib>
#include <string>

#include "failure.hpp"
#include "rounding.hpp"

namespace esao3 {
namespace {

// Exponent digits are read only while the exponent stays below this; a digit
// left unread makes the text fail, so absurd exponents never reach the
// arithmetic.
constexpr int ExponentReadLimit = 500;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

double ParseParameter(std::string_view text, char decimal_separator) {
    std::size_t at = 0;
    const auto skip_spaces = [&] {
        while (at < text.size() && text[at] == ' ') ++at;
    };
    const auto fail = [&] { RaiseConvertError(std::string(text)); };

    skip_spaces();
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';

    std::string digits;
    long long fraction_digits = 0;
    bool has_mantissa = false;
    for (; at < text.size() && IsDigit(text[at]); ++at, has_mantissa = true) digits += text[at];
    if (at < text.size() && text[at] == decimal_separator) {
        ++at;
        has_mantissa = true;
        for (; at < text.size() && IsDigit(text[at]); ++at, ++fraction_digits) digits += text[at];
    }
    if (!has_mantissa) fail();

    int exponent = 0;
    if (at < text.size() && (text[at] == 'E' || text[at] == 'e')) {
        ++at;
        bool negative_exponent = false;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            negative_exponent = text[at++] == '-';
        while (at < text.size() && IsDigit(text[at]) && exponent < ExponentReadLimit)
            exponent = exponent * 10 + (text[at++] - '0');
        if (negative_exponent) exponent = -exponent;
    }
    skip_spaces();
    if (at != text.size()) fail();

    // The digits scaled by their power of ten, rounded once to the extended
    // format (strtold is exact up to that rounding), then to a double.
    const std::string scaled = (digits.empty() ? std::string("0") : digits) + 'e' +
                               std::to_string(exponent - fraction_digits);
    const long double extended = std::strtold(scaled.c_str(), nullptr);
    if (std::isinf(extended)) fail();
    const double magnitude = static_cast<double>(extended);
    if (std::isinf(magnitude)) RaiseFailure(FailureKind::EOverflow);
    return negative ? -magnitude : magnitude;
}

std::int32_t NarrowParameter(double parameter) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(RoundToInt64(parameter)));
}

}  // namespace esao3
