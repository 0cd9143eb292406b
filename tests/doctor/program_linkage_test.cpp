/*
 * Parses real executables and checks the interpreter and the needed libraries that ParseElfLinkage
 * finds in their bytes. The later tests damage the shared fixture by cutting it or overwriting
 * bytes: known bad forms must give no result, while the broad sweep only asks that parsing stays
 * within the buffer.
 */
#include "program_linkage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

using namespace doctor;

namespace {

// A file that cannot be opened gives an empty string, which the first two tests turn into a
// failure before they parse.
std::string Contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct Fixture {
    const char* path;
    bool shared;
};

}  // namespace

// The fixtures are built with this build's compiler and flags: 32-bit ELF in a -m32 build.
TEST(ProgramLinkage, TheLoaderAndTheSharedCLibraryOfAProgramAreReadFromItsHeaders) {
    for (const Fixture& fixture : {Fixture{LINKAGE_SHARED, true}, Fixture{LINKAGE_STATIC, false},
                                   Fixture{LINKAGE_STATIC_PIE, false}}) {
        // A fixture whose path is empty is passed over, so the test works with those that have
        // one.
        if (std::string(fixture.path).empty()) continue;
        SCOPED_TRACE(fixture.path);
        const std::string image = Contents(fixture.path);
        ASSERT_FALSE(image.empty());
        const auto linkage = ParseElfLinkage(image);
        ASSERT_TRUE(linkage);
        const auto& needed = linkage->needed;
        if (fixture.shared) {
            EXPECT_TRUE(linkage->interpreter.starts_with("/lib")) << linkage->interpreter;
            EXPECT_NE(linkage->interpreter.find("/ld-linux"), std::string::npos);
            EXPECT_NE(std::find(needed.begin(), needed.end(), "libc.so.6"), needed.end());
        } else {
            EXPECT_EQ(linkage->interpreter, "");
            EXPECT_TRUE(needed.empty()) << needed.front();
        }
    }
}

TEST(ProgramLinkage, WhatIsNoWholeElfFileIsNotRead) {
    const std::string shared = Contents(LINKAGE_SHARED);
    // Makes the cuts below real cuts and index 5 valid.
    ASSERT_GT(shared.size(), 4096u);
    std::string other_byte_order = shared;
    other_byte_order[5] = 2;  // ELFDATA2MSB
    struct Case {
        const char* name;
        std::string bytes;
    };
    // 52 bytes are a whole 32-bit ELF header, but a 64-bit one takes 64, so there the cut falls
    // inside the header. With the program headers directly behind it, 200 bytes end within the
    // fifth 32-bit entry or the third 64-bit one.
    const Case cases[] = {
        {"a script", "#!/bin/sh\nexit 0\n"},
        {"nothing", ""},
        {"the ELF header alone", shared.substr(0, 52)},
        {"cut within the program headers", shared.substr(0, 200)},
        {"the other byte order", other_byte_order},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ParseElfLinkage(c.bytes));
    }
}

// A file cut anywhere, or with any byte of its headers changed, is read within its bounds: under
// the sanitizers, a read past them ends the test.
TEST(ProgramLinkage, AnyCutOrChangedHeaderByteIsReadWithinTheFile) {
    const std::string shared = Contents(LINKAGE_SHARED);
    // Each prefix is a string of its own, so reading past the cut leaves that string instead of
    // finding the rest of the file.
    for (std::size_t size = 0; size <= shared.size(); ++size)
        ParseElfLinkage(shared.substr(0, size));
    for (std::size_t at = 0; at < std::min<std::size_t>(shared.size(), 1024); ++at) {
        // The edges of a byte, signed or unsigned. In the high byte of an offset or a count they
        // make it zero or very large, which is where bounds arithmetic can overflow.
        for (const unsigned char value : {0x00, 0x7F, 0x80, 0xFF}) {
            std::string changed = shared;
            changed[at] = static_cast<char>(value);
            ParseElfLinkage(changed);
        }
    }
}
