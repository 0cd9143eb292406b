/*
 * Makes a round trip through the kernel: each case sets capabilities on a new file with libcap,
 * then compares what ReadFileCapability finds there. The fixture owns a temporary directory, File
 * fills it, and TearDown removes it. Setting capabilities needs a privilege that the test process
 * may lack, so a refusal skips the test instead of failing it.
 */
#include "file_capability.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/capability.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

using namespace doctor;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t RawIo = 1ull << RawIoCapability;
constexpr std::uint64_t DacOverride = 1ull << DacOverrideCapability;
constexpr std::uint64_t CheckpointRestore = 1ull << 40;  // in the second word of the attribute

class CapableFile : public ::testing::Test {
   public:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X's.
        char name[] = "/tmp/esao3-doctor-cap-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        directory_ = name;
    }
    void TearDown() override { fs::remove_all(directory_); }

    // A new file with these capabilities; empty when this process may not set them.
    std::string File(const char* capabilities, uid_t namespace_root) {
        // The counter gives each call a new path, so no case can read the attribute that an
        // earlier one left.
        const std::string path = directory_ + "/program" + std::to_string(++files_);
        std::ofstream(path) << "#!/bin/sh\n";
        cap_t set = cap_from_text(capabilities);
        if (set == nullptr) throw std::runtime_error(capabilities);
        if (namespace_root != 0) cap_set_nsowner(set, namespace_root);
        const int result = cap_set_file(path.c_str(), set);
        // Saved before cap_free, which might change errno. It means something only when File
        // returns an empty path.
        refusal_ = errno;
        cap_free(set);
        return result == 0 ? path : std::string();
    }

    std::string directory_;
    int files_ = 0;
    int refusal_ = 0;  // why the capabilities could not be set
};

}  // namespace

// As setcap and the kernel store them: revision 2, and revision 3 with the root of a namespace.
TEST_F(CapableFile, WhatTheKernelStoredIsRead) {
    struct Case {
        const char* capabilities;
        uid_t namespace_root;
        std::uint64_t permitted;
        bool effective;
    };
    // Inheritable alone (+i) still leaves a capability to read, with a permitted mask of 0. Bit 40
    // is bit 8 of the second 32-bit word, so a reader that dropped that word would lose it.
    for (const Case& c : {
             Case{"cap_sys_rawio+ep", 0, RawIo, true},
             Case{"cap_sys_rawio+p", 0, RawIo, false},
             Case{"cap_sys_rawio+i", 0, 0, false},
             Case{"cap_dac_override,cap_sys_rawio,cap_checkpoint_restore+ep", 0,
                  DacOverride | RawIo | CheckpointRestore, true},
             Case{"cap_sys_rawio+ep", 100000, RawIo, true},
         }) {
        SCOPED_TRACE(std::string(c.capabilities) + " root " + std::to_string(c.namespace_root));
        const std::string path = File(c.capabilities, c.namespace_root);
        // The skip returns from the whole test, so the first refusal also ends the cases after it.
        if (path.empty())
            GTEST_SKIP() << "cannot set file capabilities: " << std::strerror(refusal_);
        const FileCapabilityReading reading = ReadFileCapability(path);
        ASSERT_TRUE(reading.capability);
        EXPECT_FALSE(reading.malformed);
        EXPECT_EQ(reading.capability->permitted, c.permitted);
        EXPECT_EQ(reading.capability->effective, c.effective);
        EXPECT_EQ(reading.capability->namespace_root, c.namespace_root);
    }
}
