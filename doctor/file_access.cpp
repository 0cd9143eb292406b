#include "file_access.hpp"

#include <algorithm>

namespace doctor {

bool ModeGrants(const FileStatus& file, const Identity& who, mode_t wanted) {
    // Overriding the mode still takes one execute bit to run a file.
    if (who.overrides_file_modes)
        return (wanted & ExecutePermission) == 0 || (file.mode & 0111) != 0;
    mode_t granted = file.mode & 07;
    if (who.user == file.owner)
        granted = (file.mode >> 6) & 07;
    else if (InGroups(who.groups, file.group))
        granted = (file.mode >> 3) & 07;
    return (granted & wanted) == wanted;
}

bool InGroups(const std::vector<gid_t>& groups, gid_t group) {
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// Without the status file, root is taken to hold every capability, as it does by default.
Identity UserIdentity(const UserState& user) {
    const bool overrides = user.effective_capabilities
                               ? HasCapability(*user.effective_capabilities, DacOverrideCapability)
                               : user.uid == 0;
    return {user.uid, user.session_groups, overrides};
}

bool HasRawIo(const UserState& user) {
    return user.effective_capabilities
               ? HasCapability(*user.effective_capabilities, RawIoCapability)
               : user.uid == 0;
}

}  // namespace doctor
