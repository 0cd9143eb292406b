/*
 * Checks that sb reads the output register, changes one bit, writes the byte back and returns 100
 * * output + state in 32 bits. A failed read must stop it before the write.
 */
#include <gtest/gtest.h>

#include <climits>

#include "channel_operations.hpp"
#include "failure.hpp"
#include "fake_port_device.hpp"

// Built with the digital-output register at 0x308.

using namespace esao3;
using fake_port::Read;
using fake_port::Write;

namespace {

TEST(DigitalOutput, ChangesOneBitAndWritesTheOthersBack) {
    struct Case { std::int32_t output, state; std::uint8_t before, after; std::int32_t result; };
    // Outputs 0 and 1 are bits 0 and 1, outputs 2 and 3 are bits 4 and 5. State 1 switches on; 2,
    // -1 and 0 switch off, yet the state goes unchanged into the result: 3 and -1 give 299.
    for (const Case& c : {Case{2, 1, 0x00, 0x10, 201}, {3, 0, 0xFF, 0xDF, 300},
                          {1, 2, 0xFF, 0xFD, 102}, {0, 1, 0x01, 0x01, 1}, {1, 1, 0xCC, 0xCE, 101},
                          {0, 0, 0x33, 0x32, 0}, {3, -1, 0x20, 0x00, 299},
                          // Already off, it stays off.
                          {2, 0, 0xEF, 0xEF, 200}}) {
        SCOPED_TRACE(c.result);
        fake_port::Reset();
        fake_port::Preset(0x308, c.before);
        EXPECT_EQ(sb(c.output, c.state), c.result);
        EXPECT_EQ(fake_port::Describe(fake_port::Accesses()),
                  fake_port::Describe({Read(0x308, c.before), Write(0x308, c.after)}));
    }
}

TEST(DigitalOutput, ResultWrapsAroundIn32Bits) {
    fake_port::Reset();
    // Worked out in 64 bits, the expected value is -2147483349.
    EXPECT_EQ(sb(3, INT_MAX), 300LL + INT_MAX - 4294967296LL);
    EXPECT_EQ(sb(2, INT_MIN), INT_MIN + 200);
}

TEST(DigitalOutput, AFailedReadWritesNothing) {
    fake_port::Reset();
    fake_port::FailAccess(1, 5);
    EXPECT_THROW(sb(2, 1), Failure);
    EXPECT_TRUE(fake_port::Accesses().empty());
}

}  // namespace
