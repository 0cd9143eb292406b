/*
 * Feeds made-up system states to Diagnose and compares its findings, fix lines and predicted run
 * with what is expected, so nothing here depends on the PC the tests run on. A test starts from
 * RecommendedInstallation(), lets small change functions break one or more things in it, and looks
 * up the result by cause with Find. Tables hold most of the cases; some are crossed with one
 * another, so that a rule is checked in combinations of states. Changes are applied in sequence to
 * one state, and where two of them write the same field the later one wins. Findings belong to the
 * Diagnosis, which has to outlive the pointers Find returns.
 */
#include "checks.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>

#include "shell_quote.hpp"
#include "sudo_arguments.hpp"

using namespace doctor;
namespace fs = std::filesystem;

namespace {

constexpr uid_t Root = 0, Alice = 1000;
constexpr gid_t AliceGroup = 1000, Kmem = 15, Esao3 = 130;
constexpr std::uint64_t NoCapabilities = 0;
// 41 ones, bits 0 to 40. A row takes a single capability away with `AllCapabilities & ~RawIo`, and
// bit 40, which another row adds to a program, is the highest bit in it.
constexpr std::uint64_t AllCapabilities = 0x1ffffffffff;
constexpr std::uint64_t RawIo = 1ull << RawIoCapability;

// With 0755 the group and others may enter and list but not write, so a directory with this status
// lets no one but its owner, root, replace what it holds.
const FileStatus RootOnly{Root, Root, 0755, "root", "root"};

// /proc/self/uid_map and the inode of /proc/self/ns/user as the kernel shows them.
const UserNamespace PcsOwn{"         0          0 4294967295\n", InitialUserNamespaceInode};
// A line of the map gives the first ID inside, the first ID outside and how many follow. Here root
// inside is user 1000 outside, and no other ID is mapped.
const UserNamespace PupilsOwn{"         0       1000          1\n", 4026532173};
// Two lines, so that the report's way of joining ranges can be checked: it is expected to print "0
// 1000 1; 1 100000 65536" on one line.
const UserNamespace TwoRangesOfItsOwn{"0 1000 1\n1 100000 65536\n", 4026532173};
// The map is the same text as that of PcsOwn, so only the inode tells the two namespaces apart. A
// diagnosis that looked at the map alone would take this one for the PC's own.
const UserNamespace OneToOneOfItsOwn{"         0          0 4294967295\n", 4026532173};
// Neither map nor inode could be read: the diagnosis can say neither that the namespace is the
// PC's own nor that it is another.
const UserNamespace Unreadable{std::nullopt, std::nullopt};

// In rising order, with Bookworm in the middle: against a build for 12, a PC on 11 is the older
// case and one on 13 the newer.
const DebianRelease Bullseye{"11", "bullseye"}, Bookworm{"12", "bookworm"}, Trixie{"13", "trixie"};
// No loader and no needed libraries, which is how a statically linked program looks.
const ElfLinkage LinkedIn{"", {}};
// The C library stands second in the list, after another library, so it has to be found by its
// name rather than by its place.
const ElfLinkage Shared{"/lib/ld-linux.so.2", {"libcap.so.2", "libc.so.6"}};
const FileStatus Alices{Alice, AliceGroup, 0755, "alice", "alice"};

// Lists the directories above `path` from the root downwards, each with status RootOnly. For
// "/usr/bin/brenval" that is "/", "/usr", "/usr/bin". Cases that change one directory by its index
// count on this order.
std::vector<DirectoryState> RootOnlyDirectoriesDownTo(const std::string& path) {
    std::vector<DirectoryState> directories;
    for (fs::path directory = fs::path(path).parent_path();; directory = directory.parent_path()) {
        // The walk goes upwards while the list must start at the root, hence the insertion at the
        // front.
        directories.insert(directories.begin(), {directory.string(), RootOnly});
        // The parent of "/" is "/" itself, which ends the walk after the root has been added. A
        // relative path ends the same way, at the empty path.
        if (directory == directory.parent_path()) return directories;
    }
}

// The space in "Program Files" matters: a shell command that names this path has to quote it.
const std::string WineCopyPath = "/home/alice/.wine/drive_c/Program Files/Labo/brenvalfile";

// A program with nothing wrong: root owns it and the directories above it, the group esao3 may run
// it, and it holds the capability in its permitted set with the effective flag on. Cases spoil one
// of these at a time.
ProgramState InstalledProgram(const std::string& path) {
    ProgramState program;
    // Equal paths mean that no link is involved. Cases with a link change `path` and leave
    // `resolved_path` at the file itself.
    program.path = program.resolved_path = path;
    // 0750 shuts out users who are neither root nor in esao3, so leaving the group costs a pupil
    // the right to run the program as well as access to the device.
    program.file = {Root, Esao3, 0750, "root", "esao3"};
    program.directories = RootOnlyDirectoriesDownTo(path);
    // The last value is the root ID of the namespace the capability was set in; 0 is the PC's own
    // root.
    program.capability = FileCapability{RawIo, true, 0};
    program.linkage = LinkedIn;
    return program;
}

// The installation as recommended, seen by a pupil: the doctor itself, without
// CAP_SYS_RAWIO, is refused with EPERM, while the programs hold it.
SystemState RecommendedInstallation() {
    SystemState state;
    // The doctor's own process holds no capability, but the bounding set is full. A program with a
    // file capability can gain it only if the bounding set still has it.
    state.user = {Alice,          "alice",        {AliceGroup, Esao3}, {AliceGroup, Esao3},
                  NoCapabilities, AllCapabilities};
    state.user_namespace = PcsOwn;
    state.port_device_path = "/dev/port";
    state.kernel_has_port_device = true;
    // 0660 with the group esao3, of which alice is a member: the file mode lets her read and
    // write, so what remains to refuse her is the missing capability.
    state.port_device = FileStatus{Root, Esao3, 0660, "root", "esao3"};
    // EPERM rather than EACCES: the file mode has let alice through and the capability check
    // refuses. Changes that make the mode refuse her set EACCES instead.
    state.probe.open_error = EPERM;
    state.esao3_group = Esao3;
    state.lockdown = Lockdown::None;
    state.secure_boot = SecureBoot::Off;
    state.program_directories = {"/usr/bin"};
    // The order counts: tests reach brenval with front() and brenvalfile with back(), and
    // pop_back() leaves brenval alone.
    state.programs = {InstalledProgram("/usr/bin/brenval"),
                      InstalledProgram("/usr/bin/brenvalfile")};
    state.digital_output_port = 0x308;
    state.built_release = state.running_release = Bookworm;
    return state;
}

// Applies the change to the entries of `programs` in place. Entries in `wine_copies` are not
// touched, and an empty list is left as it is.
void ForEachProgram(SystemState& state, const std::function<void(ProgramState&)>& change) {
    for (ProgramState& program : state.programs) change(program);
}

// alice is neither root nor in kmem, so with 0640 she falls under "others", who have no rights.
// The open error has to follow the mode, or the state would contradict itself.
void DeviceIsDebians(SystemState& state) {
    state.port_device = FileStatus{Root, Kmem, 0640, "root", "kmem"};
    state.probe.open_error = EACCES;
}

// Takes esao3 out of both the running session and the account. Taking it out of the session alone
// is another case, where a new login is enough.
void NotInEsao3(SystemState& state) {
    state.user.session_groups = {AliceGroup};
    state.user.account_groups = {AliceGroup};
    state.probe.open_error = EACCES;
}

// Root with full capabilities whose open succeeds and whose four registers read back. Cases of an
// empty bus or a failed read call this first and then replace part of the probe.
void OpensAsRoot(SystemState& state) {
    state.user = {Root, "root", {Root}, {Root}, AllCapabilities, AllCapabilities};
    state.probe = {0, 0, 0, CardRegisters{0x34, 0x12, 0xFC, 0x05}};
}

// unshare -Ur: the pupil is root inside, with every capability there, and the kernel refuses
// /dev/port all the same.
void InPupilsNamespace(SystemState& state) {
    // The probe is left as it was, so the open stays refused although the process is root with
    // full capabilities as seen from inside.
    state.user = {Root, "root", {Root}, {Root}, AllCapabilities, AllCapabilities};
    state.user_namespace = PupilsOwn;
}

// Copied into the pupil's Wine prefix, as the Windows program expects it there.
void CopiedIntoWinePrefix(SystemState& state) {
    // The copy has no capability, as copying a file does not by default carry its file
    // capabilities along. It goes into `wine_copies`, so the installed programs stay in order and
    // a failing run comes from the copy.
    state.wine_prefix = "/home/alice/.wine";
    ProgramState copy;
    copy.path = copy.resolved_path = WineCopyPath;
    copy.file = Alices;
    copy.directories = RootOnlyDirectoriesDownTo(WineCopyPath);
    copy.linkage = LinkedIn;
    state.wine_copies = {copy};
}

// A link in the prefix to the installed one, whose rights it has.
void LinkedIntoWinePrefix(SystemState& state) {
    state.wine_prefix = "/home/alice/.wine";
    // Starting from the installed program keeps its resolved path, owner, mode and capability;
    // only the path by which it is reached becomes the one in the prefix.
    ProgramState link = InstalledProgram("/usr/bin/brenvalfile");
    link.path = WineCopyPath;
    state.wine_copies = {link};
}

void UseSharedCLibrary(SystemState& state) {
    ForEachProgram(state, [](ProgramState& p) { p.linkage = Shared; });
}

// 04755 is the setuid bit on top of 0755, so users outside esao3 may run the program too. The
// capability is dropped so that the setuid bit is the sole source of rights. The owner is left
// alone: it has to be root for the run to be root's.
void Setuid(ProgramState& program) {
    program.file.mode = 04755;
    program.capability.reset();
}

bool HasProblem(const Diagnosis& diagnosis) {
    return std::any_of(
        diagnosis.findings.begin(), diagnosis.findings.end(),
        [](const Finding& finding) { return finding.severity == Severity::Problem; });
}

// Returns the first finding with this cause, or null if there is none. The pointer leads into
// `diagnosis.findings`, so the Diagnosis must be kept in a variable as long as the pointer is
// used.
const Finding* Find(const Diagnosis& diagnosis, Cause cause) {
    const auto found =
        std::find_if(diagnosis.findings.begin(), diagnosis.findings.end(),
                     [cause](const Finding& finding) { return finding.cause == cause; });
    return found == diagnosis.findings.end() ? nullptr : &*found;
}
// A temporary would bind to the const reference above and be gone at the end of the statement,
// leaving the pointer dangling. Deleting this overload makes Find(Diagnose(state), cause) a
// compile error.
const Finding* Find(const Diagnosis&& diagnosis, Cause cause) = delete;

// One change to the recommended installation and one finding expected from it. `run_would_work` is
// the verdict on the whole state, so a finding of severity Info can stand beside false when
// another finding is the Problem.
struct Row {
    const char* state;
    std::function<void(SystemState&)> change;
    Cause cause;
    Severity severity;
    bool run_would_work;
};

// Several rows describe the same state and differ in the cause they look for, because one state
// can give several findings and a row checks one of them.
const Row States[] = {
    {"recommended installation", [](SystemState&) {}, Cause::ProgramHasRawIo, Severity::Fine, true},
    {"kernel without the port device",
     [](SystemState& s) {
         // Node and open error are the same as in the row for a missing node. This flag alone
         // tells a kernel without the device from a node that is not there.
         s.kernel_has_port_device = false;
         s.port_device.reset();
         s.probe.open_error = ENOENT;
     },
     Cause::KernelLacksPortDevice, Severity::Problem, false},
    {"device node missing",
     [](SystemState& s) {
         s.port_device.reset();
         s.probe.open_error = ENOENT;
     },
     Cause::PortDeviceNodeMissing, Severity::Problem, false},
    {"device as Debian leaves it", DeviceIsDebians, Cause::DeviceNotGivenToEsao3, Severity::Problem,
     false},
    {"device group may only read",
     [](SystemState& s) {
         // The group is right but lacks the write bit, and the device has to be opened for reading
         // and writing, so members of esao3 are refused as well.
         s.port_device->mode = 0640;
         s.probe.open_error = EACCES;
     },
     Cause::DeviceGroupLacksReadWrite, Severity::Problem, false},
    {"user not in the group", NotInEsao3, Cause::UserNotInGroup, Severity::Problem, false},
    {"user not in the group may not run the programs", NotInEsao3, Cause::ProgramNotExecutable,
     Severity::Problem, false},
    {"user added, session older",
     [](SystemState& s) {
         // The account still lists esao3. A session gets its groups at login, so the membership
         // exists but does not count yet.
         s.user.session_groups = {AliceGroup};
         s.probe.open_error = EACCES;
     },
     Cause::UserNeedsNewLogin, Severity::Problem, false},
    {"no group esao3",
     [](SystemState& s) {
         DeviceIsDebians(s);
         s.esao3_group.reset();
         s.user.session_groups = s.user.account_groups = {AliceGroup};
         // With 0755 alice may run the programs without the group.
         ForEachProgram(s, [](ProgramState& p) { p.file.mode = 0755; });
     },
     Cause::Esao3GroupMissing, Severity::Problem, false},
    {"programs without capability",
     [](SystemState& s) { ForEachProgram(s, [](ProgramState& p) { p.capability.reset(); }); },
     Cause::ProgramWithoutRawIo, Severity::Problem, false},
    // The run makes a permitted capability effective itself, around each open of /dev/port.
    {"capability without the effective flag",
     [](SystemState& s) {
         // The permitted set still holds the capability, which is enough: the expected finding is
         // the same as for the recommended installation.
         ForEachProgram(s, [](ProgramState& p) { p.capability->effective = false; });
     },
     Cause::ProgramHasRawIo, Severity::Fine, true},
    {"capability of other capabilities only",
     [](SystemState& s) {
         // This replaces the permitted set rather than adding to it, so cap_sys_rawio is gone: a
         // program with some capability is not thereby a program with the right one.
         ForEachProgram(
             s, [](ProgramState& p) { p.capability->permitted = 1ull << DacOverrideCapability; });
     },
     Cause::ProgramWithoutRawIo, Severity::Problem, false},
    {"capability inheritable only",
     [](SystemState& s) {
         // The attribute exists, but its permitted set is empty. A check for the mere presence of
         // a file capability would get this row wrong.
         ForEachProgram(s, [](ProgramState& p) { p.capability = FileCapability{0, false, 0}; });
     },
     Cause::ProgramWithoutRawIo, Severity::Problem, false},
    {"cap_sys_rawio among capabilities past the first 32",
     [](SystemState& s) {
         // The shift binds tighter than `|`, so this is cap_sys_rawio plus bit 40. Bit 40 lies
         // beyond 32 bits and must neither be lost nor hide the lower one.
         ForEachProgram(s, [](ProgramState& p) { p.capability->permitted = RawIo | 1ull << 40; });
     },
     Cause::ProgramHasRawIo, Severity::Fine, true},
    {"capability set in a user namespace",
     [](SystemState& s) {
         // A capability set by the root of another namespace, here ID 100000 outside, does not
         // count for a run in the PC's own namespace, although the permitted set looks right.
         ForEachProgram(s, [](ProgramState& p) { p.capability->namespace_root = 100000; });
     },
     Cause::ProgramCapabilityNamespaced, Severity::Problem, false},
    {"capability attribute malformed",
     [](SystemState& s) {
         ForEachProgram(s, [](ProgramState& p) {
             // Without the flag below, this would be the same state as a program that has no
             // capability.
             p.capability.reset();
             p.capability_malformed = true;
         });
     },
     Cause::ProgramCapabilityMalformed, Severity::Problem, false},
    {"programs on a nosuid mount",
     [](SystemState& s) { ForEachProgram(s, [](ProgramState& p) { p.on_nosuid_mount = true; }); },
     Cause::ProgramRightsIgnoredOnNosuidMount, Severity::Problem, false},
    {"one program without capability", [](SystemState& s) { s.programs.back().capability.reset(); },
     Cause::ProgramRunFails, Severity::Problem, false},
    {"setuid root, device as Debian leaves it",
     [](SystemState& s) {
         // The device shuts alice out by its mode, yet the run works, because a setuid run opens
         // it as root. The two rows after the next comment take the same state and check that the
         // device findings drop to Info.
         DeviceIsDebians(s);
         ForEachProgram(s, Setuid);
     },
     Cause::ProgramRunsAsRoot, Severity::Fine, true},
    // A setuid run keeps root's file permission for its opens of /dev/port.
    {"setuid root, the mode no longer matters",
     [](SystemState& s) {
         DeviceIsDebians(s);
         ForEachProgram(s, Setuid);
     },
     Cause::DeviceModeDeniesUser, Severity::Info, true},
    {"setuid root, the udev rule is no longer needed",
     [](SystemState& s) {
         DeviceIsDebians(s);
         ForEachProgram(s, Setuid);
     },
     Cause::DeviceNotGivenToEsao3, Severity::Info, true},
    {"setuid root, user lacks the pupils' group",
     [](SystemState& s) {
         // Setuid sets 04755, which also gives back the right to run the program that NotInEsao3
         // takes away under 0750.
         NotInEsao3(s);
         ForEachProgram(s, Setuid);
     },
     Cause::UserNotInGroup, Severity::Info, true},
    // Past the mode, root's file permission does not pass a security module.
    {"setuid root, refused despite the mode",
     [](SystemState& s) {
         // The mode still allows alice, so EACCES cannot come from it. What refuses here would
         // refuse root's file permission too, which is why setuid does not help.
         s.probe.open_error = EACCES;
         ForEachProgram(s, Setuid);
     },
     Cause::OpenRefusedDespiteMode, Severity::Problem, false},
    {"one program setuid root, the other with the capability, device as Debian leaves it",
     [](SystemState& s) {
         DeviceIsDebians(s);
         // Only brenval is setuid. brenvalfile keeps its capability, which covers raw I/O but not
         // file permissions, so the device's mode still stops it and the state as a whole fails.
         Setuid(s.programs.front());
     },
     Cause::DeviceModeDeniesUser, Severity::Problem, false},
    {"setuid to another user than root",
     [](SystemState& s) {
         ForEachProgram(s, [](ProgramState& p) {
             Setuid(p);
             // The setuid bit gives the rights of the owner, and here that is alice. Setuid has
             // removed the capability as well, so nothing is left that would allow the open.
             p.file.owner = Alice;
         });
     },
     Cause::ProgramWithoutRawIo, Severity::Problem, false},
    {"a pupil's programs holding cap_sys_rawio",
     [](SystemState& s) {
         // The run works, since the capability is still there; what is reported is that alice can
         // replace a program that holds rights. The severity is therefore Warning, against Info in
         // the next row, where the programs hold none.
         ForEachProgram(s, [](ProgramState& p) {
             p.file.owner = Alice;
             p.file.owner_name = "alice";
         });
     },
     Cause::ProgramNotVouchedFor, Severity::Warning, true},
    {"programs in /tmp, without rights",
     [](SystemState& s) {
         ForEachProgram(s, [](ProgramState& p) {
             // The right-hand side is worked out before either assignment, so it still sees the
             // old path: "/usr/bin/brenval" gives "/brenval" and then "/tmp/brenval".
             p.path = p.resolved_path = "/tmp" + p.path.substr(p.path.rfind('/'));
             p.directories = {{"/", RootOnly}, {"/tmp", {Root, Root, 01777, "root", "root"}}};
             p.capability.reset();
         });
     },
     Cause::ProgramNotVouchedFor, Severity::Info, false},
    {"lockdown integrity", [](SystemState& s) { s.lockdown = Lockdown::Integrity; },
     Cause::KernelLockdown, Severity::Problem, false},
    {"lockdown confidentiality", [](SystemState& s) { s.lockdown = Lockdown::Confidentiality; },
     Cause::KernelLockdown, Severity::Problem, false},
    {"lockdown refuses even setuid root",
     [](SystemState& s) {
         // Lockdown is a decision of the kernel that root's rights do not lift, so the setuid bit
         // that cures the refusals by file mode changes nothing here.
         s.lockdown = Lockdown::Integrity;
         ForEachProgram(s, Setuid);
     },
     Cause::KernelLockdown, Severity::Problem, false},
    {"Secure Boot on, kernel locked down",
     [](SystemState& s) {
         s.secure_boot = SecureBoot::On;
         // The lockdown has a Problem of its own, so Secure Boot is told as Info beside it.
         s.lockdown = Lockdown::Integrity;
     },
     Cause::SecureBootOn, Severity::Info, false},
    {"Secure Boot on, lockdown unreadable",
     [](SystemState& s) {
         s.secure_boot = SecureBoot::On;
         // Secure Boot often comes with lockdown, but here that cannot be read. The doubt makes a
         // Warning and the run is still expected to work.
         s.lockdown = Lockdown::Unknown;
     },
     Cause::SecureBootOn, Severity::Warning, true},
    {"Secure Boot on, kernel not locked down",
     [](SystemState& s) { s.secure_boot = SecureBoot::On; }, Cause::SecureBootOn, Severity::Info,
     true},
    {"root opens it", OpensAsRoot, Cause::RunningAsRoot, Severity::Info, true},
    {"root opens it and a card answers", OpensAsRoot, Cause::CardAnswers, Severity::Fine, true},
    {"root opens it, empty bus",
     [](SystemState& s) {
         OpensAsRoot(s);
         // Four registers at 0xFF are what undriven lines pulled high read as. The open itself
         // succeeds, so this is a Warning and the run counts as working.
         s.probe.registers = CardRegisters{0xFF, 0xFF, 0xFF, 0xFF};
     },
     Cause::NoCardAnswers, Severity::Warning, true},
    // A bus pulled low reads 0x00 where nothing answers.
    {"root opens it, empty bus pulled low",
     [](SystemState& s) {
         OpensAsRoot(s);
         s.probe.registers = CardRegisters{0x00, 0x00, 0x00, 0x00};
     },
     Cause::NoCardAnswers, Severity::Warning, true},
    {"root opens it, a card with its inputs and count at 0",
     [](SystemState& s) {
         OpensAsRoot(s);
         // Three registers at 0x00 as on a bus pulled low, but the third reads 0xFC. One register
         // off the common level is enough to tell a card from an empty bus.
         s.probe.registers = CardRegisters{0x00, 0x00, 0xFC, 0x00};
     },
     Cause::CardAnswers, Severity::Fine, true},
    {"root opens it, a read fails",
     [](SystemState& s) {
         OpensAsRoot(s);
         // The open succeeds, then a read at port 0x304 fails with EIO. No registers are given,
         // because an incomplete set says nothing about the card.
         s.probe = {0, EIO, 0x304, std::nullopt};
     },
     Cause::CardReadFailed, Severity::Problem, false},
    {"root refused without lockdown",
     [](SystemState& s) {
         // The probe still has the EPERM of the recommended installation. With full capabilities
         // and no lockdown neither of the usual reasons explains it, which is what the expected
         // cause says.
         s.user = {Root, "root", {Root}, {Root}, AllCapabilities, AllCapabilities};
     },
     Cause::OpenRefusedDespiteRawIo, Severity::Problem, false},
    {"mode allows, open refused", [](SystemState& s) { s.probe.open_error = EACCES; },
     Cause::OpenRefusedDespiteMode, Severity::Problem, false},
    {"device open to everyone",
     [](SystemState& s) {
         s.port_device->mode = 0666;
         s.probe.open_error = 0;
         // The third register is off the level of the others, so this state counts as one where a
         // card answers and brings no warning of an empty bus.
         s.probe.registers = CardRegisters{0, 0, 0xFC, 0};
     },
     Cause::DeviceOpenToEveryone, Severity::Warning, true},
    {"doctor refused as a pupil is", [](SystemState&) {}, Cause::ProcessLacksRawIo, Severity::Info,
     true},
    {"session without CAP_SYS_RAWIO in its bounding set",
     [](SystemState& s) { s.user.bounding_capabilities = AllCapabilities & ~RawIo; },
     Cause::BoundingSetLacksRawIo, Severity::Problem, false},
    {"programs not found", [](SystemState& s) { s.programs.clear(); }, Cause::ProgramsNotFound,
     Severity::Warning, false},
    {"programs not found, but the doctor opens it",
     [](SystemState& s) {
         OpensAsRoot(s);
         // With no program to judge, the verdict rests on the doctor's own open, which succeeds;
         // in the row before, the doctor is refused and the verdict is false.
         s.programs.clear();
     },
     Cause::ProgramsNotFound, Severity::Warning, true},
    {"built with a digital-output port", [](SystemState&) {}, Cause::DigitalOutputPortBuilt,
     Severity::Info, true},
    {"built without a digital-output port", [](SystemState& s) { s.digital_output_port.reset(); },
     Cause::DigitalOutputDisabled, Severity::Info, true},
    {"a pupil's user namespace, where the pupil is root", InPupilsNamespace,
     Cause::NestedUserNamespace, Severity::Problem, false},
    {"a pupil's user namespace, programs holding cap_sys_rawio",
     [](SystemState& s) { s.user_namespace = PupilsOwn; }, Cause::ProgramRunFails,
     Severity::Problem, false},
    {"a user namespace of its own that maps every ID to itself",
     [](SystemState& s) { s.user_namespace = OneToOneOfItsOwn; }, Cause::NestedUserNamespace,
     Severity::Problem, false},
    {"a user namespace that /proc does not show",
     [](SystemState& s) { s.user_namespace = Unreadable; }, Cause::UserNamespaceUnknown,
     Severity::Warning, true},
    {"programs with their C library linked in", [](SystemState&) {},
     Cause::ProgramHasCLibraryLinkedIn, Severity::Info, true},
    {"programs using the shared C library", UseSharedCLibrary, Cause::ProgramUsesSharedCLibrary,
     Severity::Info, true},
    {"built for the release it runs on", [](SystemState&) {}, Cause::ReleaseMatches,
     Severity::Fine, true},
    {"built on testing, run on the release it became",
     [](SystemState& s) { s.built_release = {"", "bookworm"}; }, Cause::ReleaseMatches,
     Severity::Fine, true},
    {"C library linked in, newer release", [](SystemState& s) { s.running_release = Trixie; },
     Cause::ReleaseDiffers, Severity::Warning, true},
    {"C library linked in, older release", [](SystemState& s) { s.running_release = Bullseye; },
     Cause::ReleaseDiffers, Severity::Warning, true},
    {"shared C library, newer release",
     [](SystemState& s) {
         // A C library of a newer release still runs programs built against an older one, so this
         // is a Warning. The next row turns the direction round, and there the programs do not
         // start.
         UseSharedCLibrary(s);
         s.running_release = Trixie;
     },
     Cause::ReleaseDiffers, Severity::Warning, true},
    {"shared C library, older release",
     [](SystemState& s) {
         UseSharedCLibrary(s);
         s.running_release = Bullseye;
     },
     Cause::ReleaseDiffers, Severity::Problem, false},
    {"shared C library, older release: the programs do not start",
     [](SystemState& s) {
         // The same state as in the row before, looked at for the finding on the run instead of
         // the one on the release.
         UseSharedCLibrary(s);
         s.running_release = Bullseye;
     },
     Cause::ProgramRunFails, Severity::Problem, false},
    {"built off Debian", [](SystemState& s) { s.built_release = {}; },
     Cause::BuiltReleaseUnknown, Severity::Info, true},
    {"running off Debian", [](SystemState& s) { s.running_release = {}; },
     Cause::RunningReleaseUnknown, Severity::Info, true},
    {"a brenvalfile copied into the Wine prefix", CopiedIntoWinePrefix,
     Cause::WineCopyWithoutRights, Severity::Problem, false},
    {"a link to the installed brenvalfile in the Wine prefix", LinkedIntoWinePrefix,
     Cause::ProgramHasRawIo, Severity::Fine, true},
    {"a copy in the Wine prefix, run by root", [](SystemState& s) {
         // The copy has no rights of its own, but root brings them to the run, so the copy that
         // fails for a pupil works here.
         CopiedIntoWinePrefix(s);
         OpensAsRoot(s);
     },
     Cause::RunningAsRoot, Severity::Info, true},
    {"a uid map that /proc shows without the namespace's inode",
     [](SystemState& s) {
         // The map is not one-to-one over the whole range, which is enough to know the namespace
         // is another one. The inode is needed only when the map looks like the PC's own.
         s.user_namespace = {PupilsOwn.uid_map, std::nullopt};
     },
     Cause::NestedUserNamespace, Severity::Problem, false},
};

}  // namespace

