/*
 * Exercises parsers of short kernel and firmware texts on strings alone, one table for each
 * parser. Input that a parser cannot make sense of has to come back as a neutral result, which is
 * an Unknown state, an empty optional, an empty string or false.
 */
#include "kernel_files.hpp"

#include <gtest/gtest.h>

using namespace doctor;
using namespace std::string_literals;

TEST(KernelFiles, LockdownIsTheStateBetweenBrackets) {
    struct Case {
        const char* text;
        Lockdown lockdown;
    };
    // Brackets are not enough: strict is no known state, so it gives Unknown just as a list
    // without brackets does.
    for (const Case& c :
         {Case{"[none] integrity confidentiality\n", Lockdown::None},
          Case{"none [integrity] confidentiality\n", Lockdown::Integrity},
          Case{"none integrity [confidentiality]\n", Lockdown::Confidentiality},
          Case{"none integrity confidentiality\n", Lockdown::Unknown},
          Case{"[strict] none\n", Lockdown::Unknown}, Case{"", Lockdown::Unknown}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseLockdown(c.text), c.lockdown);
    }
}

TEST(KernelFiles, SecureBootIsTheByteAfterTheAttributes) {
    struct Case {
        std::string bytes;
        SecureBoot state;
    };
    // The s suffix keeps the zero bytes, where a plain literal would end at the first. The size
    // must be exactly five: four bytes lack the value, and six are refused although the fifth is
    // 1.
    for (const Case& c :
         {Case{"\x06\0\0\0\x01"s, SecureBoot::On}, Case{"\x06\0\0\0\0"s, SecureBoot::Off},
          Case{"\x06\0\0\0\x02"s, SecureBoot::Unknown}, Case{"\x06\0\0\0"s, SecureBoot::Unknown},
          Case{"\x06\0\0\0\x01\x01"s, SecureBoot::Unknown}, Case{""s, SecureBoot::Unknown}}) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(ParseSecureBootVariable(c.bytes), c.state);
    }
}

TEST(KernelFiles, StatusMaskIsReadFromItsOwnFieldOnly) {
    const std::string status =
        "Name:\tx\nCapInh:\t0000000000000000\nCapPrm:\t0000000000000001\n"
        "CapEff:\t0000000000020000\nCapBnd:\t000001ffffffffff\nCapAmb:\t0000000000000000\n";
    struct Case {
        const char* field;
        std::optional<std::uint64_t> mask;
    };
    // Cap begins several field names but is none itself, so a match has to take in the whole name.
    // The fields hold different masks, which shows up a value taken from a neighbouring line.
    for (const Case& c : {Case{"CapEff", 0x20000}, Case{"CapBnd", 0x1ffffffffff}, Case{"CapPrm", 1},
                          Case{"Cap", std::nullopt}, Case{"NoSuch", std::nullopt}}) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(ParseStatusMask(status, c.field), c.mask);
    }
    EXPECT_EQ(ParseStatusMask("CapEff:\tnothex\n", "CapEff"), std::nullopt);
    // The last line counts even without a newline at its end.
    EXPECT_EQ(ParseStatusMask("CapEff:\t0000000000000003", "CapEff"), 3u);
}

TEST(KernelFiles, LockdownArgumentComesFromItsOwnWord) {
    struct Case {
        const char* command_line;
        const char* argument;
    };
    // The argument ends before the newline, and xlockdown= must not match although it contains the
    // name that is looked for.
    for (const Case& c : {Case{"BOOT_IMAGE=/vmlinuz root=/dev/sda1 ro quiet\n", ""},
                          Case{"root=/dev/sda1 lockdown=integrity quiet\n", "integrity"},
                          Case{"lockdown=confidentiality\n", "confidentiality"},
                          Case{"xlockdown=integrity\n", ""}, Case{"", ""}}) {
        SCOPED_TRACE(c.command_line);
        EXPECT_EQ(ParseLockdownArgument(c.command_line), c.argument);
    }
}

TEST(KernelFiles, OnlyTheMapOfEveryIdToItselfIsTheIdentity) {
    struct Case {
        const char* map;
        bool identity;
    };
    // The columns are the first id inside, the first id outside and the count. 4294967295 is 2^32
    // - 1, which covers each id but the reserved last one; one less is no longer the identity, and
    // neither is a full line followed by a second.
    for (const Case& c :
         {Case{"         0          0 4294967295\n", true}, Case{"0 0 4294967295", true},
          Case{"         0       1000          1\n", false}, Case{"0 0 4294967294\n", false},
          Case{"0 0 1\n", false}, Case{"0 0 4294967295\n1 1 1\n", false}, Case{"", false}}) {
        SCOPED_TRACE(c.map);
        EXPECT_EQ(IsIdentityUidMap(c.map), c.identity);
    }
}
