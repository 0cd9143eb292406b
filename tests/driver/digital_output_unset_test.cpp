#include <gtest/gtest.h>

#include "channel_operations.hpp"
#include "fake_port_device.hpp"

// Built without a digital-output port: sb must leave every port alone,
// port 0 (the DMA controller) above all.

namespace {

TEST(DigitalOutputUnset, AnswersTheSentinelWithoutAnyAccess) {
    fake_port::Reset();
    for (const auto& [output, state] : {std::pair{0, 1}, {2, 1}, {3, 0}, {4, 1}}) {
        EXPECT_EQ(esao3::sb(output, state), -777);
    }
    EXPECT_TRUE(fake_port::Accesses().empty());
}

}  // namespace
