// The line of a real result, against its digits worked out by MPFR from the
// exact value of the double: rounded to nearest at 17 decimals below 10, else
// at 18 significant digits, then rounded half up at the fifth decimal.

#include "result_format.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <random>
#include <vector>

#include "mpfr_real.hpp"

namespace {

constexpr int FirstRoundingDecimals = 17;
constexpr int FirstRoundingDigits = 18;
constexpr int Decimals = 5;
constexpr std::size_t Field = 10;

// Integer and fraction digits of |value| after the first rounding.
void FirstRounding(double value, std::string& integer, std::string& fraction) {
    MpfrReal magnitude(53);
    mpfr_set_d(magnitude, std::fabs(value), MPFR_RNDN);
    if (mpfr_cmp_ui(magnitude, 10) < 0) {
        // Below 10 × 10^17 < 2^63: exact in 128 bits, and an int64_t once rounded.
        MpfrReal scaled(128);
        mpfr_mul_ui(scaled, magnitude, 1000000000, MPFR_RNDN);  // 10^17 in two factors that
        mpfr_mul_ui(scaled, scaled, 100000000, MPFR_RNDN);      // fit a 32-bit long
        mpfr_roundeven(scaled, scaled);
        std::string digits = std::to_string(mpfr_get_sj(scaled, MPFR_RNDN));
        if (digits.size() <= FirstRoundingDecimals)
            digits.insert(0, FirstRoundingDecimals + 1 - digits.size(), '0');
        integer = digits.substr(0, digits.size() - FirstRoundingDecimals);
        fraction = digits.substr(digits.size() - FirstRoundingDecimals);
        return;
    }
    mpfr_exp_t exponent = 0;  // the digits are 0.d1d2... × 10^exponent
    char* text = mpfr_get_str(nullptr, &exponent, 10, FirstRoundingDigits, magnitude, MPFR_RNDN);
    const std::string digits = text;
    mpfr_free_str(text);
    const auto integer_digits = static_cast<std::size_t>(exponent);
    if (integer_digits >= digits.size()) {
        integer = digits + std::string(integer_digits - digits.size(), '0');
        fraction.clear();
    } else {
        integer = digits.substr(0, integer_digits);
        fraction = digits.substr(integer_digits);
    }
}

std::string OracleLine(double value) {
    std::string integer, fraction;
    FirstRounding(value, integer, fraction);
    fraction.resize(Decimals + 1, '0');
    std::string digits = integer + fraction.substr(0, Decimals);
    if (fraction[Decimals] >= '5') {
        std::size_t at = digits.size();
        for (; at > 0 && digits[at - 1] == '9'; --at) digits[at - 1] = '0';
        if (at == 0) digits.insert(0, "1");
        else ++digits[at - 1];
    }
    std::string line = std::signbit(value) ? "-" : "";
    line += digits.substr(0, digits.size() - Decimals) + "." + digits.substr(digits.size() - Decimals);
    if (line.size() < Field) line.insert(0, Field - line.size(), ' ');
    return line + "\n";
}

void ExpectAgreement(const std::vector<double>& values) {
    constexpr int Shown = 10;
    int disagreements = 0;
    for (const double value : values) {
        const std::string expected = OracleLine(value);
        const std::string observed = esao3::FormatResultLine(value);
        if (expected == observed) continue;
        if (++disagreements <= Shown)
            ADD_FAILURE() << std::hexfloat << value << std::defaultfloat << " = "
                          << std::setprecision(17) << value << "\nexpected: [" << expected
                          << "]\nobserved: [" << observed << "]";
    }
    EXPECT_EQ(disagreements, 0) << "of " << values.size() << " values";
}

// The value and the doubles up to `steps` below and above it.
void AddWithNeighbours(std::vector<double>& values, double value, int steps) {
    values.push_back(value);
    double below = value, above = value;
    for (int step = 0; step < steps; ++step) {
        below = std::nextafter(below, -INFINITY);
        above = std::nextafter(above, INFINITY);
        values.insert(values.end(), {below, above});
    }
}

// The oracle itself, on lines worked out by hand.
TEST(ResultLineOracle, GivesTheDocumentedLines) {
    const std::pair<const char*, const char*> rows[] = {
        {"0.512", "   0.51200\n"},   {"1.023", "   1.02300\n"},      {"-777", "-777.00000\n"},
        {"0.015625", "   0.01563\n"}, {"-0.000001", "  -0.00000\n"},  {"123.4567891", " 123.45679\n"},
        {"0.123455", "   0.12346\n"}, {"2.000005", "   2.00000\n"},   {"9999.999995", "10000.00000\n"},
        {"1e20", "100000000000000000000.00000\n"},
    };
    std::vector<double> values;
    for (const auto& [decimal, line] : rows) {
        EXPECT_EQ(OracleLine(NearestDouble(decimal)), line) << decimal;
        values.push_back(NearestDouble(decimal));
    }
    ExpectAgreement(values);
}

TEST(ResultLineOracle, AgreesOnEveryAnalogInputInVolts) {
    std::vector<double> values;
    for (int count = 0; count < 1024; ++count) values.push_back(count / 1000.0);
    ExpectAgreement(values);
}

// Next to k + 0.5 units of the fifth decimal, both roundings decide the last digit.
TEST(ResultLineOracle, AgreesNextToEveryHalfBelowTwo) {
    std::vector<double> values;
    for (int k = 0; k < 200000; ++k)
        AddWithNeighbours(values, NearestDouble(std::to_string(10 * k + 5) + "e-6"), 1);
    ExpectAgreement(values);
}

// The same boundaries at every magnitude, up to where 18 significant digits
// leave no sixth decimal, and across the change of rule at 10.
TEST(ResultLineOracle, AgreesNextToHalvesOfEveryMagnitude) {
    std::mt19937_64 generator(20050820);
    std::vector<double> values;
    for (const double sign : {1.0, -1.0}) {
        AddWithNeighbours(values, sign * 10, 50);
        AddWithNeighbours(values, sign * NearestDouble("9.999995"), 4);
        AddWithNeighbours(values, sign * NearestDouble("10.000005"), 4);
    }
    std::uniform_int_distribution<long long> fifths(0, 99999);
    for (int magnitude = 0; magnitude <= 17; ++magnitude) {
        std::uniform_int_distribution<long long> integers(
            magnitude == 0 ? 0 : static_cast<long long>(std::pow(10.0, magnitude)),
            static_cast<long long>(std::pow(10.0, magnitude + 1)) - 1);
        for (int i = 0; i < 4000; ++i) {
            char decimal[64];
            std::snprintf(decimal, sizeof decimal, "%s%lld.%05lld5", i % 2 ? "-" : "", integers(generator),
                          fifths(generator));
            AddWithNeighbours(values, NearestDouble(decimal), 1);
        }
    }
    ExpectAgreement(values);
}

TEST(ResultLineOracle, AgreesOnDoublesOfEveryMagnitude) {
    std::mt19937_64 generator(20050820);
    std::uniform_int_distribution<int> exponent(-40, 80);
    std::uniform_real_distribution<double> significand(1, 2);
    std::vector<double> values = {0.0, -0.0, 0x1p-1074, -0x1p-1074, 1.7976931348623157e308,
                                  -1.7976931348623157e308};
    for (int i = 0; i < 60000; ++i) {
        const double scaled = std::ldexp(significand(generator), exponent(generator));
        values.push_back(i % 2 ? scaled : -scaled);
        double any;
        do any = std::bit_cast<double>(generator()); while (!std::isfinite(any));
        values.push_back(any);
    }
    ExpectAgreement(values);
}

}  // namespace
