#include "file_capability.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace doctor;

namespace {

std::string LittleEndian(const std::vector<std::uint32_t>& words) {
    std::string bytes;
    for (const std::uint32_t word : words)
        for (int shift = 0; shift < 32; shift += 8)
            bytes += static_cast<char>((word >> shift) & 0xFF);
    return bytes;
}

constexpr std::uint32_t RawIo = 1u << RawIoCapability;

}  // namespace

// What setcap writes: revision 2 for cap_sys_rawio+ep, revision 3 in a user namespace.
TEST(FileCapability, RevisionsAndFlagsAreRead) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> words;
        std::uint64_t permitted;
        bool effective;
        std::uint32_t namespace_root;
    };
    for (const Case& c : {
             Case{"v2 cap_sys_rawio+ep", {0x02000001, RawIo, 0, 0, 0}, RawIo, true, 0},
             Case{"v2 cap_sys_rawio+p", {0x02000000, RawIo, 0, 0, 0}, RawIo, false, 0},
             Case{"v2 cap_sys_rawio+i", {0x02000000, 0, RawIo, 0, 0}, 0, false, 0},
             Case{"v2 upper word", {0x02000001, 0, 0, 0x1, 0x2}, 1ull << 32, true, 0},
             Case{"v1", {0x01000001, RawIo, 0}, RawIo, true, 0},
             Case{"v3 set in a namespace",
                  {0x03000001, RawIo, 0, 0, 0, 100000},
                  RawIo,
                  true,
                  100000},
             Case{"v3 with root 0", {0x03000001, RawIo, 0, 0, 0, 0}, RawIo, true, 0},
         }) {
        SCOPED_TRACE(c.name);
        const auto capability = ParseFileCapability(LittleEndian(c.words));
        ASSERT_TRUE(capability);
        EXPECT_EQ(capability->permitted, c.permitted);
        EXPECT_EQ(capability->effective, c.effective);
        EXPECT_EQ(capability->namespace_root, c.namespace_root);
    }
}

TEST(FileCapability, AttributesTheKernelRefusesAreNone) {
    for (const std::string& attribute : {
             std::string(), std::string("\x01\x00", 2),
             LittleEndian({0x02000001, RawIo, 0}),           // v2 cut short
             LittleEndian({0x02000001, RawIo, 0, 0, 0, 0}),  // v2 with a word too many
             LittleEndian({0x01000001, RawIo, 0, 0, 0}),     // v1 with v2's length
             LittleEndian({0x03000001, RawIo, 0, 0, 0}),     // v3 without its root
             LittleEndian({0x04000001, RawIo, 0, 0, 0}),     // no such revision
         }) {
        SCOPED_TRACE(testing::PrintToString(attribute));
        EXPECT_FALSE(ParseFileCapability(attribute));
    }
}
