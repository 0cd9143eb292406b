#include "checks.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "file_access.hpp"
#include "messages.hpp"
#include "run_prediction.hpp"
#include "shell_quote.hpp"

namespace doctor {
namespace {

using Findings = std::vector<Finding>;
using esao3::Translated;

// A count has ten bits: the low register gives eight and the two lowest bits of the high register
// the rest, so it ends at 1023. The other six bits of the high register do not belong to the count
// and must be masked off.
constexpr std::uint16_t CountMask = 0x3FF;

// Unknown is kept apart from Nested because they weigh differently: Granting withholds its
// commands for both, but only Nested makes PredictedRun and RunWouldWork say that a run is
// refused.
enum class UserNamespaceStanding { Initial, Nested, Unknown };

// Facts that several checks weigh their findings by.
struct Context {
    // A reference, not a copy: the Context may be used only while the SystemState given to
    // Diagnose is alive. ContextOf fills the fields by position, so a change of order here needs
    // the same change there; two swapped bools would compile without a word.
    const SystemState& state;
    UserNamespaceStanding user_namespace;
    bool opened;                // the doctor itself opened the port device
    bool mode_allows_user;      // the device's mode lets the user read and write it
    // Not the plain opposite of mode_allows_user: both are false when there is no device, or when
    // the open was not refused with EACCES although the mode denies the user. Where this one is
    // true, port_device holds a value.
    bool mode_refuses_user;     // and it is what refused the doctor
    bool programs_run_as_root;  // every program found is setuid root, so the mode does not matter
    bool programs_add_rights;   // some program found gets more than the user's own rights
    // The overall verdict, worked out before the checks run, so that a check can tone down a
    // finding that does not stop the programs after all.
    bool run_would_work;
};

// Appends at the end and sorts nothing. The text and the steps are taken by value and moved into
// the finding, so callers may hand over what they built for it.
void Add(Findings& findings, Cause cause, Severity severity, std::string text,
         std::vector<std::string> fix = {}) {
    findings.push_back({cause, severity, std::move(text), std::move(fix)});
}

// The format must take exactly one unsigned long long, hence the ll in the formats passed here;
// the compiler cannot check a format that is not a literal at the call. The longest result asked
// for is the 16 hex digits of a capability mask, well inside the 32 bytes.
std::string Formatted(const char* format, unsigned long long value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The mask drops the file type and keeps the setuid, setgid and sticky bits along with the nine
// permission bits: 0100660 gives "0660" and 0104755 gives "4755".
std::string Octal(mode_t mode) { return Formatted("%04llo", mode & 07777); }

// Bit 0 stands for the owner's read permission (0400), and each shift to the right moves one
// letter on: 0660 becomes "rw-rw----". Setuid and setgid then take the place of the owner's and
// the group's x, as ls shows them, so 04755 becomes "rwsr-xr-x"; a capital S means that the
// execute bit under it is off.
std::string Symbolic(mode_t mode) {
    std::string text = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit)
        if ((mode & (0400 >> bit)) == 0) text[bit] = '-';
    if (mode & S_ISUID) text[2] = text[2] == 'x' ? 's' : 'S';
    if (mode & S_ISGID) text[5] = text[5] == 'x' ? 's' : 'S';
    return text;
}

std::string ModeText(const FileStatus& file) {
    return Translated(N_("owner %s, group %s, mode %s (%s)"),
                      {file.owner_name, file.group_name, Octal(file.mode), Symbolic(file.mode)});
}

std::string Mask(const std::optional<std::uint64_t>& mask) {
    return mask ? Formatted("%016llx", *mask) : Translated(N_("unknown"));
}

std::string ErrorText(int code) {
    if (code == ReadWithoutByte) return Translated(N_("no byte came back"));
    return Translated(N_("\"%s\" (error %s)"), {std::strerror(code), std::to_string(code)});
}

// What a run of the programs would report for the error, as against ErrorText, which gives the
// system's own words and number.
std::string Reported(int code) { return "\"" + ReportedMessage(code) + "\""; }

// Either reading may be missing where the other shows another namespace already.
UserNamespaceStanding StandingOf(const UserNamespace& user_namespace) {
    // One sign of another namespace is enough for Nested, but Initial needs both readings, each as
    // expected. An identity map with no inode to go with it gives Unknown, since such a map can be
    // set up in a nested namespace too; a translated map gives Nested even when the inode is
    // missing.
    const auto& map = user_namespace.uid_map;
    const auto& inode = user_namespace.inode;
    if ((map && !IsIdentityUidMap(*map)) || (inode && *inode != InitialUserNamespaceInode))
        return UserNamespaceStanding::Nested;
    return map && inode ? UserNamespaceStanding::Initial : UserNamespaceStanding::Unknown;
}

// The uid map's lines, as one: "0 1000 1; 1 100000 65536".
std::string OneLine(std::string_view map) {
    // Blanks are only remembered in space and written before the next visible character, so runs
    // of them shrink to one and those at either end vanish. Each line break after some text adds a
    // ";" at once: "  0  1000  1\n  1  100000  65536\n" becomes "0 1000 1; 1 100000 65536;", and
    // the last ";" is taken off at the end.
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

std::vector<std::string> OutsideTheNamespace() {
    return {Translated(N_(
                "Run the doctor in a login on the PC itself, outside unshare, a container or a")),
            Translated(N_("sandbox: there it gives the commands."))};
}

// Inside another user namespace, owners, groups and users show through its map, if at all: a
// command that grants rights could name what someone else holds on the PC.
std::vector<std::string> Granting(const Context& context, std::vector<std::string> fix) {
    return context.user_namespace == UserNamespaceStanding::Initial ? fix : OutsideTheNamespace();
}

std::vector<std::string> UdevRuleFix(const Context& context) {
    return Granting(
        context,
        {Translated(N_("Give it to the group esao3 with mode 0660, through a udev rule:")),
         "echo 'SUBSYSTEM==\"mem\", KERNEL==\"port\", GROUP=\"esao3\", MODE=\"0660\"' | "
         "sudo tee /etc/udev/rules.d/60-esao3.rules",
         "sudo udevadm control --reload-rules",
         "sudo udevadm trigger --action=change --subsystem-match=mem --sysname-match=port"});
}

std::vector<std::string> AddUserFix(const Context& context, const std::string& user,
                                    const std::string& group) {
    return Granting(context,
                    {"sudo adduser " + ShellQuoted(user) + " " + ShellQuoted(group),
                     Translated(N_("then log out and log in again: a session keeps the groups it "
                                   "began with."))});
}

// Serves files and directories alike. Write permission for the group counts against the file even
// if that group is root's: 0755 & 0022 is 0 and passes, while 0775 & 0022 leaves 0020 and fails.
bool OnlyRootMayWrite(const FileStatus& file) {
    return file.owner == 0 && (file.mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Who besides root may change the program's file, or the directory that holds it, as a clause.
std::string OtherWriter(const FileStatus& file) {
    if (file.owner != 0) return Translated(N_("it belongs to %s, not root"), {file.owner_name});
    if (file.mode & S_IWOTH) return Translated(N_("every user may write it"));
    return Translated(N_("the group %s may write it"), {file.group_name});
}

std::string OtherWriter(const DirectoryState& directory) {
    const FileStatus& file = directory.status;
    if (file.owner != 0)
        return Translated(N_("the directory %s belongs to %s, not root"),
                          {directory.path, file.owner_name});
    if (file.mode & S_IWOTH)
        return Translated(N_("every user may write in the directory %s"), {directory.path});
    return Translated(N_("the group %s may write in the directory %s"),
                      {file.group_name, directory.path});
}

// Why others than root may replace the program; nothing when none may. A sticky directory such
// as /tmp counts: it keeps files from being replaced, not from being put there under a name that
// root then trusts.
std::optional<std::string> WhyNotVouchedFor(const ProgramState& program) {
    if (program.resolved_path.empty())
        return Translated(
            N_("that path cannot be followed to the file and the directories that hold it"));
    std::string reason;
    if (!OnlyRootMayWrite(program.file)) {
        reason = OtherWriter(program.file);
    } else {
        const auto directory =
            std::find_if(program.directories.begin(), program.directories.end(),
                         [](const DirectoryState& d) { return !OnlyRootMayWrite(d.status); });
        if (directory == program.directories.end()) return std::nullopt;
        reason = OtherWriter(*directory);
    }
    return Translated(N_("%s, so raised rights would go to whoever can replace it"), {reason});
}

// Raising the rights of a program that others may replace would hand them to whatever they put
// there: such a program gets advice, but no command.
std::vector<std::string> RaisingRights(const Context& context, const ProgramState& program,
                                       std::vector<std::string> fix) {
    if (!WhyNotVouchedFor(program)) return Granting(context, std::move(fix));
    return {Translated(N_(
                "Install the programs as root, where only root may write (the esao3 package puts")),
            Translated(N_("them in /usr/bin), and run those."))};
}

// Fixes name the file itself, which only root can change, rather than the path that led to it.
std::string SetcapCommand(const ProgramState& program) {
    // The letters e and p put the capability in force from the program's start. An empty
    // resolved_path does not reach the reader: WhyNotVouchedFor gives a reason for it, and
    // RaisingRights then drops the command.
    return "sudo setcap cap_sys_rawio+ep " + ShellQuoted(program.resolved_path);
}

std::vector<std::string> SetcapFix(const Context& context, const ProgramState& program) {
    return RaisingRights(
        context, program,
        {SetcapCommand(program), Translated(N_("(setcap is in the package libcap2-bin)"))});
}

// The installation for the group esao3 with the capability, which chown would clear if it came
// later.
std::vector<std::string> InstallFix(const Context& context, const ProgramState& program) {
    const std::string path = ShellQuoted(program.resolved_path);
    return RaisingRights(
        context, program,
        {"sudo chown root:esao3 " + path, "sudo chmod 0750 " + path, SetcapCommand(program),
         Translated(N_("(setcap last, as chown clears file capabilities; it is in the package "
                       "libcap2-bin)"))});
}

std::vector<std::string> SecureBootFix() {
    return {Translated(N_("Turn Secure Boot off in the PC's firmware set-up;")),
            Translated(
                N_("or leave it on in the firmware and have shim stop validating what it starts:")),
            "sudo mokutil --disable-validation",
            Translated(N_("then restart the PC and confirm the change when asked."))};
}

std::vector<std::string> LockdownFix(const SystemState& state) {
    if (!state.lockdown_argument.empty())
        return {Translated(N_("The kernel command line asks for it (lockdown=%s): remove that from "
                              "GRUB_CMDLINE_LINUX in /etc/default/grub,"),
                           {state.lockdown_argument}),
                "sudo update-grub", Translated(N_("then restart the PC."))};
    if (state.secure_boot == SecureBoot::On) return SecureBootFix();
    return {Translated(N_("This kernel locks itself down (it was built so): start the PC with one "
                          "that does not,")),
            Translated(N_("such as Debian's own (package linux-image-686 or linux-image-amd64)."))};
}

// Outside the PC's own user namespace, an ID means what the namespace's map makes of it, and
// capabilities count only inside: the kernel opens /dev/port for CAP_SYS_RAWIO held in the PC's
// own namespace. The map alone does not tell: one can map every ID to itself.
void CheckUser(const Context& context, Findings& findings) {
    const UserNamespace& user_namespace = context.state.user_namespace;
    switch (context.user_namespace) {
        case UserNamespaceStanding::Nested:
            Add(findings, Cause::NestedUserNamespace, Severity::Problem,
                Translated(N_("The doctor runs in a user namespace of its own, not the PC's (%s): "
                              "no run from here can open /dev/port, and the doctor gives no fix "
                              "that grants rights."),
                           {user_namespace.uid_map && !IsIdentityUidMap(*user_namespace.uid_map)
                                ? Translated(N_("uid map \"%s\": the owners and users it sees are "
                                                "translated"),
                                             {OneLine(*user_namespace.uid_map)})
                                : Translated(N_("capabilities count only inside it"))}),
                OutsideTheNamespace());
            return;
        case UserNamespaceStanding::Unknown:
            Add(findings, Cause::UserNamespaceUnknown, Severity::Warning,
                Translated(
                    N_("The doctor cannot tell whether it runs in the PC's own user namespace "
                       "(it cannot read /proc/self/uid_map and /proc/self/ns/user from the "
                       "kernel's /proc), so it gives no fix that grants rights.")),
                OutsideTheNamespace());
            return;
        case UserNamespaceStanding::Initial:
            break;
    }
    if (context.state.user.uid != 0) return;
    Add(findings, Cause::RunningAsRoot, Severity::Info,
        Translated(N_("You run the doctor as root, who may open the port device wherever the "
                      "kernel allows it at all; that says nothing about the pupils' accounts. Run "
                      "it again as one of them.")));
}

void CheckPortDevice(const Context& context, Findings& findings) {
    const SystemState& state = context.state;
    const std::string& path = state.port_device_path;
    if (!state.port_device) {
        if (state.kernel_has_port_device)
            Add(findings, Cause::PortDeviceNodeMissing, Severity::Problem,
                Translated(N_("The kernel provides the port device, but %s is missing: brenval and "
                              "brenvalfile end with %s."),
                           {path, Reported(ENOENT)}),
                Granting(context,
                         {"sudo mknod -m 0660 /dev/port c 1 4", "sudo chgrp esao3 /dev/port",
                          Translated(N_("(restarting the PC also lets udev create it)"))}));
        else
            Add(findings, Cause::KernelLacksPortDevice, Severity::Problem,
                Translated(N_("This kernel has no port device: %s is missing, and so is "
                              "/sys/class/mem/port. It was built without CONFIG_DEVPORT, and "
                              "brenval and brenvalfile end with %s."),
                           {path, Reported(ENOENT)}),
                {Translated(N_("Start the PC with a kernel built with CONFIG_DEVPORT=y, such as "
                               "Debian's own")),
                 Translated(N_("(package linux-image-686 or linux-image-amd64)."))});
        return;
    }
    const FileStatus& device = *state.port_device;
    Add(findings, Cause::PortDevicePresent, Severity::Fine,
        Translated(N_("The kernel provides %s."), {path}));
    Add(findings, Cause::DeviceOwnership, Severity::Info,
        Translated(N_("%s: %s."), {path, ModeText(device)}));
    if ((device.mode & 06) == 06)
        Add(findings, Cause::DeviceOpenToEveryone, Severity::Warning,
            Translated(N_("Every user of this PC may read and write %s, and so reach every I/O "
                          "port of the PC, not only the card's."),
                       {path}),
            UdevRuleFix(context));
}

void CheckOpen(const Context& context, Findings& findings) {
    const SystemState& state = context.state;
    const std::string& path = state.port_device_path;
    const int error = state.probe.open_error;
    if (context.opened) {
        Add(findings, Cause::PortDeviceOpened, Severity::Fine,
            Translated(N_("The doctor opened %s for reading and writing, as brenval and "
                          "brenvalfile do."),
                       {path}));
        return;
    }
    if (error == ENOENT && !state.port_device) return;  // the missing device is told already

    std::string text = Translated(N_("Opening %s for reading and writing fails here with %s; "
                                     "brenval and brenvalfile report that as %s."),
                                  {path, ErrorText(error), Reported(error)});
    if (context.programs_add_rights)
        text += " " + Translated(N_("The doctor has only your own rights; what the programs add "
                                    "to them follows below."));
    Add(findings, Cause::PortDeviceOpenRefused,
        context.programs_add_rights ? Severity::Info : Severity::Problem, std::move(text));

    // Inside another user namespace, the line on it says why.
    if (context.user_namespace == UserNamespaceStanding::Nested) return;
    const UserState& user = state.user;
    if (error == EPERM && !LockedDown(state.lockdown)) {
        if (!HasRawIo(user))
            Add(findings, Cause::ProcessLacksRawIo, Severity::Info,
                Translated(N_("The kernel opens the port device only for processes that hold the "
                              "capability CAP_SYS_RAWIO, which this one lacks (CapEff %s), like "
                              "every process of an ordinary user. brenval and brenvalfile get it "
                              "from a file capability or the setuid bit."),
                           {Mask(user.effective_capabilities)}));
        else
            Add(findings, Cause::OpenRefusedDespiteRawIo, Severity::Problem,
                Translated(N_("This process holds CAP_SYS_RAWIO (CapEff %s), yet the kernel "
                              "refuses: %s"),
                           {Mask(user.effective_capabilities),
                            state.lockdown == Lockdown::None
                                ? Translated(N_("not kernel lockdown, which is off, so a security "
                                                "module such as AppArmor or SELinux."))
                                : Translated(N_("kernel lockdown, whose state the doctor cannot "
                                                "read, or a security module such as AppArmor or "
                                                "SELinux."))}),
                {Translated(N_("sudo dmesg | grep -i -e lockdown -e denied    (shows which)"))});
    }
    if (error == EACCES && state.port_device && context.mode_allows_user)
        Add(findings, Cause::OpenRefusedDespiteMode, Severity::Problem,
            Translated(N_("The mode of %s lets you read and write it, yet the open is refused: an "
                          "access control list or a security module (AppArmor, SELinux) stands in "
                          "the way."),
                       {path}),
            {"getfacl /dev/port", "sudo dmesg | grep -i denied"});
}

void CheckDeviceMode(const Context& context, Findings& findings) {
    const SystemState& state = context.state;
    const std::string& path = state.port_device_path;
    if (context.mode_allows_user)
        Add(findings, Cause::DeviceModeAllowsUser, Severity::Fine,
            Translated(N_("The mode of %s lets you (%s) read and write it."),
                       {path, state.user.name}));
    if (!context.mode_refuses_user) return;
    const Severity severity = context.programs_run_as_root ? Severity::Info : Severity::Problem;
    Add(findings, Cause::DeviceModeDeniesUser, severity,
        context.programs_run_as_root
            ? Translated(N_("The mode of %s does not let you (%s) read and write it, which does "
                            "not stop the programs: setuid root, they open it with root's file "
                            "permission."),
                         {path, state.user.name})
            : Translated(N_("The mode of %s does not let you (%s) read and write it: a run ends "
                            "with %s."),
                         {path, state.user.name, Reported(EACCES)}));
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
            (device.group_name == "kmem"
                 ? Translated(N_("%s belongs to the group %s, as Debian sets it up. Adding pupils "
                                 "to kmem is no way out: they could then read the PC's memory "
                                 "through /dev/mem as well."),
                              {path, device.group_name})
                 : Translated(N_("%s belongs to the group %s."), {path, device.group_name})) +
                " " +
                (context.programs_run_as_root
                     ? Translated(N_("Programs installed setuid root need nothing more; with the "
                                     "file capability they would need the group esao3 to have it, "
                                     "with mode 0660."))
                     : Translated(N_("The group esao3 should have it, with mode 0660."))),
            UdevRuleFix(context));
    else if ((device.mode & 060) != 060)
        Add(findings, Cause::DeviceGroupLacksReadWrite, severity,
            Translated(N_("%s belongs to the group esao3, but its mode %s does not let that group "
                          "both read and write it."),
                       {path, Octal(device.mode)}),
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
            Translated(N_(
                "There is no group esao3, the group meant to use the card, so you are not in it.")),
            std::move(fix));
    } else if (InGroups(user.session_groups, *state.esao3_group)) {
        Add(findings, Cause::UserInGroup, Severity::Fine,
            Translated(N_("You (%s) are in the group esao3."), {user.name}));
    } else if (InGroups(user.account_groups, *state.esao3_group)) {
        Add(findings, Cause::UserNeedsNewLogin, missing,
            Translated(N_("You (%s) were added to the group esao3, but this session began before "
                          "that and does not have it yet."),
                       {user.name}),
            {Translated(N_("Log out and log in again (or restart the PC)."))});
    } else {
        Add(findings, Cause::UserNotInGroup, missing,
            Translated(N_("You (%s) are not in the group esao3."), {user.name}),
            AddUserFix(context, user.name, group));
    }
}

void CheckKernelSecurity(const Context& context, Findings& findings) {
    const SystemState& state = context.state;
    switch (state.lockdown) {
        case Lockdown::None:
            Add(findings, Cause::LockdownOff, Severity::Fine,
                Translated(N_("The kernel is not locked down.")));
            break;
        case Lockdown::Integrity:
        case Lockdown::Confidentiality:
            Add(findings, Cause::KernelLockdown, Severity::Problem,
                Translated(N_("The kernel is locked down (%s): it refuses the port device to every "
                              "process, root included, and a run ends with %s."),
                           {state.lockdown == Lockdown::Integrity ? "integrity" : "confidentiality",
                            Reported(EPERM)}),
                LockdownFix(state));
            break;
        case Lockdown::Unknown:
            Add(findings, Cause::LockdownUnknown, Severity::Info,
                Translated(N_("The doctor cannot tell whether the kernel is locked down: it cannot "
                              "read /sys/kernel/security/lockdown (a kernel without lockdown, or "
                              "securityfs not mounted).")));
            break;
    }
    switch (state.secure_boot) {
        case SecureBoot::On:
            if (state.lockdown == Lockdown::Unknown)
                Add(findings, Cause::SecureBootOn, Severity::Warning,
                    Translated(N_("Secure Boot is on: Debian's kernels then lock down and refuse "
                                  "the port device even to root, and a run ends with %s."),
                               {Reported(EPERM)}),
                    SecureBootFix());
            else
                Add(findings, Cause::SecureBootOn, Severity::Info,
                    LockedDown(state.lockdown)
                        ? Translated(N_(
                              "Secure Boot is on, which is what makes Debian's kernels lock down."))
                        : Translated(
                              N_("Secure Boot is on, but this kernel does not lock down for it.")));
            break;
        case SecureBoot::Off:
            Add(findings, Cause::SecureBootOff, Severity::Fine,
                Translated(N_("Secure Boot is off.")));
            break;
        case SecureBoot::NotUefi:
            Add(findings, Cause::SecureBootOff, Severity::Fine,
                Translated(N_("The PC started without UEFI, so without Secure Boot.")));
            break;
        case SecureBoot::Unknown:
            Add(findings, Cause::SecureBootUnknown, Severity::Info,
                Translated(
                    N_("The doctor cannot read whether Secure Boot is on (efivars not mounted?).")),
                {Translated(N_("mokutil --sb-state    (tells it)"))});
            break;
    }
}

std::string Rights(const ProgramState& program) {
    if (program.capability) return Translated(N_("file capabilities, but not cap_sys_rawio"));
    if (program.file.mode & S_ISUID)
        return Translated(N_("the setuid bit for the user %s, not root, and no file capability "
                             "cap_sys_rawio"),
                          {program.file.owner_name});
    return Translated(N_("neither the file capability cap_sys_rawio nor the setuid bit"));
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
            Translated(N_("%s lies on a file system mounted nosuid, where the kernel ignores "
                          "setuid bits and file capabilities."),
                       {path}),
            {Translated(N_("Install it on one mounted without nosuid, such as /usr/local/bin."))});
    else if (setuid_root)
        Add(findings, Cause::ProgramRunsAsRoot, Severity::Fine,
            Translated(N_("%s is setuid root: a run gives up root at its start and keeps "
                          "CAP_SYS_RAWIO and root's file permission CAP_DAC_OVERRIDE alone, in "
                          "effect only while it opens /dev/port, whatever the device's mode."),
                       {path}));
    else if (grants)
        Add(findings, Cause::ProgramHasRawIo, Severity::Fine,
            capability->effective
                ? Translated(N_("%s has the file capability cap_sys_rawio+ep."), {path})
                : Translated(N_("%s has the file capability cap_sys_rawio+p, which a run makes "
                                "effective itself around each open of /dev/port."),
                             {path}));
    else if (program.capability_malformed)
        Add(findings, Cause::ProgramCapabilityMalformed, missing,
            Translated(
                N_("%s has a security.capability attribute that the kernel does not accept."),
                {path}),
            SetcapFix(context, program));
    else if (raw_io)
        Add(findings, Cause::ProgramCapabilityNamespaced, missing,
            Translated(N_("%s has cap_sys_rawio as set inside a user namespace (whose root is user "
                          "%s outside it); it counts only there."),
                       {path, std::to_string(capability->namespace_root)}),
            RaisingRights(context, program,
                          {Translated(N_("Set it again from the PC itself, not from a container:")),
                           SetcapCommand(program)}));
    else
        Add(findings, Cause::ProgramWithoutRawIo, missing,
            Translated(N_("%s has %s, so it runs with your own rights."), {path, Rights(program)}),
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
        fix =
            InGroups(user.account_groups, file.group)
                ? std::vector<std::string>{Translated(N_("Log out and log in again: this session "
                                                         "began before you were added to the group "
                                                         "esao3."))}
                : AddUserFix(context, user.name, file.group_name);
    Add(findings, Cause::ProgramNotExecutable, Severity::Problem,
        group_may_run
            ? Translated(N_("You (%s) may not run %s: its mode %s lets only its owner "
                            "and the group %s run it."),
                         {user.name, program.path, Octal(file.mode), file.group_name})
            : Translated(N_("You (%s) may not run %s: its mode %s does not let you run it."),
                         {user.name, program.path, Octal(file.mode)}),
        std::move(fix));
}

bool UsesSharedCLibrary(const ProgramState& program) {
    // With no linkage known, the list is empty and the answer is no. The conditional yields a
    // temporary copy in either case, and binding it to the const reference keeps it alive until
    // the function ends.
    const auto& needed = program.linkage ? program.linkage->needed : std::vector<std::string>{};
    return std::find(needed.begin(), needed.end(), "libc.so.6") != needed.end();
}

bool HasCLibraryLinkedIn(const ProgramState& program) {
    // A linkage that could not be read must not pass for a static one, so it is tested first. For
    // such a program this and UsesSharedCLibrary are both false, and CheckCLibrary says nothing.
    return program.linkage && program.linkage->interpreter.empty() &&
           program.linkage->needed.empty();
}

// Whom a fix of the C library reaches: apt updates the shared one of the package libc6 for every
// program that loads it, but not a copy linked into a program.
void CheckCLibrary(const ProgramState& program, Findings& findings) {
    const std::optional<ElfLinkage>& linkage = program.linkage;
    if (UsesSharedCLibrary(program))
        Add(findings, Cause::ProgramUsesSharedCLibrary, Severity::Info,
            Translated(N_("%s uses the system's shared C library (libc.so.6, through %s): the "
                          "updates of the package libc6 that apt installs reach it at its next "
                          "run."),
                       {program.path, linkage->interpreter}));
    else if (HasCLibraryLinkedIn(program))
        Add(findings, Cause::ProgramHasCLibraryLinkedIn, Severity::Info,
            Translated(N_("%s has its C library linked into it: the updates of the package libc6 "
                          "that apt installs do not reach it, only a new esao3 package built with "
                          "them does."),
                       {program.path}));
}

void CheckPrograms(const Context& context, Findings& findings) {
    const SystemState& state = context.state;
    if (state.programs.empty()) {
        std::string directories;
        for (const std::string& directory : state.program_directories)
            directories += (directories.empty() ? "" : ", ") + directory;
        Add(findings, Cause::ProgramsNotFound, Severity::Warning,
            Translated(N_("Neither brenval nor brenvalfile is in %s, so the doctor judges by your "
                          "own rights alone."),
                       {directories.empty() ? "PATH" : directories}),
            {Translated(N_("Install the doctor beside them, where it looks first, or add their "
                           "directory to PATH."))});
        return;
    }
    bool bounding_set_blocks = false;
    for (const ProgramState& program : state.programs) {
        const bool led_elsewhere =
            !program.resolved_path.empty() && program.resolved_path != program.path;
        Add(findings, Cause::ProgramFound, Severity::Info,
            led_elsewhere
                ? Translated(N_("Found %s, which leads to %s: %s."),
                             {program.path, program.resolved_path, ModeText(program.file)})
                : Translated(N_("Found %s: %s."), {program.path, ModeText(program.file)}));
        // Raised rights that it holds already deserve more than a note.
        if (const auto reason = WhyNotVouchedFor(program))
            Add(findings, Cause::ProgramNotVouchedFor,
                GrantedRights(state, program) == ProgramRights::Own ? Severity::Info
                                                                    : Severity::Warning,
                Translated(N_("The doctor gives no fix that raises the rights of %s: %s."),
                           {program.path, *reason}));
        bounding_set_blocks |= CheckProgramRights(context, program, findings);
        CheckExecution(context, program, findings);
        CheckCLibrary(program, findings);
    }
    if (bounding_set_blocks)
        Add(findings, Cause::BoundingSetLacksRawIo,
            context.run_would_work ? Severity::Info : Severity::Problem,
            Translated(
                N_("This session cannot gain CAP_SYS_RAWIO at all: its bounding set lacks it "
                   "(CapBnd %s), so a setuid bit or file capability gives the programs "
                   "nothing, as in most containers and sandboxes."),
                {Mask(state.user.bounding_capabilities)}),
            {Translated(
                N_("Run the programs on the PC itself, outside the container or sandbox."))});
}

// Expects a release that passes Named, as an empty one would give just "Debian ". Version "12"
// with codename "bookworm" gives "Debian 12 (bookworm)", and a codename alone gives "Debian
// trixie".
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
    // Codenames decide when both sides have one: a build made on trixie while it was testing has
    // no version, yet matches a PC that says 13 and trixie. Comparing the versions, "" with "13",
    // would call them different.
    if (!one.codename.empty() && !other.codename.empty()) return one.codename == other.codename;
    return one.version_id == other.version_id;
}

// The whole text must be one number: "12" gives 12, while "12.5" stops at the point and gives
// nothing, as do an empty text and a number too large for int.
std::optional<int> ReleaseNumber(const DebianRelease& release) {
    int number = 0;
    const std::string& text = release.version_id;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
    return number;
}

// Only numbered releases tell which is the older.
bool RunsAnOlderRelease(const SystemState& state) {
    // If either number is missing, the answer is no, so an unnumbered release does not lead to the
    // prediction that programs fail to start. The comparison is between numbers, as 9 must come
    // before 12, which as text it would not.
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
            Translated(N_("This build was not made on a Debian release, so the doctor cannot tell "
                          "whether its programs were made for the one this PC runs.")));
        return;
    }
    const std::string built_name = ReleaseName(built);
    if (!Named(running)) {
        Add(findings, Cause::RunningReleaseUnknown, Severity::Info,
            Translated(N_("This build of esao3 was made for %s; /etc/os-release does not say that "
                          "this PC runs Debian."),
                       {built_name}));
        return;
    }
    if (SameRelease(built, running)) {
        Add(findings, Cause::ReleaseMatches, Severity::Fine,
            Translated(N_("This build of esao3 was made for %s, the release this PC runs."),
                       {built_name}));
        return;
    }
    const auto& programs = state.programs;
    const bool shared = std::any_of(programs.begin(), programs.end(), UsesSharedCLibrary);
    const bool linked_in = !programs.empty() &&
                           std::all_of(programs.begin(), programs.end(), HasCLibraryLinkedIn);
    const bool older = RunsAnOlderRelease(state);
    std::string text = Translated(N_("This build of esao3 was made for %s, but this PC runs %s."),
                                  {built_name, ReleaseName(running)}) +
                       " ";
    if (shared && older)
        text +=
            Translated(N_("Programs that use the shared C library need that of their own "
                          "release or a newer one: here they do not start."));
    else if (shared)
        text +=
            Translated(N_("Its programs use the shared C library, which a newer release keeps "
                          "compatible, so they start, but the package was made for another "
                          "release."));
    else if (linked_in)
        text +=
            Translated(N_("Its programs carry their C library and start all the same, but the "
                          "package was made for another release."));
    else
        text += Translated(N_("Its package was made for another release."));
    Add(findings, Cause::ReleaseDiffers, shared && older ? Severity::Problem : Severity::Warning,
        std::move(text),
        {Translated(N_("Install the esao3 package made for %s in place of this one."),
                    {ReleaseName(running)})});
}

