#include "port_rights.hpp"

#include <cerrno>
#include <linux/capability.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "failure.hpp"

// The kernel lets a process open /dev/port only while CAP_SYS_RAWIO is in its
// effective set, and then it reaches every I/O port of the PC. So the
// capability stays in the permitted set alone, out of effect, and is made
// effective for the open and nothing else: a path, a link or a file that the
// caller names is then reached with the caller's rights only, and a result
// file that leads to /dev/port is refused as it would be to the caller.
// Capabilities go through the raw system calls: libcap would cost every run
// a library to load.

namespace esao3 {
namespace {

bool started_with_raised_rights = false;
bool keeps_rawio = false;
// A setgid copy may rely on its group for the device's mode: that group is
// kept as the saved group and taken up around the open only.
gid_t caller_group = 0;
gid_t kept_group = 0;
bool keeps_group = false;

constexpr unsigned RawioWord = CAP_TO_INDEX(CAP_SYS_RAWIO);
constexpr unsigned RawioMask = CAP_TO_MASK(CAP_SYS_RAWIO);

void SetCapabilities(bool rawio_permitted, bool rawio_effective) {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    if (rawio_permitted) sets[RawioWord].permitted = RawioMask;
    if (rawio_effective) sets[RawioWord].effective = RawioMask;
    if (syscall(SYS_capset, &header, sets) != 0) RaiseInOutError(errno);
}

bool RawioPermitted() {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, sets) != 0) RaiseInOutError(errno);
    return (sets[RawioWord].permitted & RawioMask) != 0;
}

void SetEffectiveGroup(gid_t group) {
    if (setresgid(static_cast<gid_t>(-1), group, static_cast<gid_t>(-1)) != 0) RaiseInOutError(errno);
}

}  // namespace

void KeepOnlyPortDeviceRights() {
    // The kernel marks every run that gained rights at its start.
    if (getauxval(AT_SECURE) == 0) return;
    started_with_raised_rights = true;

    caller_group = getgid();
    if (getegid() != caller_group) {
        kept_group = getegid();
        keeps_group = true;
        if (setresgid(caller_group, caller_group, kept_group) != 0) RaiseInOutError(errno);
    }
    // Setuid root: every user id becomes the caller's, the saved one too, so
    // that root cannot be taken up again; the capabilities survive the change
    // only with keep-caps, and are cut down to CAP_SYS_RAWIO right after.
    const uid_t caller = getuid();
    if (geteuid() != caller) {
        if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) RaiseInOutError(errno);
        if (setresuid(caller, caller, caller) != 0) RaiseInOutError(errno);
    }
    keeps_rawio = RawioPermitted();
    SetCapabilities(keeps_rawio, false);
}

void RaisePortDeviceRights() {
    if (!started_with_raised_rights) return;
    if (keeps_rawio) SetCapabilities(true, true);
    if (keeps_group) SetEffectiveGroup(kept_group);
}

void LowerPortDeviceRights() {
    if (!started_with_raised_rights) return;
    if (keeps_group) SetEffectiveGroup(caller_group);
    if (keeps_rawio) SetCapabilities(true, false);
}

void GiveUpRaisedRightsForGood() {
    if (!started_with_raised_rights) return;
    if (keeps_group && setresgid(caller_group, caller_group, caller_group) != 0) RaiseInOutError(errno);
    SetCapabilities(false, false);
    started_with_raised_rights = keeps_rawio = keeps_group = false;
}

}  // namespace esao3
