/*
 * Checks the two steps that turn an argument into a number. ParseParameter reads text with a given
 * decimal separator into a double, and NarrowParameter takes a double to a 32-bit integer. Both
 * report trouble by throwing Failure, which FailureOf turns into a value, so that one table can
 * list successes and failures alike.
 */
#include "parameter_conversion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "failure.hpp"

using esao3::Failure;
using esao3::FailureKind;

namespace {

std::optional<FailureKind> FailureOf(auto&& call) {
    try {
        call();
    } catch (const Failure& failure) {
        return failure.kind;
    }
    return std::nullopt;
}

struct ParseCase {
    const char* text;
    char separator;
    double value;  // when failure is empty
    std::optional<FailureKind> failure;
};

TEST(ParseParameter, AcceptsTheNumberFormAndFailsEverythingElse) {
    constexpr auto Convert = FailureKind::EConvertError;
    constexpr auto Overflow = FailureKind::EOverflow;
    // Spaces around the number are accepted but tabs are not, and an exponent mark without digits
    // counts as no exponent. A value beyond double overflows, as 1e499 does, or becomes zero, as
    // 1e-400 does, but 1e4933 and 1e-5000 are refused as text. 1.7976931348623157e308 is the
    // largest double.
    const ParseCase cases[] = {
        {"5.", '.', 5, {}},
        {".5", '.', 0.5, {}},
        {".", '.', 0, {}},
        {"-.", '.', -0.0, {}},
        {"+7", '.', 7, {}},
        {"-2.5", '.', -2.5, {}},
        {"1e", '.', 1, {}},
        {"1e+", '.', 1, {}},
        {"1E-", '.', 1, {}},
        {"2.5E2", '.', 250, {}},
        {"1e-400", '.', 0, {}},
        {"4.9e-324", '.', 4.9e-324, {}},
        {"  3  ", '.', 3, {}},
        {"0.06", '.', 0.06, {}},
        {"0.1", '.', 0.1, {}},
        {"123456789012345678901234567890", '.', 123456789012345678901234567890.0, {}},
        {"0e4999", '.', 0, {}},
        {"1e499", '.', 0, Overflow},
        {"1e500", '.', 0, Overflow},
        {"1.7976931348623159e308", '.', 0, Overflow},
        {"1.7976931348623157e308", '.', 1.7976931348623157e308, {}},
        {"1e4933", '.', 0, Convert},
        {"1e5000", '.', 0, Convert},
        {"1e-5000", '.', 0, Convert},
        {"", '.', 0, Convert},
        {"+", '.', 0, Convert},
        {"-", '.', 0, Convert},
        {"e5", '.', 0, Convert},
        {"abc", '.', 0, Convert},
        {"1,5", '.', 0, Convert},
        {"\t3", '.', 0, Convert},
        {"3\t", '.', 0, Convert},
        {"1 2", '.', 0, Convert},
        {"inf", '.', 0, Convert},
        {"nan", '.', 0, Convert},
        {"0x10", '.', 0, Convert},
        {"1.5.", '.', 0, Convert},
        {"--1", '.', 0, Convert},
        {"1,5", ',', 1.5, {}},
        {"1.5", ',', 0, Convert},
        {",25", ',', 0.25, {}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        double value = 0;
        const auto failure = FailureOf([&] { value = esao3::ParseParameter(c.text, c.separator); });
        EXPECT_EQ(failure, c.failure);
        if (!c.failure) {
            EXPECT_EQ(value, c.value);
            // -0.0 and 0.0 compare equal, so the sign that "-." must keep needs a check of its
            // own.
            EXPECT_EQ(std::signbit(value), std::signbit(c.value));
        }
    }
}

TEST(ParseParameter, ConvertErrorKeepsTheTextByteForByte) {
    const std::string text = "caf\xC3\xA9 \xE9";
    try {
        esao3::ParseParameter(text, '.');
        FAIL();
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.parameter_text, text);
    }
}

TEST(NarrowParameter, RoundsTiesToEvenAndKeepsTheLow32Bits) {
    // Only the low 32 bits of the rounded number are kept: 4294967299 is 2^32 + 3 and gives 3,
    // while 2147483648 has just the top one of them set and gives the lowest int32_t. 2^62 has
    // them all clear and gives 0.
    const std::pair<double, std::int32_t> cases[] = {
        {2.5, 2},    {3.5, 4},           {-2.5, -2},          {-0.4, 0},
        {0.5, 0},    {1.5, 2},           {4294967299.0, 3},   {2147483648.0, -2147483647 - 1},
        {-1, -1},    {4294967295.0, -1}, {0x1p62, 0},         {-0x1p63, 0},
    };
    for (const auto& [parameter, expected] : cases) {
        SCOPED_TRACE(parameter);
        EXPECT_EQ(esao3::NarrowParameter(parameter), expected);
    }
}

TEST(NarrowParameter, OutsideA64BitIntegerIsInvalid) {
    // 2^63 is the first value too large, while -2^63 still fits and is among the cases above.
    for (const double parameter : {0x1p63, -0x1p64, 1e300, -1e300}) {
        SCOPED_TRACE(parameter);
        EXPECT_EQ(FailureOf([&] { esao3::NarrowParameter(parameter); }), FailureKind::EInvalidOp);
    }
}

}  // namespace