void CheckBuild(const Context& context, Findings& findings) {
    CheckRelease(context, findings);
    const auto& port = context.state.digital_output_port;
    if (port)
        Add(findings, Cause::DigitalOutputPortBuilt, Severity::Info,
            Translated(N_("brenval and brenvalfile of this build drive the digital outputs (sb) "
                          "through port %s."),
                       {Formatted("0x%04llX", *port)}));
    else
        Add(findings, Cause::DigitalOutputDisabled, Severity::Info,
            Translated(N_("brenval and brenvalfile of this build have no digital-output port: sb "
                          "answers -777 and touches no port.")),
            {Translated(N_("To drive the digital outputs, build again with the port of the card's "
                           "digital-output register, for example:")),
             "cmake -S . -B build -DDIGITAL_OUTPUT_PORT=0x308 && cmake --build build"});
}

std::string InputsOn(unsigned inputs) {
    std::string list;
    for (unsigned input = 0; input < 16; ++input)
        if (inputs & (1u << input)) list += (list.empty() ? "" : ", ") + std::to_string(input);
    return list.empty() ? Translated(N_("none on")) : Translated(N_("on: %s"), {list});
}

void CheckCard(const Context& context, Findings& findings) {
    const PortProbe& probe = context.state.probe;
    if (!context.opened) {
        Add(findings, Cause::CardNotProbed, Severity::Info,
            Translated(N_("As the doctor could not open %s itself, it did not look for the card."),
                       {context.state.port_device_path}));
        return;
    }
    if (!probe.registers) {
        Add(findings, Cause::CardReadFailed, Severity::Problem,
            Translated(N_("Reading port %s failed: %s; a run that reads the card ends with %s."),
                       {Formatted("0x%04llX", probe.failed_port), ErrorText(probe.read_error),
                        Reported(probe.read_error)}),
            {Translated(N_("sudo dmesg | tail    (the kernel may tell why)"))});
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
            Translated(
                high ? N_("No card seems to answer: ports 0x304, 0x314, 0x30C and 0x30D all "
                          "read %s, as ports with nothing behind them do. brenval would read "
                          "%s on every analog input and %s on every digital input.")
                     : N_("No card seems to answer: ports 0x304, 0x314, 0x30C and 0x30D all "
                          "read %s, as ports with nothing behind them do on a bus pulled low. "
                          "brenval would read %s on every analog input and %s on every "
                          "digital input."),
                {Formatted("0x%02llX", first), count, input}),
            {Translated(N_(
                 "Switch the PC off and check that the ESAO3 card sits firmly in its ISA slot.")),
             Translated(N_("(A card whose 16 digital inputs are all at %s and whose last "
                           "conversion gave %s"),
                        {input, count}),
             high ? Translated(
                        N_("reads the same: if so, put an input at 0 V and run the doctor again.)"))
                  : Translated(
                        N_("reads the same: if so, set a digital input to 1 and run the doctor "
                           "again.)"))});
        return;
    }
    const unsigned inputs = registers.digital_inputs_high << 8 | registers.digital_inputs_low;
    const unsigned count = (registers.count_high << 8 | registers.count_low) & CountMask;
    Add(findings, Cause::CardAnswers, Severity::Fine,
        Translated(N_("A card seems to answer: the digital inputs read %s (%s) and the analog data "
                      "registers hold the count %s."),
                   {Formatted("0x%04llX", inputs), InputsOn(inputs), std::to_string(count)}));
}

