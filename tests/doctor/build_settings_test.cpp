#include "build_settings.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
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

// The build and its tests run on the same system: what the configuration read of its
// os-release, the doctor reads the same way.
TEST(BuildSettings, DebianReleaseIsTheOneOfTheSystemThatMadeTheBuild) {
    std::ifstream file("/etc/os-release");
    if (!file) file.open("/usr/lib/os-release");
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const doctor::DebianRelease here = doctor::ParseOsRelease(text);
    const doctor::DebianRelease built = doctor::BuiltDebianRelease();
    EXPECT_EQ(built.version_id, here.version_id);
    EXPECT_EQ(built.codename, here.codename);
}