// Runs the whole table and ties three things together: the finding and its severity, the verdict
// on the run, and the rule that a Problem is reported if and only if that verdict is false.
TEST(Checks, EachStateNamesItsCauseAndTheExitStatus) {
    for (const Row& row : States) {
        SCOPED_TRACE(row.state);
        // A fresh state for each row: changes overwrite fields for good, and a leftover from one
        // row would alter the next.
        SystemState state = RecommendedInstallation();
        row.change(state);
        const Diagnosis diagnosis = Diagnose(state);
        const Finding* finding = Find(diagnosis, row.cause);
        // The pointer is used right below, so a missing finding must end the test here; the trace
        // names the row.
        ASSERT_NE(finding, nullptr);
        EXPECT_EQ(finding->severity, row.severity) << finding->text;
        EXPECT_EQ(diagnosis.run_would_work, row.run_would_work);
        // The report says PROBLEM exactly when a run would fail.
        EXPECT_EQ(HasProblem(diagnosis), !row.run_would_work);
    }
}

// Goes through the failing rows again and asks for at least one finding with a fix. It need not be
// the one the row names: the finding that the run fails, for instance, may leave the fix to the
// finding on its cause.
TEST(Checks, AFailingRunComesWithSomethingToDo) {
    for (const Row& row : States) {
        if (row.run_would_work) continue;
        SCOPED_TRACE(row.state);
        SystemState state = RecommendedInstallation();
        row.change(state);
        const Diagnosis diagnosis = Diagnose(state);
        EXPECT_TRUE(std::any_of(
            diagnosis.findings.begin(), diagnosis.findings.end(), [](const Finding& finding) {
                // The comparison relies on the order of the enumerators: Warning and what ranks
                // above it count, milder findings do not.
                return finding.severity >= Severity::Warning && !finding.fix.empty();
            }));
    }
}

