/*
 * Checks how a file's mode, a caller's groups and a capability mask decide access. The first test
 * hands ModeGrants a file, an identity and the wanted bits; the second builds a UserState from a
 * uid and an optional mask and looks at what UserIdentity and HasRawIo derive from it. Everything
 * is made in memory, so no real file or account matters.
 */
#include "file_access.hpp"

#include <gtest/gtest.h>

using namespace doctor;

namespace {

constexpr uid_t Root = 0, Alice = 1000;
constexpr gid_t Esao3 = 130, Users = 100;
constexpr mode_t ReadWrite = ReadPermission | WritePermission;

}  // namespace

// The kernel looks at one class only: owner, else group, else others.
TEST(FileAccess, ModeGrantsByTheOneClassThatApplies) {
    struct Case {
        const char* name;
        FileStatus file;
        Identity who;
        mode_t wanted;
        bool granted;
    };
    // These two differ only in Esao3, so two rows with the same file and mode show the effect of
    // the group alone.
    const Identity member{Alice, {Users, Esao3}, false}, outsider{Alice, {Users}, false};
    // Overriding lifts the read and write bits, but running still needs an x bit in some class:
    // 0700 has the owner's, while 0644 has none and refuses even root.
    const Identity overriding{Alice, {Users}, true}, root{Root, {Root}, true};
    constexpr mode_t R = ReadPermission, X = ExecutePermission;
    // clang-format off
    const Case cases[] = {
        {"member of the group",     {Root, Esao3, 0660},  member,     ReadWrite, true},
        {"not a member",            {Root, Esao3, 0660},  outsider,   ReadWrite, false},
        {"group may only read",     {Root, Esao3, 0640},  member,     ReadWrite, false},
        {"group reads",             {Root, Esao3, 0640},  member,     R,         true},
        {"others may",              {Root, Esao3, 0666},  outsider,   ReadWrite, true},
        {"owner class denies",      {Alice, Esao3, 0066}, member,     ReadWrite, false},
        {"group class denies",      {Root, Esao3, 0606},  member,     ReadWrite, false},
        {"mode overridden",         {Root, Esao3, 0600},  overriding, ReadWrite, true},
        {"group runs",              {Root, Esao3, 0750},  member,     X,         true},
        {"not in the group to run", {Root, Esao3, 0750},  outsider,   X,         false},
        {"overridden, one x bit",   {Root, Esao3, 0700},  overriding, X,         true},
        {"overridden, no x bit",    {Root, Esao3, 0644},  root,       X,         false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ModeGrants(c.file, c.who, c.wanted), c.granted);
    }
}

TEST(FileAccess, UserIdentityTakesTheOverrideFromTheEffectiveCapabilities) {
    struct Case {
        uid_t uid;
        std::optional<std::uint64_t> effective;
        bool overrides, raw_io;
    };
    // A mask that is present decides alone: root with mask 0 gets neither right. Without a mask
    // the uid decides, both rights for 0 and none for 1000. Alice with just the RawIoCapability
    // bit shows that the two rights come from separate bits.
    for (const Case& c :
         {Case{Alice, 0, false, false}, Case{Root, 0x1ffffffffff, true, true},
          Case{Root, 0, false, false}, Case{Alice, 1u << RawIoCapability, false, true},
          Case{Root, std::nullopt, true, true}, Case{Alice, std::nullopt, false, false}}) {
        SCOPED_TRACE(c.uid);
        const UserState user{c.uid, "someone", {Users}, {Users}, c.effective, std::nullopt};
        EXPECT_EQ(UserIdentity(user).overrides_file_modes, c.overrides);
        EXPECT_EQ(HasRawIo(user), c.raw_io);
    }
}
