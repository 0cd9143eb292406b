// The analog output code that sad writes, against MPFR at the x87 format's
// 64-bit precision with rounding to nearest: 0.04 rounded to 64 bits, the
// quotient rounded to 64 bits, then to an integer with ties to even.

#include "channel_operations.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <optional>
#include <random>
#include <vector>

#include "failure.hpp"
#include "fake_port_device.hpp"
#include "mpfr_real.hpp"

namespace {

constexpr mpfr_prec_t ExtendedPrecision = 64;

// The code, or none when it lies outside a 64-bit signed integer.
std::optional<std::int64_t> OracleCode(double volts) {
    MpfrReal divisor(ExtendedPrecision), quotient(ExtendedPrecision), code(ExtendedPrecision);
    mpfr_set_str(divisor, "0.04", 10, MPFR_RNDN);
    mpfr_set_d(quotient, volts, MPFR_RNDN);  // exact: a double has 53 bits
    mpfr_div(quotient, quotient, divisor, MPFR_RNDN);
    mpfr_roundeven(code, quotient);
    if (mpfr_cmp_si_2exp(code, 1, 63) >= 0 || mpfr_cmp_si_2exp(code, -1, 63) < 0) return std::nullopt;
    return mpfr_get_sj(code, MPFR_RNDN);
}

std::string Expected(double volts) {
    const std::optional<std::int64_t> code = OracleCode(volts);
    if (!code) return "EInvalidOp\n";
    return fake_port::Describe({fake_port::Write(0x310, static_cast<std::uint8_t>(*code & 0xFF))});
}

// What sad did on the port and whether it gave the volts back unchanged.
std::string Observed(double volts) {
    fake_port::Reset();
    std::string outcome;
    try {
        const double result = esao3::sad(0, volts);
        if (std::bit_cast<std::uint64_t>(result) != std::bit_cast<std::uint64_t>(volts))
            outcome = "returned " + std::to_string(result) + "\n";
    } catch (const esao3::Failure& failure) {
        outcome = failure.kind == esao3::FailureKind::EInvalidOp ? "EInvalidOp\n" : "another failure\n";
    }
    return outcome + fake_port::Describe(fake_port::Accesses());
}

// Reports the first few disagreements in full, and fails if there is any.
void ExpectAgreement(const std::vector<double>& volts) {
    constexpr int Shown = 10;
    int disagreements = 0;
    for (const double v : volts) {
        const std::string expected = Expected(v), observed = Observed(v);
        if (expected == observed) continue;
        if (++disagreements <= Shown)
            ADD_FAILURE() << "sad(0, " << std::hexfloat << v << std::defaultfloat << " = " << v
                          << ")\nexpected:\n" << expected << "observed:\n" << observed;
    }
    EXPECT_EQ(disagreements, 0) << "of " << volts.size() << " volts values";
}

// The value and the doubles up to `steps` below and above it.
void AddWithNeighbours(std::vector<double>& volts, double value, int steps) {
    volts.push_back(value);
    double below = value, above = value;
    for (int step = 0; step < steps; ++step) {
        below = std::nextafter(below, -INFINITY);
        above = std::nextafter(above, INFINITY);
        volts.insert(volts.end(), {below, above});
    }
}

TEST(SadCodeOracle, GivesTheDocumentedCodesAndSadWritesThem) {
    struct Row { const char* volts; std::int64_t code; };
    const Row rows[] = {{"0", 0},     {"0.02", 1},  {"0.04", 1},    {"0.06", 1},    {"0.1", 3},
                        {"0.3", 7},   {"0.5", 12},  {"2.5", 62},    {"7.5", 188},   {"10", 250},
                        {"10.2", 255}, {"10.22", 256}, {"-0.02", -1}, {"-0.04", -1}};
    std::vector<double> volts;
    for (const Row& row : rows) {
        const double v = NearestDouble(row.volts);
        EXPECT_EQ(OracleCode(v), row.code) << row.volts;
        volts.push_back(v);
    }
    ExpectAgreement(volts);
}

// Where the quotient comes close to k + 0.5, the extended rounding of the
// divisor and of the quotient decides the code.
TEST(SadCodeOracle, AgreesNextToEveryHalfCodeBoundary) {
    std::vector<double> volts;
    for (int k = -1000; k <= 1000; ++k) {
        // (k + 0.5) × 0.04 = (2k + 1) / 50, and k × 0.04 = k / 25.
        MpfrReal boundary(53), code(53);
        mpfr_set_si(boundary, 2 * k + 1, MPFR_RNDN);
        mpfr_div_ui(boundary, boundary, 50, MPFR_RNDN);
        AddWithNeighbours(volts, mpfr_get_d(boundary, MPFR_RNDN), 3);
        mpfr_set_si(code, k, MPFR_RNDN);
        mpfr_div_ui(code, code, 25, MPFR_RNDN);
        AddWithNeighbours(volts, mpfr_get_d(code, MPFR_RNDN), 3);
    }
    ExpectAgreement(volts);
}

TEST(SadCodeOracle, AgreesAtTheEndsOfA64BitCode) {
    std::vector<double> volts;
    for (const long sign : {1L, -1L}) {
        // 2^63 codes, and 2^63 - 0.5 codes (65 bits), in volts.
        MpfrReal divisor(ExtendedPrecision), end(ExtendedPrecision), half_before(2 * ExtendedPrecision);
        mpfr_set_str(divisor, "0.04", 10, MPFR_RNDN);
        mpfr_mul_si(end, divisor, sign, MPFR_RNDN);
        mpfr_mul_2si(end, end, 63, MPFR_RNDN);
        AddWithNeighbours(volts, mpfr_get_d(end, MPFR_RNDN), 8);
        mpfr_set_si_2exp(half_before, sign, 63, MPFR_RNDN);
        mpfr_sub_d(half_before, half_before, sign * 0.5, MPFR_RNDN);
        mpfr_mul(half_before, half_before, divisor, MPFR_RNDN);
        AddWithNeighbours(volts, mpfr_get_d(half_before, MPFR_RNDN), 8);
    }
    volts.insert(volts.end(), {1e300, -1e300, 0x1p-1074, -0x1p-1074, 0x1p-1022, -0.0,
                               1.7976931348623157e308, -1.7976931348623157e308});
    ExpectAgreement(volts);
}

TEST(SadCodeOracle, AgreesOnDoublesOfEveryMagnitude) {
    std::mt19937_64 generator(20050820);
    std::uniform_real_distribution<double> everyday(-12, 12);
    std::uniform_int_distribution<int> exponent(-60, 70);
    std::uniform_real_distribution<double> significand(1, 2);
    std::vector<double> volts;
    for (int i = 0; i < 40000; ++i) {
        volts.push_back(everyday(generator));
        const double scaled = std::ldexp(significand(generator), exponent(generator));
        volts.push_back(i % 2 ? scaled : -scaled);
        // Any finite double, far beyond the codes too.
        double any;
        do any = std::bit_cast<double>(generator()); while (!std::isfinite(any));
        volts.push_back(any);
    }
    ExpectAgreement(volts);
}

}  // namespace