TEST(Checks, PredictedRunNamesTheProgramsOwnMessage) {
    struct Case {
        int open_error;
        const char* message;
    };
    // EACCES is 13 and EPERM is 1 on Linux, the numbers in the first two messages. For EIO just
    // the beginning of the message is compared.
    for (const Case& c : {Case{EACCES, "\"Erreur E/S 13\""}, Case{EPERM, "\"Erreur E/S 1\""},
                          Case{ENOENT, "\"Fichier introuvable\""}, Case{EIO, "\"Acc"}}) {
        SCOPED_TRACE(c.open_error);
        SystemState state = RecommendedInstallation();
        // Without the capability the run fails whatever the error is, so the finding exists in all
        // four cases and only its message varies.
        ForEachProgram(state, [](ProgramState& p) { p.capability.reset(); });
        state.probe.open_error = c.open_error;
        const Diagnosis diagnosis = Diagnose(state);
        const Finding* run = Find(diagnosis, Cause::ProgramRunFails);
        ASSERT_NE(run, nullptr);
        EXPECT_NE(run->text.find(c.message), std::string::npos) << run->text;
        // The space after the path is part of the check: "/usr/bin/brenvalfile" also begins with
        // "/usr/bin/brenval" and would match without it.
        EXPECT_NE(run->text.find("/usr/bin/brenval "), std::string::npos) << run->text;
    }
}