// Both parts are needed, as a program that the loader refuses has starts false with error 0; the
// error alone would make it look like a success.
bool Works(const RunPrediction& prediction) { return prediction.starts && prediction.error == 0; }

// A process of another user namespace holds its capabilities there only, and the kernel opens
// /dev/port for CAP_SYS_RAWIO in the PC's own: whatever a program's file grants, a run started
// there is refused.
// A program linked to the shared C library of a newer release than the PC's does not start: the
// loader refuses it (starts false, with no error number of the system's).
RunPrediction PredictedRun(const SystemState& state, const ProgramState& program) {
    // The loader's refusal replaces any error foreseen for later in the run, since a program that
    // does not start opens nothing. A program that could not be started anyway keeps its own
    // error. Likewise, EPERM is put only on a run that would otherwise work, so an earlier
    // obstacle is still named as the cause.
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
                Translated(N_("A run of %s would reach the card's ports."), {program.path}));
        else if (!prediction.starts && prediction.error == 0)
            Add(findings, Cause::ProgramRunFails, Severity::Problem,
                Translated(
                    N_("You could not start %s: it needs the C library of %s or a newer one, "
                       "and the loader would say which symbol version it lacks."),
                    {program.path, ReleaseName(context.state.built_release)}));
        else if (!prediction.starts)
            Add(findings, Cause::ProgramRunFails, Severity::Problem,
                Translated(N_("You could not start %s: the system would say \"%s\"."),
                           {program.path, std::strerror(prediction.error)}));
        else
            Add(findings, Cause::ProgramRunFails, Severity::Problem,
                Translated(N_("A run of %s would end with %s."),
                           {program.path, Reported(prediction.error)}));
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
            Translated(N_("The Wine prefix %s holds %s, a brenvalfile without the rights of the "
                          "installed one (no capability CAP_SYS_RAWIO, no setuid bit): %s"),
                       {state.wine_prefix, copy.path,
                        run.starts ? Translated(N_("a Windows program that starts it finds "
                                                   "fdll32.txt empty, and the report, %s, goes to "
                                                   "a standard error that the Windows side never "
                                                   "sees."),
                                                {Reported(run.error)})
                                   : Translated(N_("you could not even start it."))}),
            {Translated(N_("Have the Windows program start the installed one, %s, or put a link to "
                           "it in the copy's place:"),
                        {windows_path}),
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
    // With no program found this is false, so the device's mode and the group keep their full
    // weight.
    return !state.programs.empty() &&
           std::all_of(state.programs.begin(), state.programs.end(),
                       [&](const ProgramState& program) {
                           return GrantedRights(state, program) == ProgramRights::Root;
                       });
}

// One program is enough here, in contrast to EveryProgramRunsAsRoot: it only softens what the
// doctor's own failure to open the device means, and the findings on each program follow.
bool SomeProgramAddsRights(const SystemState& state) {
    return std::any_of(state.programs.begin(), state.programs.end(),
                       [&](const ProgramState& program) {
                           return GrantedRights(state, program) != ProgramRights::Own;
                       });
}

Context ContextOf(const SystemState& state) {
    // Reading and writing must both be allowed, as the programs open the device for both; a mode
    // that lets the user only read counts as refusing.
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
