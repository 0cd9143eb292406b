#include "result_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace esao3 {
namespace {

constexpr int RealDecimals = 5;
constexpr std::size_t RealFieldWidth = 10;

// Integer and fraction digits of the magnitude, rounded to nearest: 17
// decimals below 10, else 18 significant digits. printf's conversions are
// exact; they write the locale's decimal point, so only the digits on either
// side of it are taken. (std::to_chars for a double would bring the maths
// library into every run for its rounding-mode calls.)
void DecimalDigits(double magnitude, std::string& integer, std::string& fraction) {
    constexpr int Decimals = 17;
    char buffer[64];
    if (magnitude < 10) {
        const int length = std::snprintf(buffer, sizeof buffer, "%.*f", Decimals, magnitude);
        const std::string_view text(buffer, static_cast<std::size_t>(length));
        integer = text.substr(0, text.find_first_not_of("0123456789"));
        fraction = text.substr(text.size() - Decimals);
        return;
    }
    const int length = std::snprintf(buffer, sizeof buffer, "%.*e", Decimals, magnitude);
    const std::string_view text(buffer, static_cast<std::size_t>(length));
    const std::size_t exponent_mark = text.find('e');
    std::string significant(text.substr(0, 1));
    significant += text.substr(exponent_mark - Decimals, Decimals);
    const std::string_view exponent_text = text.substr(exponent_mark + (text[exponent_mark + 1] == '+' ? 2 : 1));
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    const std::size_t integer_digits = static_cast<std::size_t>(exponent) + 1;
    if (integer_digits >= significant.size()) {
        integer = significant + std::string(integer_digits - significant.size(), '0');
        fraction.clear();
    } else {
        integer = significant.substr(0, integer_digits);
        fraction = significant.substr(integer_digits);
    }
}

std::string FormatReal(double value) {
    std::string integer, fraction;
    DecimalDigits(std::fabs(value), integer, fraction);
    fraction.resize(RealDecimals + 1, '0');

    // Half up at the fifth decimal, on the decimal digits themselves.
    std::string digits = integer + fraction.substr(0, RealDecimals);
    if (fraction[RealDecimals] >= '5') {
        std::size_t at = digits.size();
        while (at > 0 && digits[at - 1] == '9') digits[--at] = '0';
        if (at == 0) digits.insert(digits.begin(), '1');
        else ++digits[at - 1];
    }
    std::string line = std::signbit(value) ? "-" : "";
    line += digits.substr(0, digits.size() - RealDecimals);
    line += '.';
    line += digits.substr(digits.size() - RealDecimals);
    if (line.size() < RealFieldWidth) line.insert(0, RealFieldWidth - line.size(), ' ');
    return line;
}

std::string FormatInteger(std::int32_t value) {
    char text[16];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

}  // namespace

std::string FormatResultLine(const Result& result) {
    std::string line;
    if (const auto* integer = std::get_if<IntegerResult>(&result)) line = FormatInteger(*integer);
    else if (const auto* real = std::get_if<RealResult>(&result)) line = FormatReal(*real);
    else line = std::get<TextResult>(result).c_str();  // up to the first zero byte
    line += '\n';
    return line;
}

}  // namespace esao3
