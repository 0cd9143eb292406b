#include "checks.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "file_access.hpp"
#include "run_prediction.hpp"
#include "shell_quote.hpp"

namespace doctor {
namespace {

using Findings = std::vector<Finding>;

constexpr std::uint16_t CountMask = 0x3FF;

enum class UserNamespaceStanding { Initial, Nested, Unknown };

// Facts that several checks weigh their findings by.
struct Context {
    const SystemState& state;
    UserNamespaceStanding user_namespace;
    bool opened;                // the doctor itself opened the port device
    bool mode_allows_user;      // the device's mode lets the user read and write it
    bool mode_refuses_user;     // and it is what refused the doctor
    bool programs_run_as_root;  // every program found is setuid root, so the mode does not matter
    bool programs_add_rights;   // some program found gets more than the user's own rights
    bool run_would_work;
};

void Add(Findings& findings, Cause cause, Severity severity, std::string text,
         std::vector<std::string> fix = {}) {
    findings.push_back({cause, severity, std::move(text), std::move(fix)});
}

std::string Formatted(const char* format, unsigned long long value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Octal(mode_t mode) { return Formatted("%04llo", mode & 07777); }

std::string Symbolic(mode_t mode) {
    std::string text = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit)
        if ((mode & (0400 >> bit)) == 0) text[bit] = '-';
    if (mode & S_ISUID) text[2] = text[2] == 'x' ? 's' : 'S';
    if (mode & S_ISGID) text[5] = text[5] == 'x' ? 's' : 'S';
    return text;
}

std::string ModeText(const FileStatus& file) {
    return "owner " + file.owner_name + ", group " + file.group_name + ", mode " +
           Octal(file.mode) + " (" + Symbolic(file.mode) + ")";
}

std::string Mask(const std::optional<std::uint64_t>& mask) {
    return mask ? Formatted("%016llx", *mask) : "unknown";
}

std::string ErrorText(int code) {
    if (code == ReadWithoutByte) return "no byte came back";
    return "\"" + std::string(std::strerror(code)) + "\" (error " + std::to_string(code) + ")";
}

std::string Reported(int code) { return "\"" + ReportedMessage(code) + "\""; }

// Either reading may be missing where the other shows another namespace already.
UserNamespaceStanding StandingOf(const UserNamespace& user_namespace) {
    const auto& map = user_namespace.uid_map;
    const auto& inode = user_namespace.inode;
    if ((map && !IsIdentityUidMap(*map)) || (inode && *inode != InitialUserNamespaceInode))
        return UserNamespaceStanding::Nested;
    return map && inode ? UserNamespaceStanding::Initial : UserNamespaceStanding::Unknown;
}

// The uid map's lines, as one: "0 1000 1; 1 100000 65536".
std::string OneLine(std::string_view map) {
    std::string line;
    bool space = false;
    for (const char character : map) {
        if (character == ' ' || character == '\t' || character == '\n') {
            space = space || !line.empty();
            if (character == '\n' && !line.empty() && line.back() != ';') line += ';';
            continue;
        }
        if (space) line += ' ';
        space = false;
        line += character;
    }
    if (line.ends_with(';')) line.pop_back();
    return line;
}

const std::vector<std::string> OutsideTheNamespace = {
    "Run the doctor in a login on the PC itself, outside unshare, a container or a",
    "sandbox: there it gives the commands."};

// Inside another user namespace, owners, groups and users show through its map, if at all: a
// command that grants rights could name what someone else holds on the PC.
std::vector<std::string> Granting(const Context& context, std::vector<std::string> fix) {
    return context.user_namespace == UserNamespaceStanding::Initial ? fix : OutsideTheNamespace;
}

std::vector<std::string> UdevRuleFix(const Context& context) {
    return Granting(
        context,
        {"Give it to the group esao3 with mode 0660, through a udev rule:",
         "echo 'SUBSYSTEM==\"mem\", KERNEL==\"port\", GROUP=\"esao3\", MODE=\"0660\"' | "
         "sudo tee /etc/udev/rules.d/60-esao3.rules",
         "sudo udevadm control --reload-rules",
         "sudo udevadm trigger --action=change --subsystem-match=mem --sysname-match=port"});
}

std::vector<std::string> AddUserFix(const Context& context, const std::string& user,
                                    const std::string& group) {
    return Granting(context,
                    {"sudo adduser " + ShellQuoted(user) + " " + ShellQuoted(group),
                     "then log out and log in again: a session keeps the groups it began with."});
}

bool OnlyRootMayWrite(const FileStatus& file) {
    return file.owner == 0 && (file.mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Who besides root may change the file or directory, as a clause about it.
std::string OtherWriter(const FileStatus& file, const std::string& subject,
                        const std::string& object) {
    if (file.owner != 0) return subject + " belongs to " + file.owner_name + ", not root";
    if (file.mode & S_IWOTH) return "every user may write " + object;
    return "the group " + file.group_name + " may write " + object;
}

// Why others than root may replace the program; nothing when none may. A sticky directory such
// as /tmp counts: it keeps files from being replaced, not from being put there under a name that
// root then trusts.
std::optional<std::string> WhyNotVouchedFor(const ProgramState& program) {
    if (program.resolved_path.empty())
        return "that path cannot be followed to the file and the directories that hold it";
    std::string reason;
    if (!OnlyRootMayWrite(program.file)) {
        reason = OtherWriter(program.file, "it", "it");
    } else {
        const auto directory =
            std::find_if(program.directories.begin(), program.directories.end(),
                         [](const DirectoryState& d) { return !OnlyRootMayWrite(d.status); });
        if (directory == program.directories.end()) return std::nullopt;
        reason = OtherWriter(directory->status, "the directory " + directory->path,
                             "in the directory " + directory->path);
    }
    return reason + ", so raised rights would go to whoever can replace it";
}

// Raising the rights of a program that others may replace would hand them to whatever they put
// there: such a program gets advice, but no command.
std::vector<std::string> RaisingRights(const Context& context, const ProgramState& program,
                                       std::vector<std::string> fix) {
    if (!WhyNotVouchedFor(program)) return Granting(context, std::move(fix));
    return {"Install the programs as root, where only root may write (the esao3 package puts",
            "them in /usr/bin), and run those."};
}

// Fixes name the file itself, which only root can change, rather than the path that led to it.
std::string SetcapCommand(const ProgramState& program) {
    return "sudo setcap cap_sys_rawio+ep " + ShellQuoted(program.resolved_path);
}

std::vector<std::string> SetcapFix(const Context& context, const ProgramState& program) {
    return RaisingRights(context, program,
                         {SetcapCommand(program), "(setcap is in the package libcap2-bin)"});
}

// The installation for the group esao3 with the capability, which chown would clear if it came
// later.
std::vector<std::string> InstallFix(const Context& context, const ProgramState& program) {
    const std::string path = ShellQuoted(program.resolved_path);
    return RaisingRights(
        context, program,
        {"sudo chown root:esao3 " + path, "sudo chmod 0750 " + path, SetcapCommand(program),
         "(setcap last, as chown clears file capabilities; it is in the package libcap2-bin)"});
}

std::vector<std::string> SecureBootFix() {
    return {"Turn Secure Boot off in the PC's firmware set-up;",
            "or leave it on in the firmware and have shim stop validating what it starts:",
            "sudo mokutil --disable-validation",
            "then restart the PC and confirm the change when asked."};
}

std::vector<std::string> LockdownFix(const SystemState& state) {
    if (!state.lockdown_argument.empty())
        return {"The kernel command line asks for it (lockdown=" + state.lockdown_argument +
                    "): remove that from GRUB_CMDLINE_LINUX in /etc/default/grub,",
                "sudo update-grub", "then restart the PC."};
    if (state.secure_boot == SecureBoot::On) return SecureBootFix();
    return {"This kernel locks itself down (it was built so): start the PC with one that does not,",
            "such as Debian's own (package linux-image-686 or linux-image-amd64)."};
}

// Outside the PC's own user namespace, an ID means what the namespace's map makes of it, and
// capabilities count only inside: the kernel opens /dev/port for CAP_SYS_RAWIO held in the PC's
// own namespace. The map alone does not tell: one can map every ID to itself.
void CheckUser(const Context& context, Findings& findings) {
    const UserNamespace& user_namespace = context.state.user_namespace;
    switch (context.user_namespace) {
        case UserNamespaceStanding::Nested:
            Add(findings, Cause::NestedUserNamespace, Severity::Problem,
                "The doctor runs in a user namespace of its own, not the PC's (" +
                    (user_namespace.uid_map && !IsIdentityUidMap(*user_namespace.uid_map)
                         ? "uid map \"" + OneLine(*user_namespace.uid_map) +
                               "\": the owners and users it sees are translated"
                         : "capabilities count only inside it") +
                    "): no run from here can open /dev/port, and the doctor gives no fix that "
                    "grants rights.",
                OutsideTheNamespace);
            return;
        case UserNamespaceStanding::Unknown:
            Add(findings, Cause::UserNamespaceUnknown, Severity::Warning,
                "The doctor cannot tell whether it runs in the PC's own user namespace (it cannot "
                "read /proc/self/uid_map and /proc/self/ns/user from the kernel's /proc), so it "
                "gives no fix that grants rights.",
                OutsideTheNamespace);
            return;
        case UserNamespaceStanding::Initial:
            break;
    }
    if (context.state.user.uid != 0) return;
    Add(findings, Cause::RunningAsRoot, Severity::Info,
        "You run the doctor as root, who may open the port device wherever the kernel allows "
        "it at all; that says nothing about the pupils' accounts. Run it again as one of them.");
}

void CheckPortDevice(const Context& context, Findings& findings) {
    const SystemState& state = context.state;
    const std::string& path = state.port_device_path;
    if (!state.port_device) {
        if (state.kernel_has_port_device)
            Add(findings, Cause::PortDeviceNodeMissing, Severity::Problem,
                "The kernel provides the port device, but " + path +
                    " is missing: brenval and brenvalfile end with " + Reported(ENOENT) + ".",
                Granting(context,
                         {"sudo mknod -m 0660 /dev/port c 1 4", "sudo chgrp esao3 /dev/port",
                          "(restarting the PC also lets udev create it)"}));
        else
            Add(findings, Cause::KernelLacksPortDevice, Severity::Problem,
                "This kernel has no port device: " + path +
                    " is missing, and so is /sys/class/mem/port. It was built without "
                    "CONFIG_DEVPORT, and brenval and brenvalfile end with " +
                    Reported(ENOENT) + ".",
                {"Start the PC with a kernel built with CONFIG_DEVPORT=y, such as Debian's own",
                 "(package linux-image-686 or linux-image-amd64)."});
        return;
    }
    const FileStatus& device = *state.port_device;
    Add(findings, Cause::PortDevicePresent, Severity::Fine, "The kernel provides " + path + ".");
    Add(findings, Cause::DeviceOwnership, Severity::Info, path + ": " + ModeText(device) + ".");
    if ((device.mode & 06) == 06)
        Add(findings, Cause::DeviceOpenToEveryone, Severity::Warning,
            "Every user of this PC may read and write " + path +
                ", and so reach every I/O port of the PC, not only the card's.",
            UdevRuleFix(context));
}

void CheckOpen(const Context& context, Findings& findings) {
    const SystemState& state = context.state;
    const std::string& path = state.port_device_path;
    const int error = state.probe.open_error;
    if (context.opened) {
        Add(findings, Cause::PortDeviceOpened, Severity::Fine,
            "The doctor opened " + path +
                " for reading and writing, as brenval and brenvalfile do.");
        return;
    }
    if (error == ENOENT && !state.port_device) return;  // the missing device is told already

    std::string text = "Opening " + path + " for reading and writing fails here with " +
                       ErrorText(error) + "; brenval and brenvalfile report that as " +
                       Reported(error) + ".";
    if (context.programs_add_rights)
        text +=
            " The doctor has only your own rights; what the programs add to them follows below.";
    Add(findings, Cause::PortDeviceOpenRefused,
        context.programs_add_rights ? Severity::Info : Severity::Problem, std::move(text));

    // Inside another user namespace, the line on it says why.
    if (context.user_namespace == UserNamespaceStanding::Nested) return;
    const UserState& user = state.user;
    if (error == EPERM && !LockedDown(state.lockdown)) {
        if (!HasRawIo(user))
            Add(findings, Cause::ProcessLacksRawIo, Severity::Info,
                "The kernel opens the port device only for processes that hold the capability "
                "CAP_SYS_RAWIO, which this one lacks (CapEff " +
                    Mask(user.effective_capabilities) +
                    "), like every process of an ordinary user. brenval and brenvalfile get it "
                    "from a file capability or the setuid bit.");
        else
            Add(findings, Cause::OpenRefusedDespiteRawIo, Severity::Problem,
                "This process holds CAP_SYS_RAWIO (CapEff " + Mask(user.effective_capabilities) +
                    "), yet the kernel refuses: " +
                    (state.lockdown == Lockdown::None
                         ? "not kernel lockdown, which is off, so a security module such as "
                           "AppArmor or SELinux."
                         : "kernel lockdown, whose state the doctor cannot read, or a security "
                           "module such as AppArmor or SELinux."),
                {"sudo dmesg | grep -i -e lockdown -e denied    (shows which)"});
    }
    if (error == EACCES && state.port_device && context.mode_allows_user)
        Add(findings, Cause::OpenRefusedDespiteMode, Severity::Problem,
            "The mode of " + path +
                " lets you read and write it, yet the open is refused: an access control list or "
                "a security module (AppArmor, SELinux) stands in the way.",
            {"getfacl /dev/port", "sudo dmesg | grep -i denied"});
}

void CheckDeviceMode(const Context& context, Findings& findings) {
    const SystemState& state = context.state;
    const std::string& path = state.port_device_path;
    if (context.mode_allows_user)
        Add(findings, Cause::DeviceModeAllowsUser, Severity::Fine,
            "The mode of " + path + " lets you (" + state.user.name + ") read and write it.");
    if (!context.mode_refuses_user) return;
    const Severity severity = context.programs_run_as_root ? Severity::Info : Severity::Problem;
    Add(findings, Cause::DeviceModeDeniesUser, severity,
        "The mode of " + path + " does not let you (" + state.user.name + ") read and write it" +
            (context.programs_run_as_root
                 ? ", which does not stop the programs: setuid root, they open it with root's "
                   "file permission."
                 : ": a run ends with " + Reported(EACCES) + "."));
}

// After the group itself, since the udev rule names it.
void CheckDeviceGroup(const Context& context, Findings& findings) {
    const SystemState& state = context.state;
    if (!context.mode_refuses_user) return;
    const FileStatus& device = *state.port_device;
    const std::string& path = state.port_device_path;
    const Severity severity = context.programs_run_as_root ? Severity::Info : Severity::Problem;
    if (device.group_name != RecommendedGroup)
        Add(findings, Cause::DeviceNotGivenToEsao3, severity,
            path + " belongs to the group " + device.group_name +
                (device.group_name == "kmem"
                     ? ", as Debian sets it up. Adding pupils to kmem is no way out: they could "
                       "then read the PC's memory through /dev/mem as well."
                     : ".") +
                (context.programs_run_as_root
                     ? " Programs installed setuid root need nothing more; with the file "
                       "capability they would need the group esao3 to have it, with mode 0660."
                     : " The group esao3 should have it, with mode 0660."),
            UdevRuleFix(context));
    else if ((device.mode & 060) != 060)
        Add(findings, Cause::DeviceGroupLacksReadWrite, severity,
            path + " belongs to the group esao3, but its mode " + Octal(device.mode) +
                " does not let that group both read and write it.",
            UdevRuleFix(context));
}

void CheckGroupMembership(const Context& context, Findings& findings) {
    const SystemState& state = context.state;
    const UserState& user = state.user;
    if (user.uid == 0) return;
    const bool needed = context.mode_refuses_user && !context.programs_run_as_root;
    const Severity missing = needed ? Severity::Problem : Severity::Info;
    const std::string group(RecommendedGroup);
    if (!state.esao3_group) {
        std::vector<std::string> fix = {"sudo addgroup --system esao3"};
        for (std::string& step : AddUserFix(context, user.name, group))
            fix.push_back(std::move(step));
        Add(findings, Cause::Esao3GroupMissing, missing,
            "There is no group esao3, the group meant to use the card, so you are not in it.",
            std::move(fix));
    } else if (InGroups(user.session_groups, *state.esao3_group)) {
        Add(findings, Cause::UserInGroup, Severity::Fine,
            "You (" + user.name + ") are in the group esao3.");
    } else if (InGroups(user.account_groups, *state.esao3_group)) {
        Add(findings, Cause::UserNeedsNewLogin, missing,
            "You (" + user.name +
                ") were added to the group esao3, but this session began before that and does "
                "not have it yet.",
            {"Log out and log in again (or restart the PC)."});
    } else {
        Add(findings, Cause::UserNotInGroup, missing,
            "You (" + user.name + ") are not in the group esao3.",
            AddUserFix(context, user.name, group));
    }
}

void CheckKernelSecurity(const Context& context, Findings& findings) {
    const SystemState& state = context.state;
    switch (state.lockdown) {
        case Lockdown::None:
            Add(findings, Cause::LockdownOff, Severity::Fine, "The kernel is not locked down.");
            break;
        case Lockdown::Integrity:
        case Lockdown::Confidentiality:
            Add(findings, Cause::KernelLockdown, Severity::Problem,
                std::string("The kernel is locked down (") +
                    (state.lockdown == Lockdown::Integrity ? "integrity" : "confidentiality") +
                    "): it refuses the port device to every process, root included, and a run "
                    "ends with " +
                    Reported(EPERM) + ".",
                LockdownFix(state));
            break;
        case Lockdown::Unknown:
            Add(findings, Cause::LockdownUnknown, Severity::Info,
                "The doctor cannot tell whether the kernel is locked down: it cannot read "
                "/sys/kernel/security/lockdown (a kernel without lockdown, or securityfs not "
                "mounted).");
            break;
    }
    switch (state.secure_boot) {
        case SecureBoot::On:
            if (state.lockdown == Lockdown::Unknown)
                Add(findings, Cause::SecureBootOn, Severity::Warning,
                    "Secure Boot is on: Debian's kernels then lock down and refuse the port "
                    "device even to root, and a run ends with " +
                        Reported(EPERM) + ".",
                    SecureBootFix());
            else
                Add(findings, Cause::SecureBootOn, Severity::Info,
                    LockedDown(state.lockdown)
                        ? "Secure Boot is on, which is what makes Debian's kernels lock down."
                        : "Secure Boot is on, but this kernel does not lock down for it.");
            break;
        case SecureBoot::Off:
            Add(findings, Cause::SecureBootOff, Severity::Fine, "Secure Boot is off.");
            break;
        case SecureBoot::NotUefi:
            Add(findings, Cause::SecureBootOff, Severity::Fine,
                "The PC started without UEFI, so without Secure Boot.");
            break;
        case SecureBoot::Unknown:
            Add(findings, Cause::SecureBootUnknown, Severity::Info,
                "The doctor cannot read whether Secure Boot is on (efivars not mounted?).",
                {"mokutil --sb-state    (tells it)"});
            break;
    }
}

std::string Rights(const ProgramState& program) {
    if (program.capability) return "file capabilities, but not cap_sys_rawio";
    if (program.file.mode & S_ISUID)
        return "the setuid bit for the user " + program.file.owner_name +
               ", not root, and no file capability cap_sys_rawio";
    return "neither the file capability cap_sys_rawio nor the setuid bit";
}

// Returns whether the program would have raw port access but for the session's bounding set.
bool CheckProgramRights(const Context& context, const ProgramState& program, Findings& findings) {
    const SystemState& state = context.state;
    const std::string& path = program.path;
    const bool setuid_root = (program.file.mode & S_ISUID) != 0 && program.file.owner == 0;
    const std::optional<FileCapability>& capability = program.capability;
    const bool raw_io = capability && HasCapability(capability->permitted, RawIoCapability);
    const bool grants = setuid_root || (raw_io && capability->namespace_root == 0);
    // Rights that whoever starts the program holds already are not what it lacks.
    const bool lacking = !context.opened && !HasRawIo(state.user);
    const Severity missing = lacking ? Severity::Problem : Severity::Info;

    if (grants && program.on_nosuid_mount)
        Add(findings, Cause::ProgramRightsIgnoredOnNosuidMount, missing,
            path +
                " lies on a file system mounted nosuid, where the kernel ignores setuid bits "
                "and file capabilities.",
            {"Install it on one mounted without nosuid, such as /usr/local/bin."});
    else if (setuid_root)
        Add(findings, Cause::ProgramRunsAsRoot, Severity::Fine,
            path + " is setuid root: a run gives up root at its start and keeps CAP_SYS_RAWIO "
                   "and root's file permission CAP_DAC_OVERRIDE alone, in effect only while it "
                   "opens /dev/port, whatever the device's mode.");
    else if (grants)
        Add(findings, Cause::ProgramHasRawIo, Severity::Fine,
            path + " has the file capability cap_sys_rawio" +
                (capability->effective ? "+ep." : "+p, which a run makes effective itself around "
                                                  "each open of /dev/port."));
    else if (program.capability_malformed)
        Add(findings, Cause::ProgramCapabilityMalformed, missing,
            path + " has a security.capability attribute that the kernel does not accept.",
            SetcapFix(context, program));
    else if (raw_io)
        Add(findings, Cause::ProgramCapabilityNamespaced, missing,
            path + " has cap_sys_rawio as set inside a user namespace (whose root is user " +
                std::to_string(capability->namespace_root) + " outside it); it counts only there.",
            RaisingRights(context, program,
                          {"Set it again from the PC itself, not from a container:",
                           SetcapCommand(program)}));
    else
        Add(findings, Cause::ProgramWithoutRawIo, missing,
            path + " has " + Rights(program) + ", so it runs with your own rights.",
            InstallFix(context, program));
    return grants && !program.on_nosuid_mount &&
           GrantedRights(state, program) == ProgramRights::Own;
}

void CheckExecution(const Context& context, const ProgramState& program, Findings& findings) {
    const UserState& user = context.state.user;
    if (ModeGrants(program.file, UserIdentity(user), ExecutePermission)) return;
    const FileStatus& file = program.file;
    const bool group_may_run = (file.mode & 010) != 0;
    std::vector<std::string> fix = InstallFix(context, program);
    if (group_may_run && file.group_name == RecommendedGroup)
        fix = InGroups(user.account_groups, file.group)
                  ? std::vector<std::string>{"Log out and log in again: this session began before "
                                             "you were added to the group esao3."}
                  : AddUserFix(context, user.name, file.group_name);
    Add(findings, Cause::ProgramNotExecutable, Severity::Problem,
        "You (" + user.name + ") may not run " + program.path + ": its mode " + Octal(file.mode) +
            (group_may_run ? " lets only its owner and the group " + file.group_name + " run it."
                           : " does not let you run it."),
        std::move(fix));
}

bool UsesSharedCLibrary(const ProgramState& program) {
    const auto& needed = program.linkage ? program.linkage->needed : std::vector<std::string>{};
    return std::find(needed.begin(), needed.end(), "libc.so.6") != needed.end();
}

bool HasCLibraryLinkedIn(const ProgramState& program) {
    return program.linkage && program.linkage->interpreter.empty() &&
           program.linkage->needed.empty();
}

// Whom a fix of the C library reaches: apt updates the shared one of the package libc6 for every
// program that loads it, but not a copy linked into a program.
void CheckCLibrary(const ProgramState& program, Findings& findings) {
    const std::optional<ElfLinkage>& linkage = program.linkage;
    if (UsesSharedCLibrary(program))
        Add(findings, Cause::ProgramUsesSharedCLibrary, Severity::Info,
            program.path + " uses the system's shared C library (libc.so.6, through " +
                linkage->interpreter +
                "): the updates of the package libc6 that apt installs reach it at its next run.");
    else if (HasCLibraryLinkedIn(program))
        Add(findings, Cause::ProgramHasCLibraryLinkedIn, Severity::Info,
            program.path +
                " has its C library linked into it: the updates of the package libc6 that apt "
                "installs do not reach it, only a new esao3 package built with them does.");
}

void CheckPrograms(const Context& context, Findings& findings) {
    const SystemState& state = context.state;
    if (state.programs.empty()) {
        std::string directories;
        for (const std::string& directory : state.program_directories)
            directories += (directories.empty() ? "" : ", ") + directory;
        Add(findings, Cause::ProgramsNotFound, Severity::Warning,
            "Neither brenval nor brenvalfile is in " +
                (directories.empty() ? "PATH" : directories) +
                ", so the doctor judges by your own rights alone.",
            {"Install the doctor beside them, where it looks first, or add their directory to "
             "PATH."});
        return;
    }
    bool bounding_set_blocks = false;
    for (const ProgramState& program : state.programs) {
        const bool led_elsewhere =
            !program.resolved_path.empty() && program.resolved_path != program.path;
        Add(findings, Cause::ProgramFound, Severity::Info,
            "Found " + program.path +
                (led_elsewhere ? ", which leads to " + program.resolved_path : "") + ": " +
                ModeText(program.file) + ".");
        // Raised rights that it holds already deserve more than a note.
        if (const auto reason = WhyNotVouchedFor(program))
            Add(findings, Cause::ProgramNotVouchedFor,
                GrantedRights(state, program) == ProgramRights::Own ? Severity::Info
                                                                    : Severity::Warning,
                "The doctor gives no fix that raises the rights of " + program.path + ": " +
                    *reason + ".");
        bounding_set_blocks |= CheckProgramRights(context, program, findings);
        CheckExecution(context, program, findings);
        CheckCLibrary(program, findings);
    }
    if (bounding_set_blocks)
        Add(findings, Cause::BoundingSetLacksRawIo,
            context.run_would_work ? Severity::Info : Severity::Problem,
            "This session cannot gain CAP_SYS_RAWIO at all: its bounding set lacks it (CapBnd " +
                Mask(state.user.bounding_capabilities) +
                "), so a setuid bit or file capability gives the programs nothing, as in most "
                "containers and sandboxes.",
            {"Run the programs on the PC itself, outside the container or sandbox."});
}

std::string ReleaseName(const DebianRelease& release) {
    if (release.version_id.empty()) return "Debian " + release.codename;
    return "Debian " + release.version_id +
           (release.codename.empty() ? "" : " (" + release.codename + ")");
}

bool Named(const DebianRelease& release) {
    return !release.version_id.empty() || !release.codename.empty();
}

// Testing has no version number until it is released under its codename.
bool SameRelease(const DebianRelease& one, const DebianRelease& other) {
    if (!one.codename.empty() && !other.codename.empty()) return one.codename == other.codename;
    return one.version_id == other.version_id;
}

std::optional<int> ReleaseNumber(const DebianRelease& release) {
    int number = 0;
    const std::string& text = release.version_id;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
    return number;
}

// Only numbered releases tell which is the older.
bool RunsAnOlderRelease(const SystemState& state) {
    const auto built = ReleaseNumber(state.built_release);
    const auto running = ReleaseNumber(state.running_release);
    return built && running && *running < *built;
}

// A package is made on the release it is for, with that release's libraries: a program linked to
// the shared C library needs one at least as new as that release's and does not start on an
// older one ("version `GLIBC_2.34' not found").
void CheckRelease(const Context& context, Findings& findings) {
    const SystemState& state = context.state;
    const DebianRelease& built = state.built_release;
    const DebianRelease& running = state.running_release;
    if (!Named(built)) {
        Add(findings, Cause::BuiltReleaseUnknown, Severity::Info,
            "This build was not made on a Debian release, so the doctor cannot tell whether its "
            "programs were made for the one this PC runs.");
        return;
    }
    const std::string made_for = "This build of esao3 was made for " + ReleaseName(built);
    if (!Named(running)) {
        Add(findings, Cause::RunningReleaseUnknown, Severity::Info,
            made_for + "; /etc/os-release does not say that this PC runs Debian.");
        return;
    }
    if (SameRelease(built, running)) {
        Add(findings, Cause::ReleaseMatches, Severity::Fine,
            made_for + ", the release this PC runs.");
        return;
    }
    const auto& programs = state.programs;
    const bool shared = std::any_of(programs.begin(), programs.end(), UsesSharedCLibrary);
    const bool linked_in = !programs.empty() &&
                           std::all_of(programs.begin(), programs.end(), HasCLibraryLinkedIn);
    const bool older = RunsAnOlderRelease(state);
    std::string text = made_for + ", but this PC runs " + ReleaseName(running) + ". ";
    if (shared && older)
        text += "Programs that use the shared C library need that of their own release or a newer "
                "one: here they do not start.";
    else if (shared)
        text += "Its programs use the shared C library, which a newer release keeps compatible, "
                "so they start, but the package was made for another release.";
    else if (linked_in)
        text += "Its programs carry their C library and start all the same, but the package was "
                "made for another release.";
    else
        text += "Its package was made for another release.";
    Add(findings, Cause::ReleaseDiffers, shared && older ? Severity::Problem : Severity::Warning,
        std::move(text),
        {"Install the esao3 package made for " + ReleaseName(running) + " in place of this one."});
}

void CheckBuild(const Context& context, Findings& findings) {
    CheckRelease(context, findings);
    const auto& port = context.state.digital_output_port;
    if (port)
        Add(findings, Cause::DigitalOutputPortBuilt, Severity::Info,
            "brenval and brenvalfile of this build drive the digital outputs (sb) through port " +
                Formatted("0x%04llX", *port) + ".");
    else
        Add(findings, Cause::DigitalOutputDisabled, Severity::Info,
            "brenval and brenvalfile of this build have no digital-output port: sb answers -777 "
            "and touches no port.",
            {"To drive the digital outputs, build again with the port of the card's "
             "digital-output register, for example:",
             "cmake -S . -B build -DDIGITAL_OUTPUT_PORT=0x308 && cmake --build build"});
}

std::string InputsOn(unsigned inputs) {
    std::string list;
    for (unsigned input = 0; input < 16; ++input)
        if (inputs & (1u << input)) list += (list.empty() ? "" : ", ") + std::to_string(input);
    return list.empty() ? "none on" : "on: " + list;
}

void CheckCard(const Context& context, Findings& findings) {
    const PortProbe& probe = context.state.probe;
    if (!context.opened) {
        Add(findings, Cause::CardNotProbed, Severity::Info,
            "As the doctor could not open " + context.state.port_device_path +
                " itself, it did not look for the card.");
        return;
    }
    if (!probe.registers) {
        Add(findings, Cause::CardReadFailed, Severity::Problem,
            "Reading port " + Formatted("0x%04llX", probe.failed_port) +
                " failed: " + ErrorText(probe.read_error) +
                "; a run that reads the card ends with " + Reported(probe.read_error) + ".",
            {"sudo dmesg | tail    (the kernel may tell why)"});
        return;
    }
    const CardRegisters& registers = *probe.registers;
    // Ports with nothing behind them read 0xFF where the bus floats high, 0x00 where it is pulled
    // low; a card reads either only when every input and the last conversion sit at that level.
    const std::uint8_t first = registers.digital_inputs_low;
    const bool empty_bus = (first == 0xFF || first == 0x00) && registers.digital_inputs_high == first &&
                           registers.count_low == first && registers.count_high == first;
    if (empty_bus) {
        const bool high = first == 0xFF;
        const std::string count = high ? "1023" : "0";
        const std::string input = high ? "1" : "0";
        Add(findings, Cause::NoCardAnswers, Severity::Warning,
            "No card seems to answer: ports 0x304, 0x314, 0x30C and 0x30D all read " +
                Formatted("0x%02llX", first) + ", as ports with nothing behind them do" +
                (high ? "" : " on a bus pulled low") + ". brenval would read " + count +
                " on every analog input and " + input + " on every digital input.",
            {"Switch the PC off and check that the ESAO3 card sits firmly in its ISA slot.",
             "(A card whose 16 digital inputs are all at " + input + " and whose last conversion gave " + count,
             "reads the same: if so, " + std::string(high ? "put an input at 0 V" : "set a digital input to 1") +
                 " and run the doctor again.)"});
        return;
    }
    const unsigned inputs = registers.digital_inputs_high << 8 | registers.digital_inputs_low;
    const unsigned count = (registers.count_high << 8 | registers.count_low) & CountMask;
    Add(findings, Cause::CardAnswers, Severity::Fine,
        "A card seems to answer: the digital inputs read " + Formatted("0x%04llX", inputs) + " (" +
            InputsOn(inputs) + ") and the analog data registers hold the count " +
            std::to_string(count) + ".");
}

bool Works(const RunPrediction& prediction) { return prediction.starts && prediction.error == 0; }

// A process of another user namespace holds its capabilities there only, and the kernel opens
// /dev/port for CAP_SYS_RAWIO in the PC's own: whatever a program's file grants, a run started
// there is refused.
// A program linked to the shared C library of a newer release than the PC's does not start: the
// loader refuses it (starts false, with no error number of the system's).
RunPrediction PredictedRun(const SystemState& state, const ProgramState& program) {
    RunPrediction prediction = PredictRun(state, program);
    if (prediction.starts && UsesSharedCLibrary(program) && RunsAnOlderRelease(state))
        return {false, 0};
    if (Works(prediction) && StandingOf(state.user_namespace) == UserNamespaceStanding::Nested)
        prediction.error = EPERM;
    return prediction;
}

void PredictRuns(const Context& context, Findings& findings) {
    for (const ProgramState& program : context.state.programs) {
        const RunPrediction prediction = PredictedRun(context.state, program);
        if (Works(prediction))
            Add(findings, Cause::ProgramRunWorks, Severity::Fine,
                "A run of " + program.path + " would reach the card's ports.");
        else if (!prediction.starts && prediction.error == 0)
            Add(findings, Cause::ProgramRunFails, Severity::Problem,
                "You could not start " + program.path + ": it needs the C library of " +
                    ReleaseName(context.state.built_release) +
                    " or a newer one, and the loader would say which symbol version it lacks.");
        else if (!prediction.starts)
            Add(findings, Cause::ProgramRunFails, Severity::Problem,
                "You could not start " + program.path + ": the system would say \"" +
                    std::strerror(prediction.error) + "\".");
        else
            Add(findings, Cause::ProgramRunFails, Severity::Problem,
                "A run of " + program.path + " would end with " + Reported(prediction.error) + ".");
    }
}

bool WineCopyFails(const SystemState& state, const ProgramState& copy) {
    return GrantedRights(state, copy) == ProgramRights::Own && !Works(PredictedRun(state, copy));
}

// Copying a file leaves its capability and its setuid bit behind; a link keeps those of the file
// it leads to, which only root may change.
void CheckWineCopies(const Context& context, Findings& findings) {
    const SystemState& state = context.state;
    std::string installed = "/usr/bin/brenvalfile";
    for (const ProgramState& program : state.programs)
        if (program.path.ends_with("/brenvalfile") && !program.resolved_path.empty() &&
            GrantedRights(state, program) != ProgramRights::Own) {
            installed = program.resolved_path;
            break;
        }
    std::string windows_path = "Z:" + installed;
    std::replace(windows_path.begin(), windows_path.end(), '/', '\\');
    for (const ProgramState& copy : state.wine_copies) {
        if (!WineCopyFails(state, copy)) continue;
        const RunPrediction run = PredictedRun(state, copy);
        Add(findings, Cause::WineCopyWithoutRights, Severity::Problem,
            "The Wine prefix " + state.wine_prefix + " holds " + copy.path +
                ", a brenvalfile without the rights of the installed one (no capability "
                "CAP_SYS_RAWIO, no setuid bit): " +
                (run.starts ? "a Windows program that starts it finds fdll32.txt empty, and the "
                              "report, " + Reported(run.error) +
                                  ", goes to a standard error that the Windows side never sees."
                            : "you could not even start it."),
            {"Have the Windows program start the installed one, " + windows_path +
                 ", or put a link to it in the copy's place:",
             "ln -sf " + ShellQuoted(installed) + " " + ShellQuoted(copy.path)});
    }
}

bool RunWouldWork(const SystemState& state) {
    if (StandingOf(state.user_namespace) == UserNamespaceStanding::Nested) return false;
    const bool copies_work =
        std::none_of(state.wine_copies.begin(), state.wine_copies.end(),
                     [&](const ProgramState& copy) { return WineCopyFails(state, copy); });
    if (state.programs.empty())
        return copies_work && state.probe.open_error == 0 && state.probe.read_error == 0;
    return copies_work && std::all_of(state.programs.begin(), state.programs.end(),
                                      [&](const ProgramState& program) {
                                          return Works(PredictedRun(state, program));
                                      });
}

bool EveryProgramRunsAsRoot(const SystemState& state) {
    return !state.programs.empty() &&
           std::all_of(state.programs.begin(), state.programs.end(),
                       [&](const ProgramState& program) {
                           return GrantedRights(state, program) == ProgramRights::Root;
                       });
}

bool SomeProgramAddsRights(const SystemState& state) {
    return std::any_of(state.programs.begin(), state.programs.end(),
                       [&](const ProgramState& program) {
                           return GrantedRights(state, program) != ProgramRights::Own;
                       });
}

Context ContextOf(const SystemState& state) {
    const bool mode_allows_user =
        state.port_device &&
        ModeGrants(*state.port_device, UserIdentity(state.user), ReadPermission | WritePermission);
    // Past the mode, the kernel answers otherwise than EACCES: the mode did not stop the doctor.
    const bool mode_refuses_user =
        state.port_device && !mode_allows_user && state.probe.open_error == EACCES;
    return {state,
            StandingOf(state.user_namespace),
            state.probe.open_error == 0,
            mode_allows_user,
            mode_refuses_user,
            EveryProgramRunsAsRoot(state),
            SomeProgramAddsRights(state),
            RunWouldWork(state)};
}

}  // namespace

Diagnosis Diagnose(const SystemState& state) {
    const Context context = ContextOf(state);
    Diagnosis diagnosis;
    Findings& findings = diagnosis.findings;
    CheckUser(context, findings);
    CheckPortDevice(context, findings);
    CheckOpen(context, findings);
    CheckDeviceMode(context, findings);
    CheckGroupMembership(context, findings);
    CheckDeviceGroup(context, findings);
    CheckKernelSecurity(context, findings);
    CheckPrograms(context, findings);
    CheckBuild(context, findings);
    CheckCard(context, findings);
    PredictRuns(context, findings);
    CheckWineCopies(context, findings);
    diagnosis.run_would_work = context.run_would_work;
    return diagnosis;
}

}  // namespace doctor
