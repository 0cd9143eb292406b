/*
 * Runs the channel operations against in-memory ports and compares the returned number or label
 * and the ordered list of port accesses. A test presets the bytes that reads will return, calls an
 * operation, then gives the expected accesses to ExpectAccesses. The log grows until it is reset,
 * and a reset also drops the presets, so loops that compare the log reset first and preset
 * afterwards. A number that an operation does not serve gives -777 or an empty label.
 */
#include "channel_operations.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>

#include "failure.hpp"
#include "fake_port_device.hpp"

using namespace esao3;
using fake_port::Read;
using fake_port::Write;
using Accesses = std::vector<fake_port::Access>;

namespace {

class ChannelOperations : public ::testing::Test {
protected:
    void SetUp() override { fake_port::Reset(); }
    static void ExpectAccesses(const Accesses& expected) {
        EXPECT_EQ(fake_port::Describe(fake_port::Accesses()), fake_port::Describe(expected));
    }
};

TEST_F(ChannelOperations, AnalogReadSelectsPausesAndReadsHighThenLow) {
    // The select byte is the channel shifted left by five: 3 gives 0x60 and 7 gives 0xE0. The
    // count takes two bits from the high byte and eight from the low one, so 0xFC and 0x2A make
    // 42.
    struct Case { std::int32_t channel; std::uint8_t high, low; std::uint8_t select; std::int32_t count; };
    for (const Case& c : {Case{0, 0x01, 0x00, 0x00, 256}, Case{7, 0xFF, 0xFF, 0xE0, 1023},
                          Case{3, 0xFC, 0x2A, 0x60, 42}, Case{5, 0x02, 0x00, 0xA0, 512}}) {
        SCOPED_TRACE(c.channel);
        fake_port::Reset();
        fake_port::Preset(0x30D, c.high);
        fake_port::Preset(0x30C, c.low);
        EXPECT_EQ(ea(c.channel), c.count);
        ExpectAccesses({Write(0x309, c.select), Read(0x30D, c.high), Read(0x30C, c.low)});
        fake_port::Reset();
        fake_port::Preset(0x30D, c.high);
        fake_port::Preset(0x30C, c.low);
        EXPECT_EQ(ead(c.channel), c.count / 1000.0);
        ExpectAccesses({Write(0x309, c.select), Read(0x30D, c.high), Read(0x30C, c.low)});
    }
}

TEST_F(ChannelOperations, EadIsTheNearestDoubleToEveryCountOverAThousand) {
    // Products of a double and 1000 are exact in the extended format, so the
    // neighbours of the result show whether it is the nearest.
    for (std::int32_t count = 0; count < 1024; ++count) {
        // The count is split over the two registers: 1023 becomes 0x03 and 0xFF. No reset is
        // needed between passes, because a preset replaces the one before and the log is not
        // compared here.
        fake_port::Preset(0x30D, static_cast<std::uint8_t>(count >> 8));
        fake_port::Preset(0x30C, static_cast<std::uint8_t>(count & 0xFF));
        const double result = ead(0);
        const auto distance = [&](double value) {
            return std::fabs(static_cast<long double>(value) * 1000 - count);
        };
        // The targets 2.0 and -1.0 lie outside the results' range of 0 to 1.023, so each call
        // steps to a real neighbour, even at 0.
        EXPECT_LE(distance(result), distance(std::nextafter(result, 2.0))) << count;
        EXPECT_LE(distance(result), distance(std::nextafter(result, -1.0))) << count;
    }
}

TEST_F(ChannelOperations, UnservedNumbersAnswerWithoutTouchingARegister) {
    const std::vector<std::pair<const char*, std::function<double()>>> calls = {
        {"ea(8)", [] { return ea(8); }},          {"ea(-1)", [] { return ea(-1); }},
        {"ead(8)", [] { return ead(8); }},        {"sa(1, 100)", [] { return sa(1, 100); }},
        {"sa(-1, 0)", [] { return sa(-1, 0); }},  {"sad(1, 5)", [] { return sad(1, 5); }},
        {"eb(16)", [] { return eb(16); }},        {"eb(-1)", [] { return eb(-1); }},
        {"sb(4, 1)", [] { return sb(4, 1); }},    {"sb(-1, 1)", [] { return sb(-1, 1); }},
        {"rsa(5)", [] { return rsa(5); }},        {"rsad(0)", [] { return rsad(0); }},
        {"rsb(3)", [] { return rsb(3); }},        {"rsa(0)", [] { return rsa(0); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        fake_port::Reset();
        EXPECT_EQ(call(), -777.0);
        ExpectAccesses({});
    }
}

TEST_F(ChannelOperations, AnalogOutputWritesTheLowByteAndReturnsTheValue) {
    // Only the low eight bits reach the port while the result stays uncut: 300 is 0x12C, so 0x2C
    // is written and 300 returned.
    for (const auto& [value, byte] : {std::pair{300, 0x2C}, {256, 0x00}, {-1, 0xFF}, {255, 0xFF},
                                     {0, 0x00}, {INT_MIN, 0x00}}) {
        SCOPED_TRACE(value);
        fake_port::Reset();
        EXPECT_EQ(sa(0, value), value);
        ExpectAccesses({Write(0x310, static_cast<std::uint8_t>(byte))});
    }
}

TEST_F(ChannelOperations, VoltsBecomeTheCodeOfTheExtendedQuotient) {
    // 0.02, 0.06, 0.1 and 0.3 would give 0, 2, 2 and 8 in double precision.
    struct Case { double volts; std::uint8_t byte; };
    // The code is volts / 0.04 rounded to the nearest integer, an exact half going to the even
    // one, then cut to eight bits: 7.5 gives 187.5 and so 188 (0xBC), while 10.22 rounds to 256
    // and wraps to 0x00.
    for (const Case& c : {Case{0, 0x00}, {0.02, 0x01}, {0.04, 0x01}, {0.06, 0x01}, {0.1, 0x03},
                          {0.3, 0x07}, {0.5, 0x0C}, {2.5, 0x3E}, {7.5, 0xBC}, {10, 0xFA},
                          {10.2, 0xFF}, {10.22, 0x00}, {-0.02, 0xFF}, {-0.04, 0xFF},
                          {0.015625, 0x00}, {5.1, 0x7F}}) {
        SCOPED_TRACE(c.volts);
        fake_port::Reset();
        EXPECT_EQ(sad(0, c.volts), c.volts);
        ExpectAccesses({Write(0x310, c.byte)});
        // The recorder's sa_V column takes the code from here: the same as sad latched.
        EXPECT_EQ(AnalogOutputCode(c.volts), c.byte);
    }
}

TEST_F(ChannelOperations, TheVoltsOfACodeAreItsStepsOf40Millivolts) {
    for (const auto& [code, volts] : {std::pair{0, 0.0}, {1, 0.04}, {62, 2.48}, {250, 10.0}, {255, 10.2}}) {
        SCOPED_TRACE(code);
        EXPECT_NEAR(AnalogOutputVolts(static_cast<std::uint8_t>(code)), volts, 1e-12);
    }
}

TEST_F(ChannelOperations, VoltsBeyondA64BitCodeFailBeforeAnyAccess) {
    // The last value divided by 0.04 comes to 2^63, just past the largest signed 64-bit integer,
    // so it probes the edge of the range.
    for (const double volts : {1e300, -1e300, 0x1p63 * 0.04}) {
        SCOPED_TRACE(volts);
        fake_port::Reset();
        try {
            sad(0, volts);
            ADD_FAILURE() << "no failure";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind, FailureKind::EInvalidOp);
        }
        ExpectAccesses({});
    }
}

TEST_F(ChannelOperations, DigitalInputsComeFromTheirBit) {
    struct Case { std::int32_t channel; std::uint16_t port; std::uint8_t byte; std::int32_t bit; };
    // Channels 0 to 7 are bits of port 0x304, and 8 to 15 are bits of 0x314. Channel 15 is bit 7
    // there: 0x80 gives 1, and 0x7F, with just that bit clear, gives 0.
    for (const Case& c : {Case{7, 0x304, 0x80, 1}, {0, 0x304, 0x80, 0}, {8, 0x314, 0x01, 1},
                          {15, 0x314, 0x80, 1}, {15, 0x314, 0x7F, 0}, {3, 0x304, 0xFF, 1}}) {
        SCOPED_TRACE(c.channel);
        fake_port::Reset();
        fake_port::Preset(c.port, c.byte);
        EXPECT_EQ(eb(c.channel), c.bit);
        ExpectAccesses({Read(c.port, c.byte)});
    }
}

TEST_F(ChannelOperations, LabelsCoverTheirOwnRanges) {
    // nsa names 65536 and -65536, whose low 16 bits are zero, as output 0, but nsad refuses 65536.
    // The literals are split after \xE9 because a hex escape takes in the hex digits that follow,
    // and the next letter, e or c, is one.
    const std::vector<std::pair<std::string, std::string>> labels = {
        {nea(3), "entr\xE9" "e analogique 3"}, {nea(0), "entr\xE9" "e analogique 0"},
        {nea(4), ""},  {nea(-1), ""},
        {nead(0), "EAD 0"}, {nead(3), "EAD 3"}, {nead(4), ""},
        {nsa(0), "sortie analogique 0"}, {nsa(65536), "sortie analogique 0"},
        {nsa(-65536), "sortie analogique 0"}, {nsa(1), ""},
        {nsad(0), "sortie 0 (volts)"}, {nsad(65536), ""},
        {neb(15), "entr\xE9" "e logique 15"}, {neb(0), "entr\xE9" "e logique 0"}, {neb(16), ""},
        {nsb(7), "sortie logique 7"}, {nsb(8), ""}, {nsb(-1), ""},
        {titre(), "ESAO3 (et ESAO4 ?)"},
        {detail(), "pilote ex\xE9" "cutable pour Jeulin ESAO3 (et ESAO4 ?), Torvane, 20-08-2005"},
    };
    for (const auto& [text, expected] : labels) EXPECT_EQ(text, expected);
    ExpectAccesses({});
}

TEST_F(ChannelOperations, AFailedAccessEndsTheOperationAndKeepsWhatWasDone) {
    // The select write is access 1 and succeeds; the high-byte read is access 2 and throws before
    // the fake records it, so the log holds the write alone.
    fake_port::FailAccess(2, 5);
    EXPECT_THROW(ea(1), Failure);
    ExpectAccesses({Write(0x309, 0x20)});
}

}  // namespace