TEST(Checks, AnEmptyBusIsToldAtTheLevelItReads) {
    struct Case {
        std::uint8_t level;
        const char* read;
        const char* would_read;
    };
    // 1023 is ten bits set, the highest value of a 10-bit reading, so a bus of ones gives 1023 and
    // a bus of zeros gives 0. The two cases keep the level seen and the values foretold in step.
    for (const Case& c : {Case{0xFF, "all read 0xFF", "read 1023 on every analog input and 1 on every"},
                          Case{0x00, "all read 0x00", "read 0 on every analog input and 0 on every"}}) {
        SCOPED_TRACE(c.read);
        SystemState state = RecommendedInstallation();
        OpensAsRoot(state);
        // The four registers have to be alike: a single one that differs would make it a card that
        // answers.
        state.probe.registers = CardRegisters{c.level, c.level, c.level, c.level};
        const Diagnosis diagnosis = Diagnose(state);
        const Finding* finding = Find(diagnosis, Cause::NoCardAnswers);
        ASSERT_NE(finding, nullptr);
        EXPECT_NE(finding->text.find(c.read), std::string::npos) << finding->text;
        EXPECT_NE(finding->text.find(c.would_read), std::string::npos) << finding->text;
    }
}

TEST(Checks, FixesNameTheUserAndTheProgram) {
    SystemState state = RecommendedInstallation();
    NotInEsao3(state);
    const Diagnosis not_in_group = Diagnose(state);
    ASSERT_NE(Find(not_in_group, Cause::UserNotInGroup), nullptr);
    EXPECT_EQ(Find(not_in_group, Cause::UserNotInGroup)->fix.front(), "sudo adduser alice esao3");

    // `state` can be built anew here because `not_in_group` holds findings of its own.
    state = RecommendedInstallation();
    // With brenval alone, the steps looked for below can only be about that program.
    state.programs.pop_back();
    state.programs.front().capability.reset();
    const Diagnosis without_capability = Diagnose(state);
    const Finding* without = Find(without_capability, Cause::ProgramWithoutRawIo);
    ASSERT_NE(without, nullptr);
    const auto& fix = without->fix;
    EXPECT_NE(std::find(fix.begin(), fix.end(), "sudo chown root:esao3 /usr/bin/brenval"),
              fix.end());
    // chown clears file capabilities, so setcap must come after it.
    const auto setcap = std::find_if(fix.begin(), fix.end(), [](const std::string& step) {
        // Only the beginning is compared, so the step may go on after the path.
        return step.starts_with("sudo setcap cap_sys_rawio+ep /usr/bin/brenval");
    });
    ASSERT_NE(setcap, fix.end());
    // Since the chown step is known to be in the list, this asks that setcap is not the first
    // step.
    EXPECT_GT(setcap - fix.begin(), 0);
}

