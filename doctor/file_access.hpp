#pragma once

#include <sys/types.h>

#include <vector>

#include "system_state.hpp"

namespace doctor {

// Whom the kernel checks a file's mode against.
struct Identity {
    uid_t user = 0;
    std::vector<gid_t> groups;
    bool overrides_file_modes = false;  // CAP_DAC_OVERRIDE
};

inline constexpr mode_t ReadPermission = 4;
inline constexpr mode_t WritePermission = 2;
inline constexpr mode_t ExecutePermission = 1;

// wanted: a combination of the permissions above.
bool ModeGrants(const FileStatus& file, const Identity& who, mode_t wanted);

bool InGroups(const std::vector<gid_t>& groups, gid_t group);

Identity UserIdentity(const UserState& user);
bool HasRawIo(const UserState& user);

}  // namespace doctor
