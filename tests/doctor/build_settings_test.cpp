#include "build_settings.hpp"

#include <gtest/gtest.h>

#include <string>

TEST(BuildSettings, DigitalOutputPortIsTheOneTheBuildWasConfiguredWith) {
    const std::string configured = CONFIGURED_DIGITAL_OUTPUT_PORT;
    const auto built = doctor::BuiltDigitalOutputPort();
    if (configured.empty()) {
        EXPECT_FALSE(built);
    } else {
        ASSERT_TRUE(built);
        EXPECT_EQ(*built, std::stoul(configured, nullptr, 0));
    }
}