// Two ways to be shut out of a program under 0750 with two different remedies: if the program has
// the wrong group, the program is changed; if the user is not in the right group, the user is
// added to it.
TEST(Checks, AProgramOfAnotherGroupGoesToEsao3RatherThanThePupilsToItsGroup) {
    SystemState state = RecommendedInstallation();
    ForEachProgram(state, [](ProgramState& p) {
        // alice is in esao3 but not in kmem, so she may not run the program. Number and name are
        // changed together, because the mode check and the text may use either.
        p.file.group = Kmem;
        p.file.group_name = "kmem";
    });
    const Diagnosis diagnosis = Diagnose(state);
    const Finding* not_executable = Find(diagnosis, Cause::ProgramNotExecutable);
    ASSERT_NE(not_executable, nullptr);
    EXPECT_EQ(not_executable->fix.front(), "sudo chown root:esao3 /usr/bin/brenval");

    // Puts the group back on the same state, so that the second half differs from a working
    // installation by alice's membership alone.
    ForEachProgram(state, [](ProgramState& p) {
        p.file.group = Esao3;
        p.file.group_name = "esao3";
    });
    NotInEsao3(state);
    const Diagnosis not_in_group = Diagnose(state);
    not_executable = Find(not_in_group, Cause::ProgramNotExecutable);
    ASSERT_NE(not_executable, nullptr);
    EXPECT_EQ(not_executable->fix.front(), "sudo adduser alice esao3");
}

TEST(Checks, LockdownFixFollowsWhatLockedTheKernelDown) {
    struct Case {
        SecureBoot secure_boot;
        const char* argument;
        const char* step;
    };
    // The second case has both possible origins, Secure Boot and a kernel argument, and the
    // argument decides the step. The third has an argument and no UEFI, so the step on Secure Boot
    // would make no sense.
    for (const Case& c : {Case{SecureBoot::On, "", "sudo mokutil --disable-validation"},
                          Case{SecureBoot::On, "integrity", "sudo update-grub"},
                          Case{SecureBoot::NotUefi, "confidentiality", "sudo update-grub"}}) {
        SCOPED_TRACE(c.step);
        SystemState state = RecommendedInstallation();
        // The level is the same in the three cases, even where the argument says
        // "confidentiality": what picks the fix is where the lockdown comes from.
        state.lockdown = Lockdown::Integrity;
        state.secure_boot = c.secure_boot;
        state.lockdown_argument = c.argument;
        const Diagnosis diagnosis = Diagnose(state);
        const Finding* lockdown = Find(diagnosis, Cause::KernelLockdown);
        ASSERT_NE(lockdown, nullptr);
        EXPECT_NE(std::find(lockdown->fix.begin(), lockdown->fix.end(), c.step),
                  lockdown->fix.end());
    }
}

