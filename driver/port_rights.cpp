#include "port_rights.hpp"

#include <cerrno>
#include <cstdint>
#include <linux/capability.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "failure.hpp"

// The kernel lets a process open /dev/port only while CAP_SYS_RAWIO is in its
// effective set, and then it reaches every I/O port of the PC. So the
// capabilities kept stay in the permitted set alone, out of effect, and are
// made effective for the open and nothing else: a path, a link or a file that
// the caller names is then reached with the caller's rights only, and a result
// file that leads to /dev/port is refused as it would be to the caller.
// Capabilities go through the raw system calls: libcap would cost every run
// a library to load.

namespace esao3 {
namespace {

bool started_with_raised_rights = false;
// Of the first word of the capability sets: the two kept are both in it.
std::uint32_t kept_capabilities = 0;
// A setgid copy may rely on its group for the device's mode: that group is
// kept as the saved group and taken up around the open only.
gid_t caller_group = 0;
gid_t kept_group = 0;
bool keeps_group = false;

static_assert(CAP_TO_INDEX(CAP_SYS_RAWIO) == 0 && CAP_TO_INDEX(CAP_DAC_OVERRIDE) == 0);
constexpr std::uint32_t RawIo = CAP_TO_MASK(CAP_SYS_RAWIO);
constexpr std::uint32_t FilePermission = CAP_TO_MASK(CAP_DAC_OVERRIDE);

void SetCapabilities(std::uint32_t permitted, std::uint32_t effective) {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    sets[0].permitted = permitted;
    sets[0].effective = effective;
    if (syscall(SYS_capset, &header, sets) != 0) RaiseInOutError(errno);
}

std::uint32_t PermittedCapabilities() {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, sets) != 0) RaiseInOutError(errno);
    return sets[0].permitted;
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
    // only with keep-caps. Of root's rights the run keeps the two that open
    // /dev/port: CAP_SYS_RAWIO, and root's file permission CAP_DAC_OVERRIDE,
    // so that the device's mode lets it in as it lets root in, Debian's
    // root:kmem 0640 as well as the package's udev rule. A file-capability
    // copy keeps CAP_SYS_RAWIO alone, whatever else its file grants: the
    // device's mode is then the caller's or the setgid group's to pass.
    std::uint32_t needed = RawIo;
    const uid_t caller = getuid();
    if (geteuid() != caller) {
        if (geteuid() == 0) needed |= FilePermission;
        if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) RaiseInOutError(errno);
        if (setresuid(caller, caller, caller) != 0) RaiseInOutError(errno);
    }
    kept_capabilities = PermittedCapabilities() & needed;
    SetCapabilities(kept_capabilities, 0);
}

void RaisePortDeviceRights() {
    if (!started_with_raised_rights) return;
    if (kept_capabilities != 0) SetCapabilities(kept_capabilities, kept_capabilities);
    if (keeps_group) SetEffectiveGroup(kept_group);
}

void LowerPortDeviceRights() {
    if (!started_with_raised_rights) return;
    if (keeps_group) SetEffectiveGroup(caller_group);
    if (kept_capabilities != 0) SetCapabilities(kept_capabilities, 0);
}

void GiveUpRaisedRightsForGood() {
    if (!started_with_raised_rights) return;
    if (keeps_group && setresgid(caller_group, caller_group, caller_group) != 0) RaiseInOutError(errno);
    SetCapabilities(0, 0);
    started_with_raised_rights = keeps_group = false;
    kept_capabilities = 0;
}

}  // namespace esao3