namespace {

// Looks for the commands that give a program file rights, anywhere in the step. adduser is not
// among them, as adding a user to a group does not change the program.
bool RaisesRights(const std::string& step) {
    for (const char* command : {"setcap", "chown", "chmod", "dpkg-statoverride"})
        if (step.find(command) != std::string::npos) return true;
    return false;
}

// The expected line is put together as NoFix, the path, the reason and Replaceable, and compared
// whole, so a change in the wording must be made here too.
const std::string NoFix = "The doctor gives no fix that raises the rights of ";
const std::string Replaceable = ", so raised rights would go to whoever can replace it.";
// Unquoted, a shell would end the command at the first `;`, turn `${IFS}` into a separator and
// take the rest after `#` for a comment. The name also holds slashes, so it stands for several
// nested directories.
const std::string HostilePupilDirectory = "/home/alice/x;touch${IFS}/tmp/P;#";

// A way in which someone other than root could replace the program, with the complete line that
// has to explain it.
struct Untrusted {
    const char* state;
    std::function<void(ProgramState&)> change;
    std::string line;
};

// Each row starts from one installed brenval that is in order. Where several things are wrong, as
// in the row of the pupil's directory, the line names the topmost directory at fault.
const Untrusted UntrustedPrograms[] = {
    {"owned by a pupil",
     [](ProgramState& p) {
         p.file.owner = Alice;
         p.file.owner_name = "alice";
     },
     NoFix + "/usr/bin/brenval: it belongs to alice, not root" + Replaceable},
    {"its group may write it", [](ProgramState& p) { p.file.mode = 0770; },
     NoFix + "/usr/bin/brenval: the group esao3 may write it" + Replaceable},
    {"every user may write it", [](ProgramState& p) { p.file.mode = 0757; },
     NoFix + "/usr/bin/brenval: every user may write it" + Replaceable},
    {"in a pupil's directory with a name that runs a command",
     [](ProgramState& p) {
         // The path comes first because the list of directories is built from it on the next line.
         p.path = p.resolved_path = HostilePupilDirectory + "/brenval";
         p.directories = RootOnlyDirectoriesDownTo(p.path);
         // Index 0 is "/", 1 is "/home" and 2 is "/home/alice". From there down the directories
         // become alice's, so "/home/alice" is the first one that root does not own.
         for (std::size_t below_home = 2; below_home < p.directories.size(); ++below_home)
             p.directories[below_home].status = Alices;
     },
     NoFix + HostilePupilDirectory +
         "/brenval: the directory /home/alice belongs to alice, not root" + Replaceable},
    {"in /tmp",
     [](ProgramState& p) {
         p.path = p.resolved_path = "/tmp/brenval";
         // The sticky bit in 01777 does not change the verdict: a directory that every user may
         // write in counts as replaceable.
         p.directories = {{"/", RootOnly}, {"/tmp", {Root, Root, 01777, "root", "root"}}};
     },
     NoFix + "/tmp/brenval: every user may write in the directory /tmp" + Replaceable},
    {"under a directory of the group staff",
     [](ProgramState& p) {
         p.path = p.resolved_path = "/usr/local/bin/brenval";
         p.directories = RootOnlyDirectoriesDownTo(p.path);
         // Index 2 is "/usr/local", after "/" and "/usr". Root owns it, but 02775 lets the group
         // write, and that alone is enough for the refusal.
         p.directories[2].status = {Root, 50, 02775, "root", "staff"};
     },
     NoFix + "/usr/local/bin/brenval: the group staff may write in the directory /usr/local" +
         Replaceable},
    {"reached through a link in a pupil's directory",
     [](ProgramState& p) {
         // The file itself stays in /usr/bin below root's directories. The directories on the way
         // to the link are added to those, since whoever can write in them can make the link lead
         // elsewhere. "/home/alice/bin" being root's does not help, because alice can rename it
         // within her own directory.
         p.path = "/home/alice/bin/brenval";
         p.directories.push_back({"/home", RootOnly});
         p.directories.push_back({"/home/alice", Alices});
         p.directories.push_back({"/home/alice/bin", RootOnly});
     },
     NoFix + "/home/alice/bin/brenval: the directory /home/alice belongs to alice, not root" +
         Replaceable},
    {"whose path cannot be followed", [](ProgramState& p) { p.resolved_path.clear(); },
     NoFix + "/usr/bin/brenval: that path cannot be followed to the file and the directories that "
             "hold it."},
};

// Each place that would otherwise print a command on the program's path.
const std::pair<const char*, std::function<void(SystemState&)>> RightsLacking[] = {
    {"without capability",
     [](SystemState& s) { ForEachProgram(s, [](ProgramState& p) { p.capability.reset(); }); }},
    {"capability of a user namespace",
     [](SystemState& s) {
         // The capability is present and looks right apart from the namespace it belongs to, so
         // this reaches another finding than a missing one does.
         ForEachProgram(s, [](ProgramState& p) { p.capability->namespace_root = 100000; });
     }},
    {"capability attribute malformed",
     [](SystemState& s) {
         ForEachProgram(s, [](ProgramState& p) {
             p.capability.reset();
             p.capability_malformed = true;
         });
     }},
    {"program no one may run",
     [](SystemState& s) { ForEachProgram(s, [](ProgramState& p) { p.file.mode &= ~0111; }); }},
    {"user outside the group of the program", NotInEsao3},
};

}  // namespace

// Crosses the reasons not to vouch for a program with the states that would normally call for a
// command on it. In none of the combinations may a fix raise rights or even name the program, and
// the refusal must be explained.
TEST(Checks, ProgramsThatOthersMayReplaceGetNoCommandThatRaisesTheirRights) {
    for (const Untrusted& untrusted : UntrustedPrograms) {
        for (const auto& [lacking, change] : RightsLacking) {
            SCOPED_TRACE(std::string(untrusted.state) + ", " + lacking);
            SystemState state = RecommendedInstallation();
            // One program only, so that the fixes of a second one that is in order do not mix with
            // those under test.
            state.programs = {InstalledProgram("/usr/bin/brenval")};
            // This has to come before the other change: some rows set the whole mode, and one of
            // the changes then clears the execute bits in it. The other way round the mode would
            // get its execute bits back. The write bits that make the program replaceable survive
            // the clearing.
            untrusted.change(state.programs.front());
            change(state);
            // Refers into `state.programs`, which is not resized after this point.
            const ProgramState& program = state.programs.front();
            const Diagnosis diagnosis = Diagnose(state);

            const Finding* why = Find(diagnosis, Cause::ProgramNotVouchedFor);
            ASSERT_NE(why, nullptr);
            EXPECT_EQ(why->text, untrusted.line);
            for (const Finding& finding : diagnosis.findings) {
                for (const std::string& step : finding.fix) {
                    EXPECT_FALSE(RaisesRights(step)) << step;
                    EXPECT_EQ(step.find(program.path), std::string::npos) << step;
                    // Searching for an empty text succeeds at position 0, so the check would fail
                    // on any step in the row whose path cannot be followed.
                    if (!program.resolved_path.empty()) {
                        EXPECT_EQ(step.find(program.resolved_path), std::string::npos) << step;
                    }
                }
            }
            EXPECT_FALSE(diagnosis.run_would_work);
            // Refusing the commands must not leave the user with nothing: some Problem still comes
            // with a step to take.
            EXPECT_TRUE(std::any_of(
                diagnosis.findings.begin(), diagnosis.findings.end(), [](const Finding& finding) {
                    return finding.severity == Severity::Problem && !finding.fix.empty();
                }));
        }
    }
}

// A link is no reason for refusal by itself. When root alone can write along both paths, the
// commands are given, and they name the file where it really is rather than the link.
TEST(Checks, ARootOnlyProgramReachedThroughALinkIsFixedWhereTheLinkLeads) {
    SystemState state = RecommendedInstallation();
    ProgramState program = InstalledProgram("/opt/esao3/bin/brenval");
    program.path = "/usr/local/bin/brenval";
    // InstalledProgram has listed the directories above the target, "/" among them; these are the
    // ones on the way to the link.
    for (const char* directory : {"/usr", "/usr/local", "/usr/local/bin"})
        program.directories.push_back({directory, RootOnly});
    program.capability.reset();
    state.programs = {program};
    const Diagnosis diagnosis = Diagnose(state);

    EXPECT_EQ(Find(diagnosis, Cause::ProgramNotVouchedFor), nullptr);
    ASSERT_NE(Find(diagnosis, Cause::ProgramFound), nullptr);
    EXPECT_TRUE(Find(diagnosis, Cause::ProgramFound)
                    ->text.starts_with("Found /usr/local/bin/brenval, which leads to "
                                       "/opt/esao3/bin/brenval: owner root,"));
    const Finding* without = Find(diagnosis, Cause::ProgramWithoutRawIo);
    ASSERT_NE(without, nullptr);
    // The order is part of the check: setcap comes last, because chown before it would otherwise
    // wipe the capability just set. Steps after the third are left open.
    EXPECT_EQ(std::vector<std::string>(without->fix.begin(), without->fix.begin() + 3),
              (std::vector<std::string>{"sudo chown root:esao3 /opt/esao3/bin/brenval",
                                        "sudo chmod 0750 /opt/esao3/bin/brenval",
                                        "sudo setcap cap_sys_rawio+ep /opt/esao3/bin/brenval"}));
}

// Only root made these directories, yet with names chosen to run commands when pasted.
TEST(Checks, EveryFixLineGivesShAHostileNameAsOneWordAndRunsNothing) {
    // An array rather than a literal, because mkdtemp writes the final name over the X characters.
    char trace[] = "/tmp/esao3-doctor-fix-XXXXXX";
    ASSERT_NE(mkdtemp(trace), nullptr);
    // Built after mkdtemp, so that it holds the real directory. The name mixes a quote, a space,
    // `$(...)`, `;` and `#`; if a shell took part of it as a command, a file P or Q would appear
    // in `trace`.
    const std::string directory =
        "/opt/it's $(touch${IFS}" + std::string(trace) + "/Q) x;touch${IFS}" + trace + "/P;#";
    const std::string path = directory + "/brenval";
    // The user name gets its own quote and its own file, U, because the adduser step prints the
    // name instead of a path.
    const std::string user = "o'brien;touch${IFS}" + std::string(trace) + "/U";
    for (const auto& [lacking, change] : RightsLacking) {
        SCOPED_TRACE(lacking);
        SystemState state = RecommendedInstallation();
        state.user.name = user;
        // Root owns the directories of this path, so the doctor vouches for the program and does
        // print commands that contain it.
        state.programs = {InstalledProgram(path)};
        change(state);
        const Diagnosis diagnosis = Diagnose(state);

        int hostile_lines = 0;
        for (const Finding& finding : diagnosis.findings) {
            for (const std::string& step : finding.fix) {
                // "touch" occurs in both the path and the user name, so it picks out the steps
                // that contain one of them.
                if (step.find("touch") == std::string::npos) continue;
                ++hostile_lines;
                EXPECT_TRUE(step.starts_with("sudo ")) << step;
                EXPECT_TRUE(step.find(ShellQuoted(path)) != std::string::npos ||
                            step.find(ShellQuoted(user)) != std::string::npos)
                    << step;
                // Splits the step as sh would and looks for the original name as one complete
                // word: quoting has to neither break it up nor alter it.
                const std::vector<std::string> words = SudoArguments(step, trace);
                EXPECT_TRUE(std::find(words.begin(), words.end(), path) != words.end() ||
                            std::find(words.begin(), words.end(), user) != words.end())
                    << step;
            }
        }
        // Without this a doctor that printed no such step would pass, with nothing checked.
        EXPECT_GT(hostile_lines, 0);
    }
    // The steps of all the states have been through by now, so an empty directory shows that none
    // of the embedded commands ran.
    EXPECT_TRUE(fs::is_empty(trace)) << "a fix line ran a command";
    fs::remove_all(trace);
}

namespace {

// Wider than RaisesRights: it also covers access to the device, by mknod or a udev rule, and
// membership of a group.
bool GrantsRights(const std::string& step) {
    for (const char* command : {"setcap", "chown", "chmod", "chgrp", "mknod", "adduser", "udev"})
        if (step.find(command) != std::string::npos) return true;
    return false;
}

// Each state where the doctor in the PC's own namespace gives a command that grants rights.
const std::pair<const char*, std::function<void(SystemState&)>> RightsGranted[] = {
    {"device as Debian leaves it", DeviceIsDebians},
    {"device node missing",
     [](SystemState& s) {
         // Only the node is gone and the kernel still has the device, so the remedy is to create
         // the node again.
         s.port_device.reset();
         s.probe.open_error = ENOENT;
     }},
    {"device open to everyone", [](SystemState& s) { s.port_device->mode = 0666; }},
    {"programs without capability",
     [](SystemState& s) { ForEachProgram(s, [](ProgramState& p) { p.capability.reset(); }); }},
    {"capability of a user namespace",
     [](SystemState& s) {
         ForEachProgram(s, [](ProgramState& p) { p.capability->namespace_root = 100000; });
     }},
    {"capability attribute malformed",
     [](SystemState& s) {
         ForEachProgram(s, [](ProgramState& p) {
             p.capability.reset();
             p.capability_malformed = true;
         });
     }},
    {"program no one may run",
     [](SystemState& s) { ForEachProgram(s, [](ProgramState& p) { p.file.mode &= ~0111; }); }},
    {"user outside the group", NotInEsao3},
};

// A namespace other than the known own one, the cause it must give and a part of the line that
// explains it.
struct Namespace {
    const char* state;
    UserNamespace user_namespace;
    Cause cause;
    std::string said;  // in the line that tells why
};

// The uid map is quoted with its runs of spaces reduced to one and its lines joined by "; ". Where
// the map is one-to-one there is no translation to report, so the line speaks of the capabilities
// instead.
const Namespace OtherNamespaces[] = {
    {"a pupil's, mapping the pupil to root", PupilsOwn, Cause::NestedUserNamespace,
     "(uid map \"0 1000 1\": the owners and users it sees are translated): no run from here can "
     "open /dev/port, and the doctor gives no fix that grants rights."},
    {"one of its own with a map of two ranges", TwoRangesOfItsOwn, Cause::NestedUserNamespace,
     "(uid map \"0 1000 1; 1 100000 65536\": the owners"},
    {"one of its own that maps every ID to itself", OneToOneOfItsOwn, Cause::NestedUserNamespace,
     "(capabilities count only inside it): no run from here can open /dev/port"},
    {"one that /proc does not show", Unreadable, Cause::UserNamespaceUnknown,
     "cannot tell whether it runs in the PC's own user namespace"},
};

}  // namespace

// The counterpart of the next test: it shows that these states do lead to commands that grant
// rights. Without it, finding none in another namespace would prove nothing.
TEST(Checks, TheStatesThatGiveCommandsGrantingRightsAreThoseOfThePcsOwnNamespace) {
    for (const auto& [granted, change] : RightsGranted) {
        SCOPED_TRACE(granted);
        SystemState state = RecommendedInstallation();
        change(state);
        const Diagnosis diagnosis = Diagnose(state);
        EXPECT_TRUE(std::any_of(
            diagnosis.findings.begin(), diagnosis.findings.end(), [](const Finding& finding) {
                return std::any_of(finding.fix.begin(), finding.fix.end(), GrantsRights);
            }));
        EXPECT_EQ(Find(diagnosis, Cause::NestedUserNamespace), nullptr);
        EXPECT_EQ(Find(diagnosis, Cause::UserNamespaceUnknown), nullptr);
    }
}

// Four namespaces, eight states and both kinds of user make 64 combinations. In another namespace
// IDs and capabilities do not mean what they seem to, so no command that grants rights may rest on
// them.
TEST(Checks, OutsideThePcsOwnUserNamespaceNoFixGrantsRightsAndOneLineSaysWhy) {
    for (const Namespace& other : OtherNamespaces) {
        for (const auto& [granted, change] : RightsGranted) {
            for (const bool as_root : {false, true}) {
                SCOPED_TRACE(std::string(other.state) + ", " + granted +
                             (as_root ? ", root inside" : ""));
                SystemState state = RecommendedInstallation();
                change(state);
                if (as_root) InPupilsNamespace(state);
                // Must follow InPupilsNamespace, which sets a namespace of its own and would
                // otherwise replace the one under test.
                state.user_namespace = other.user_namespace;
                const Diagnosis diagnosis = Diagnose(state);

                const auto why = std::count_if(
                    diagnosis.findings.begin(), diagnosis.findings.end(),
                    [&](const Finding& finding) { return finding.cause == other.cause; });
                // Exactly one: the explanation must not be repeated for each program or each fix
                // held back.
                EXPECT_EQ(why, 1);
                const Finding* line = Find(diagnosis, other.cause);
                ASSERT_NE(line, nullptr);
                EXPECT_NE(line->text.find(other.said), std::string::npos) << line->text;
                // Being root inside says nothing about being root on the PC, so this finding must
                // not appear, not even when the namespace is merely unknown.
                EXPECT_EQ(Find(diagnosis, Cause::RunningAsRoot), nullptr);
                // An unknown namespace may still be the PC's own, so for that one neither the
                // verdict nor these causes are laid down.
                if (other.cause == Cause::NestedUserNamespace) {
                    // Capabilities inside explain nothing of what the kernel refuses outside.
                    EXPECT_EQ(Find(diagnosis, Cause::OpenRefusedDespiteRawIo), nullptr);
                    EXPECT_EQ(Find(diagnosis, Cause::OpenRefusedDespiteMode), nullptr);
                    EXPECT_FALSE(diagnosis.run_would_work);
                }
                for (const Finding& finding : diagnosis.findings)
                    for (const std::string& step : finding.fix)
                        EXPECT_FALSE(GrantsRights(step)) << step;
            }
        }
    }
}

namespace {

// Unlike a Row, this compares the text and the list of fixes in full; an empty list means that the
// finding must have no fix.
struct Told {
    const char* state;
    std::function<void(SystemState&)> change;
    Cause cause;
    std::string text;
    std::vector<std::string> fix;
};

// The start shared by the lines on the release. It holds the number and the codename of the built
// release, as RecommendedInstallation sets them.
const std::string MadeForBookworm = "This build of esao3 was made for Debian 12 (bookworm), ";

const Told CLibraryAndRelease[] = {
    {"C library linked in", [](SystemState&) {}, Cause::ProgramHasCLibraryLinkedIn,
     "/usr/bin/brenval has its C library linked into it: the updates of the package libc6 that "
     "apt installs do not reach it, only a new esao3 package built with them does.",
     {}},
    {"shared C library", UseSharedCLibrary, Cause::ProgramUsesSharedCLibrary,
     "/usr/bin/brenval uses the system's shared C library (libc.so.6, through "
     "/lib/ld-linux.so.2): the updates of the package libc6 that apt installs reach it at its "
     "next run.",
     {}},
    {"same release", [](SystemState&) {}, Cause::ReleaseMatches,
     MadeForBookworm + "the release this PC runs.", {}},
    {"C library linked in, another release", [](SystemState& s) { s.running_release = Trixie; },
     Cause::ReleaseDiffers,
     MadeForBookworm + "but this PC runs Debian 13 (trixie). Its programs carry their C library "
                       "and start all the same, but the package was made for another release.",
     {"Install the esao3 package made for Debian 13 (trixie) in place of this one."}},
    {"shared C library, a newer release",
     [](SystemState& s) {
         UseSharedCLibrary(s);
         s.running_release = Trixie;
     },
     Cause::ReleaseDiffers,
     MadeForBookworm + "but this PC runs Debian 13 (trixie). Its programs use the shared C "
                       "library, which a newer release keeps compatible, so they start, but the "
                       "package was made for another release.",
     {"Install the esao3 package made for Debian 13 (trixie) in place of this one."}},
    {"shared C library, an older release",
     [](SystemState& s) {
         UseSharedCLibrary(s);
         s.running_release = Bullseye;
     },
     Cause::ReleaseDiffers,
     MadeForBookworm + "but this PC runs Debian 11 (bullseye). Programs that use the shared C "
                       "library need that of their own release or a newer one: here they do "
                       "not start.",
     {"Install the esao3 package made for Debian 11 (bullseye) in place of this one."}},
    {"shared C library, an older release, the run",
     [](SystemState& s) {
         // This finding has no fix of its own: the step to take stands with the finding on the
         // release in the row above.
         UseSharedCLibrary(s);
         s.running_release = Bullseye;
     },
     Cause::ProgramRunFails,
     "You could not start /usr/bin/brenval: it needs the C library of Debian 12 (bookworm) or a "
     "newer one, and the loader would say which symbol version it lacks.",
     {}},
    {"no program found, another release",
     [](SystemState& s) {
         s.programs.clear();
         // A release without a version number is told by its codename alone, "Debian forky", and
         // with no program found the line says nothing about a C library.
         s.running_release = {"", "forky"};
     },
     Cause::ReleaseDiffers,
     MadeForBookworm + "but this PC runs Debian forky. Its package was made for another release.",
     {"Install the esao3 package made for Debian forky in place of this one."}},
};

}  // namespace

TEST(Checks, TheCLibraryAndTheReleaseAreToldAsThePackageStands) {
    for (const Told& told : CLibraryAndRelease) {
        SCOPED_TRACE(told.state);
        SystemState state = RecommendedInstallation();
        // Leaves brenval alone before the change is applied, so the finding looked up by its cause
        // is the one about the program the texts name.
        state.programs.pop_back();
        told.change(state);
        const Diagnosis diagnosis = Diagnose(state);
        const Finding* finding = Find(diagnosis, told.cause);
        ASSERT_NE(finding, nullptr);
        EXPECT_EQ(finding->text, told.text);
        EXPECT_EQ(finding->fix, told.fix);
    }
}

// With no linkage known, neither of the two statements about the C library can be made, and
// silence is expected rather than a guess.
TEST(Checks, AProgramThatIsNoElfFileGetsNoLineOnItsCLibrary) {
    SystemState state = RecommendedInstallation();
    ForEachProgram(state, [](ProgramState& p) { p.linkage.reset(); });
    const Diagnosis diagnosis = Diagnose(state);
    EXPECT_EQ(Find(diagnosis, Cause::ProgramHasCLibraryLinkedIn), nullptr);
    EXPECT_EQ(Find(diagnosis, Cause::ProgramUsesSharedCLibrary), nullptr);
}

// The fix depends on where brenvalfile is installed, and the copy's path must come out quoted.
// With no installed one found, the steps fall back on "/usr/bin/brenvalfile".
TEST(Checks, ACopyInTheWinePrefixIsReplacedByALinkToTheInstalledOne) {
    struct Case {
        const char* installation;
        std::function<void(SystemState&)> change;
        std::string installed;
    };
    const Case cases[] = {
        {"installed in /usr/bin", [](SystemState&) {}, "/usr/bin/brenvalfile"},
        {"installed in /opt/esao3",
         [](SystemState& s) {
             // One program in another place: the fix has to take the path from the state instead
             // of assuming /usr/bin.
             s.programs = {InstalledProgram("/opt/esao3/bin/brenvalfile")};
         },
         "/opt/esao3/bin/brenvalfile"},
        {"no installed one found", [](SystemState& s) { s.programs.clear(); },
         "/usr/bin/brenvalfile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installation);
        SystemState state = RecommendedInstallation();
        c.change(state);
        CopiedIntoWinePrefix(state);
        const Diagnosis diagnosis = Diagnose(state);
        const Finding* copy = Find(diagnosis, Cause::WineCopyWithoutRights);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy->text.find(WineCopyPath), std::string::npos) << copy->text;
        // 1 is EPERM, the error the recommended installation leaves in the probe: the device's
        // mode lets alice through, and the copy lacks the capability.
        EXPECT_NE(copy->text.find("\"Erreur E/S 1\""), std::string::npos) << copy->text;
        std::string windows_path = "Z:" + c.installed;
        std::replace(windows_path.begin(), windows_path.end(), '/', '\\');
        // Both steps are read by index below, so another number of them has to end the test here.
        ASSERT_EQ(copy->fix.size(), 2u);
        EXPECT_NE(copy->fix[0].find(windows_path), std::string::npos) << copy->fix[0];
        // The copy's path needs the quotes for its space. `-f` makes ln replace the copy that is
        // already there.
        EXPECT_EQ(copy->fix[1], "ln -sf " + c.installed + " '" + WineCopyPath + "'");
        // The installed programs may be in order, but a copy without rights is enough to make the
        // verdict false.
        EXPECT_FALSE(diagnosis.run_would_work);
    }
}
