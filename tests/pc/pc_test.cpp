// brenval and brenvalfile on a PC: Debian's kernel, booted in QEMU, runs them on its real
// /dev/port; QEMU's trace tells every port access they make, in order. Nothing answers at the
// card's ports but QEMU's debugcon devices, so the other ports read 0xFF, as on a PC without the
// card, on each of the machines: the 64-bit PC, and the old lab PC with its ISA bus alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pc_vm.hpp"

namespace {

using pc_vm::Access;
using Accesses = std::vector<Access>;

// The card's block of ports.
constexpr unsigned CardFirstPort = 0x300;
constexpr unsigned CardLastPort = 0x31F;
constexpr unsigned AnalogOutputPort = 0x310;
#ifdef ESAO3_DIGITAL_OUTPUT_PORT
constexpr unsigned DigitalOutputPort = ESAO3_DIGITAL_OUTPUT_PORT;
// What the digital-output register reads before sb sets or clears one bit of it.
constexpr unsigned DigitalOutputs = 0x41;
#endif

Access Read(unsigned port, unsigned byte) { return {false, port, byte}; }
Access Write(unsigned port, unsigned byte) { return {true, port, byte}; }

// The accesses of an analog read of a channel whose registers nothing answers.
Accesses AnalogRead(unsigned channel) {
    return {Write(0x309, channel * 32), Read(0x30D, 0xFF), Read(0x30C, 0xFF)};
}

std::string Report(const std::string& module, int code) {
    return "Exception EInOutError dans le module " + module + " dans XXXXXXXX.\nErreur E/S " +
           std::to_string(code) + ".\n";
}

struct Case {
    std::string name;
    std::string shell;  // as root, in /root
    std::string out;
    std::string err = "";  // report with its address as XXXXXXXX
    int status = 0;
    std::string result_file = "";  // reported after the command when not empty
    std::string file_content = "";
    Accesses accesses = {};
};

// A kernel without lockdown: root may open /dev/port. brenval and brenvalfile are in
// /usr/local/bin, on PATH; brenvalfile also in /opt/esao3.
std::vector<Case> UnlockedCases() {
    return {
        {.name = "sa_writes_the_low_byte_of_the_code",
         .shell = "brenval sa 0 300",
         .out = "300\n",
         .accesses = {Write(AnalogOutputPort, 0x2C)}},
        {.name = "stdsa_writes_minus_one_as_ff",
         .shell = "brenval stdsa 0 -1",
         .out = "-1\n",
         .accesses = {Write(AnalogOutputPort, 0xFF)}},
        {.name = "sad_rounds_the_extended_quotient",
         .shell = "brenval sad 0 0.06",
         .out = "   0.06000\n",
         .accesses = {Write(AnalogOutputPort, 0x01)}},
        {.name = "sad_rounds_a_tie_to_even",
         .shell = "brenval sad 0 2.5",
         .out = "   2.50000\n",
         .accesses = {Write(AnalogOutputPort, 0x3E)}},
        {.name = "sad_on_another_channel_touches_nothing",
         .shell = "brenval sad 1 5",
         .out = "-777.00000\n"},
        {.name = "ea_selects_then_reads_high_then_low",
         .shell = "brenval ea 3",
         .out = "1023\n",
         .accesses = AnalogRead(3)},
        {.name = "ead_selects_channel_7",
         .shell = "brenval ead 7",
         .out = "   1.02300\n",
         .accesses = AnalogRead(7)},
        {.name = "ea_out_of_range_touches_nothing", .shell = "brenval ea 8", .out = "-777\n"},
        {.name = "eb_reads_the_low_inputs",
         .shell = "brenval eb 0",
         .out = "1\n",
         .accesses = {Read(0x304, 0xFF)}},
        {.name = "eb_reads_the_high_inputs",
         .shell = "brenval stdeb 15",
         .out = "1\n",
         .accesses = {Read(0x314, 0xFF)}},
#ifdef ESAO3_DIGITAL_OUTPUT_PORT
        {.name = "sb_sets_its_bit_and_keeps_the_others",
         .shell = "brenval sb 2 1",
         .out = "201\n",
         .accesses = {Read(DigitalOutputPort, DigitalOutputs),
                      Write(DigitalOutputPort, DigitalOutputs | 0x10)}},
        {.name = "sb_clears_its_bit_and_keeps_the_others",
         .shell = "brenval sb 0 0",
         .out = "0\n",
         .accesses = {Read(DigitalOutputPort, DigitalOutputs),
                      Write(DigitalOutputPort, DigitalOutputs & ~0x01)}},
        {.name = "stdsb_sets_output_3",
         .shell = "brenval stdsb 3 1",
         .out = "301\n",
         .accesses = {Read(DigitalOutputPort, DigitalOutputs),
                      Write(DigitalOutputPort, DigitalOutputs | 0x20)}},
#else
        {.name = "sb_without_a_port_touches_nothing", .shell = "brenval sb 2 1", .out = "-777\n"},
#endif
        {.name = "sb_out_of_range_touches_nothing", .shell = "brenval sb 4 1", .out = "-777\n"},
        {.name = "titre_touches_nothing", .shell = "brenval titre", .out = "ESAO3 (et ESAO4 ?)\n"},
        {.name = "brenvalfile_writes_beside_its_path",
         .shell = "/opt/esao3/brenvalfile ea 3",
         .out = "",
         .result_file = "/opt/esao3/fdll32.txt",
         .file_content = "1023\n",
         .accesses = AnalogRead(3)},
        {.name = "brenvalfile_by_bare_name_writes_in_the_current_folder",
         .shell = "mkdir -p /tmp/work && cd /tmp/work && brenvalfile eb 8",
         .out = "",
         .result_file = "/tmp/work/fdll32.txt",
         .file_content = "1\n",
         .accesses = {Read(0x314, 0xFF)}},
        {.name = "a_user_without_rights_is_refused_with_13",
         .shell = "su eleve -c 'brenval ea 3'",
         .out = "",
         .err = Report("brenval", 13),
         .status = 1},
        {.name = "brenvalfile_of_a_user_without_rights_leaves_its_file_empty",
         .shell = "cp /opt/esao3/brenvalfile /home/eleve/ && "
                  "su eleve -c '/home/eleve/brenvalfile sa 0 300'",
         .out = "",
         .err = Report("brenvalfile", 13),
         .status = 1,
         .result_file = "/home/eleve/fdll32.txt",
         .file_content = ""},
        {.name = "root_without_rawio_stays_root", .shell = "without-rawio id -u", .out = "0\n"},
        {.name = "root_without_rawio_is_refused_with_1",
         .shell = "without-rawio brenval ea 3",
         .out = "",
         .err = Report("brenval", 1),
         .status = 1},
        {.name = "eb_of_root_without_rawio_is_refused_with_1",
         .shell = "without-rawio brenval eb 0",
         .out = "",
         .err = Report("brenval", 1),
         .status = 1},
    };
}

// The two ways the package gives the rights, set up as it does on a lab PC: the udev rule gives
// /dev/port to the group esao3 with mode 0660, and the programs are root:esao3 0750 with the file
// capability cap_sys_rawio+ep, or setuid root instead. /opt/esao3 is the class's program folder,
// which every pupil may write.
enum class Form { Capability, Setuid };

const std::string Programs =
    "/usr/local/bin/brenval /usr/local/bin/brenvalfile /opt/esao3/brenvalfile "
    "/usr/local/bin/esao3-record";

std::string InstallShell(Form form) {
    return "chgrp esao3 /dev/port && chmod 0660 /dev/port && chgrp esao3 " + Programs +
           " && chmod 0750 " + Programs + " && " +
           (form == Form::Capability ? "for p in " + Programs + "; do setcap cap_sys_rawio+ep $p; done"
                                     : "chmod 4750 " + Programs) +
           " && chgrp esao3 /opt/esao3 && chmod 0775 /opt/esao3";
}

std::string AsPupil(const std::string& shell) {
    if (shell.find('\'') != std::string::npos) throw std::logic_error("quote in " + shell);
    return "su eleve -c '" + shell + "'";
}

// What at-pause tells of a pupil's run, the pupil 1000 of group 1000: its user ids, its group ids
// (real, effective, saved, file system), and its capabilities permitted and in effect.
std::string PupilsRightsInThePause(const std::string& groups, const std::string& permitted) {
    return "Uid:\t1000\t1000\t1000\t1000\nGid:\t" + groups + "\nCapPrm:\t" + permitted +
           "\nCapEff:\t0000000000000000\n";
}
const std::string CallersGroups = "1000\t1000\t1000\t1000";
const std::string RawIoAlone = "0000000000020000";
// CAP_SYS_RAWIO and root's file permission, CAP_DAC_OVERRIDE.
const std::string RawIoAndFilePermission = "0000000000020002";
const std::string NoCapability = "0000000000000000";

// Between two opens of /dev/port, a pupil's run holds the caller's ids alone, the capabilities
// it kept permitted but not in effect: CAP_SYS_RAWIO, and a setuid-root run root's file
// permission beside it.
std::string PermittedBetweenOpens(Form form) {
    return form == Form::Capability ? RawIoAlone : RawIoAndFilePermission;
}

// What a classmate may plant on the way to a pupil's result file in the class's folder: a hard
// link to the pupil's notes, made where fs.protected_hardlinks is 0 and met under either setting,
// or, behind the folder owner's link fdll32.txt -> out.txt, a link or a FIFO as out.txt. Each is
// refused before any port is touched, and the notes stay as they were.
std::vector<Case> WayToTheFileCases() {
    const std::string notes = "echo notes > /home/eleve/notes && chown eleve /home/eleve/notes && "
                              "chmod 600 /home/eleve/notes && "
                              "rm -f /opt/esao3/fdll32.txt /opt/esao3/out.txt && ";
    const std::string run = AsPupil("/opt/esao3/brenvalfile sa 0 13");
    const std::string setting = "/proc/sys/fs/protected_hardlinks";
    // The boot's own setting is given back after the run.
    const auto hard_link_met_with = [&](const std::string& value) {
        return notes + "was=$(cat " + setting + ") && echo 0 > " + setting +
               " && su camarade -c 'ln /home/eleve/notes /opt/esao3/fdll32.txt' && echo " + value +
               " > " + setting + " && " + run + "; status=$?; echo $was > " + setting +
               "; exit $status";
    };
    const std::string owners_link = notes + "ln -s out.txt /opt/esao3/fdll32.txt && ";
    std::vector<Case> cases = {
        {.name = "classmates_hard_link_met_with_protected_hardlinks_0",
         .shell = hard_link_met_with("0"),
         .out = ""},
        {.name = "classmates_hard_link_met_with_protected_hardlinks_1",
         .shell = hard_link_met_with("1"),
         .out = ""},
        {.name = "owners_link_to_a_classmates_link",
         .shell = owners_link + "su camarade -c 'ln -s /home/eleve/notes /opt/esao3/out.txt' && " +
                  run,
         .out = ""},
        {.name = "owners_link_to_a_classmates_fifo",
         .shell = owners_link + "su camarade -c 'mkfifo -m 666 /opt/esao3/out.txt' && " + run,
         .out = ""},
    };
    for (Case& c : cases) {
        c.err = Report("brenvalfile", 13);
        c.status = 1;
        c.result_file = "/home/eleve/notes";
        c.file_content = "notes\n";
    }
    return cases;
}

// Every command of the PC's cases that reaches the card, run by a pupil.
std::vector<Case> PupilsCardCases() {
    std::vector<Case> cases;
    for (Case c : UnlockedCases()) {
        if (c.accesses.empty() && c.shell.find("titre") == std::string::npos) continue;
        c.name = "pupil_" + c.name;
        c.shell = AsPupil(c.shell);
        cases.push_back(c);
    }
    return cases;
}

std::vector<Case> FormCases(Form form) {
    std::vector<Case> cases = {{.name = "installed_as_the_package_does", .shell = InstallShell(form), .out = ""}};
    for (const Case& c : PupilsCardCases()) cases.push_back(c);
    // The result file leading to /dev/port is opened without CAP_SYS_RAWIO in effect: the kernel
    // refuses it, and nothing of the line reaches the PC's ports.
    for (const std::string command : {"titre", "detail", "sa 0 13"}) {
        std::string name = "result_file_leading_to_dev_port_is_refused_" + command;
        for (char& c : name) c = c == ' ' ? '_' : c;
        cases.push_back({.name = name,
                         .shell = AsPupil("cd && ln -sf /dev/port fdll32.txt && "
                                          "ln -sf /usr/local/bin/brenvalfile . && ./brenvalfile " +
                                          command),
                         .out = "",
                         .err = Report("brenvalfile", 1),
                         .status = 1});
    }
    // What a classmate plants in the class's folder is refused, and leaves the run free.
    const std::string notes = "echo notes > /home/eleve/notes && chown eleve /home/eleve/notes && "
                              "chmod 600 /home/eleve/notes && rm -f /opt/esao3/fdll32.txt && ";
    cases.push_back({.name = "classmates_link_in_the_shared_folder_is_refused",
                     .shell = notes + "su camarade -c 'ln -s /home/eleve/notes /opt/esao3/fdll32.txt' && " +
                              AsPupil("/opt/esao3/brenvalfile sa 0 13"),
                     .out = "",
                     .err = Report("brenvalfile", 13),
                     .status = 1,
                     .result_file = "/home/eleve/notes",
                     .file_content = "notes\n"});
    cases.push_back({.name = "classmates_fifo_in_the_shared_folder_is_refused",
                     .shell = notes + "su camarade -c 'mkfifo -m 666 /opt/esao3/fdll32.txt' && " +
                              AsPupil("/opt/esao3/brenvalfile sa 0 13"),
                     .out = "",
                     .err = Report("brenvalfile", 13),
                     .status = 1});
    const std::vector<Case> way_to_the_file = WayToTheFileCases();
    cases.insert(cases.end(), way_to_the_file.begin(), way_to_the_file.end());
    if (form == Form::Capability) {
        // Permitted alone is enough: the run makes it effective itself for each open.
        cases.push_back({.name = "capability_permitted_but_not_effective_suffices",
                         .shell = "cp /usr/local/bin/brenval /usr/local/bin/brenval-p && "
                                  "chgrp esao3 /usr/local/bin/brenval-p && chmod 0750 /usr/local/bin/brenval-p && "
                                  "setcap cap_sys_rawio+p /usr/local/bin/brenval-p && " +
                                  AsPupil("brenval-p ea 3"),
                         .out = "1023\n",
                         .accesses = AnalogRead(3)});
    }
    // A recording holds /dev/port open and reads, row after row, the channel and then each
    // register of the digital inputs asked for, at the card's ports alone. Its times vary, so
    // only the values are compared.
    const Accesses row = {Write(0x309, 3 * 32), Read(0x30D, 0xFF), Read(0x30C, 0xFF),
                          Read(0x304, 0xFF), Read(0x314, 0xFF)};
    Accesses two_rows = row;
    two_rows.insert(two_rows.end(), row.begin(), row.end());
    cases.push_back({.name = "a_recording_reads_only_the_cards_registers",
                     .shell = AsPupil("esao3-record --analog 3 --digital 0,9 --rate 10 --samples 2 "
                                      "2>/dev/null | cut -d, -f2-"),
                     .out = "ea3,eb0,eb9\n1023,1,1\n1023,1,1\n",
                     .accesses = two_rows});
    cases.push_back(
        {.name = "no_capability_in_effect_during_the_pause",
         .shell = "at-pause 1000:1000:998 brenval ea 3",
         .out = PupilsRightsInThePause(CallersGroups, PermittedBetweenOpens(form)) + "1023\n",
         .accesses = AnalogRead(3)});
    // A program path of ~ is expanded by a child that gives up every right before it expands,
    // CAP_SYS_RAWIO and the setuid root's ids alike, while the run keeps what it needs for the
    // port. The shell starts the program by the path ~/bin/brenvalfile of a folder named ~.
    const std::string tilde_path =
        "mkdir -p /home/eleve/bin \"/tmp/w/~/bin\" && chown eleve /home/eleve/bin && "
        "ln -sf /usr/local/bin/brenvalfile \"/tmp/w/~/bin/brenvalfile\" && cd /tmp/w && ";
    cases.push_back(
        {.name = "a_tilde_path_is_expanded_by_a_child_without_any_right",
         .shell = tilde_path +
                  "HOME=/home/eleve at-pause --in-child 1000:1000:998 \"~/bin/brenvalfile\" titre",
         .out = "Uid:\t1000\t1000\t1000\t1000\nGid:\t1000\t1000\t1000\t1000\n"
                "CapPrm:\t0000000000000000\nCapEff:\t0000000000000000\n",
         .result_file = "/home/eleve/bin/fdll32.txt",
         .file_content = "ESAO3 (et ESAO4 ?)\n"});
    cases.push_back({.name = "a_pupils_run_by_a_tilde_path_still_reaches_the_card",
                     .shell = tilde_path + AsPupil("\"~/bin/brenvalfile\" sa 0 13"),
                     .out = "",
                     .result_file = "/home/eleve/bin/fdll32.txt",
                     .file_content = "13\n",
                     .accesses = {Write(AnalogOutputPort, 13)}});
    return cases;
}

// A short recording as the pupil 1000 of the given groups, its rights shown at its first sleep:
// after its one open of /dev/port, before its first row.
Case RecordingRightsCase(const std::string& name, const std::string& groups,
                         const std::string& program) {
    const Accesses row = {Write(0x309, 3 * 32), Read(0x30D, 0xFF), Read(0x30C, 0xFF)};
    Accesses two_rows = row;
    two_rows.insert(two_rows.end(), row.begin(), row.end());
    return {.name = name,
            .shell = "at-pause 1000:" + groups + " " + program +
                     " --analog 3 --rate 10 --samples 2 2>/dev/null | cut -d, -f2-",
            .out = "ea3\n" + PupilsRightsInThePause(CallersGroups, NoCapability) +
                   "/dev/port:\tclosed at exec\n1023\n1023\n",
            .accesses = two_rows};
}

// /dev/port as Debian leaves it, root:kmem 0640, on a lab PC that installed the programs setuid
// root by hand, without the package's udev rule. A setuid run opens the device with root's file
// permission; a file-capability copy has only the caller's, which the mode refuses a pupil.
std::vector<Case> DebiansDeviceCases() {
    std::vector<Case> cases = {{.name = "installed_setuid_root_beside_debians_device",
                                .shell = "chgrp esao3 " + Programs + " && chmod 4750 " + Programs +
                                         " && chgrp esao3 /opt/esao3 && chmod 0775 /opt/esao3 && "
                                         "stat -c '%U:%G %a' /dev/port",
                                .out = "root:kmem 640\n"}};
    for (const Case& c : PupilsCardCases()) cases.push_back(c);
    cases.push_back(
        {.name = "setuid_keeps_file_permission_out_of_effect_during_the_pause",
         .shell = "at-pause 1000:1000:998 brenval ea 3",
         .out = PupilsRightsInThePause(CallersGroups, RawIoAndFilePermission) + "1023\n",
         .accesses = AnalogRead(3)});
    cases.push_back(RecordingRightsCase("setuid_recording_gives_up_its_rights_once_open",
                                        "1000:998", "esao3-record"));
    // Root's file permission is in effect for the opens of /dev/port alone: the result file is
    // opened with the pupil's own.
    cases.push_back(
        {.name = "setuid_result_file_of_root_is_refused",
         .shell = "rm -f /opt/esao3/fdll32.txt && echo root > /opt/esao3/fdll32.txt && " +
                  AsPupil("/opt/esao3/brenvalfile sa 0 13"),
         .out = "",
         .err = Report("brenvalfile", 13),
         .status = 1,
         .result_file = "/opt/esao3/fdll32.txt",
         .file_content = "root\n"});
    cases.push_back({.name = "setuid_result_file_leading_to_debians_device_is_refused_by_its_mode",
                     .shell = AsPupil("cd && ln -sf /dev/port fdll32.txt && "
                                      "ln -sf /usr/local/bin/brenvalfile . && ./brenvalfile titre"),
                     .out = "",
                     .err = Report("brenvalfile", 13),
                     .status = 1});
    // A file capability gives CAP_SYS_RAWIO, not root's file permission, even where the file
    // grants it too: the mode refuses a pupil outside kmem.
    for (const std::string capabilities :
         {"cap_sys_rawio+ep", "cap_sys_rawio,cap_dac_override+ep"}) {
        std::string name = "capability_copy_is_refused_by_debians_device_" + capabilities;
        for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        cases.push_back({.name = name,
                         .shell = "cp /usr/local/bin/brenval /usr/local/bin/brenval-cap && "
                                  "chgrp esao3 /usr/local/bin/brenval-cap && "
                                  "chmod 0750 /usr/local/bin/brenval-cap && setcap " +
                                  capabilities + " /usr/local/bin/brenval-cap && " +
                                  AsPupil("brenval-cap ea 3"),
                         .out = "",
                         .err = Report("brenval-cap", 13),
                         .status = 1});
    }
    return cases;
}

// The udev rule's /dev/port, root:esao3 0660, with the programs setgid esao3 beside their file
// capability, run by a pupil outside the group: the group is the run's for each open of
// /dev/port alone. A file-capability copy run by a member, for its recording.
std::vector<Case> SetgidCases() {
    const std::string copy = "/usr/local/bin/esao3-record-cap";
    return {
        {.name = "installed_setgid_esao3_with_the_capability",
         .shell = "chgrp esao3 /dev/port && chmod 0660 /dev/port && chgrp esao3 " + Programs +
                  " && chmod 2755 " + Programs + " && for p in " + Programs +
                  "; do setcap cap_sys_rawio+ep $p; done && chgrp esao3 /opt/esao3 && "
                  "chmod 0775 /opt/esao3 && cp /usr/local/bin/esao3-record " +
                  copy + " && chmod 0750 " + copy + " && chgrp esao3 " + copy +
                  " && setcap cap_sys_rawio+ep " + copy,
         .out = ""},
        {.name = "setgid_reaches_the_card_for_a_pupil_outside_the_group",
         .shell = "at-pause 1000:1000 brenval sa 0 300",
         .out = "300\n",
         .accesses = {Write(AnalogOutputPort, 0x2C)}},
        {.name = "setgid_holds_its_group_only_for_each_open",
         .shell = "at-pause 1000:1000 brenval ea 3",
         .out = PupilsRightsInThePause("1000\t1000\t998\t1000", RawIoAlone) + "1023\n",
         .accesses = AnalogRead(3)},
        // The group's folder is the pupil's to read, not to write.
        {.name = "setgid_result_file_is_made_without_the_group",
         .shell = "at-pause 1000:1000 /opt/esao3/brenvalfile ea 3",
         .out = "",
         .err = Report("brenvalfile", 13),
         .status = 1},
        RecordingRightsCase("setgid_recording_gives_up_its_group_once_open", "1000",
                            "esao3-record"),
        RecordingRightsCase("capability_recording_gives_up_its_rights_once_open", "1000:998",
                            copy),
    };
}

// Under lockdown the kernel refuses /dev/port even to root with every capability.
std::vector<Case> LockdownCases() {
    return {
        {.name = "the_kernel_is_locked_down",
         .shell = "cat /sys/kernel/security/lockdown",
         .out = "none [integrity] confidentiality\n"},
        {.name = "ea_is_refused_with_1",
         .shell = "brenval ea 3",
         .out = "",
         .err = Report("brenval", 1),
         .status = 1},
        {.name = "sa_is_refused_with_1",
         .shell = "brenval sa 0 300",
         .out = "",
         .err = Report("brenval", 1),
         .status = 1},
        {.name = "brenvalfile_is_refused_with_1_and_leaves_its_file_empty",
         .shell = "/opt/esao3/brenvalfile eb 0",
         .out = "",
         .err = Report("brenvalfile", 1),
         .status = 1,
         .result_file = "/opt/esao3/fdll32.txt",
         .file_content = ""},
        {.name = "titre_needs_no_port", .shell = "brenval titre", .out = "ESAO3 (et ESAO4 ?)\n"},
    };
}

// The PCs that this build's programs run on, by the name the suite is started with.
struct Machine {
    pc_vm::Pc pc;        // without its debugcons, programs and work folder
    std::string setcap;  // for the PC's processor
};

std::map<std::string, Machine> Machines() {
    std::map<std::string, Machine> machines;
    machines["pc"] = {{.qemu = "qemu-system-x86_64",
                       .machine = "pc",
                       .memory_mib = 256,
                       .kernel = PC_KERNEL,
                       .busybox = "/bin/busybox"},
                      SETCAP};
#ifdef ISAPC_KERNEL_DIR
    // The old lab PC: an ISA bus alone, without PCI or ACPI, and a Pentium II. It has no APIC,
    // which the kernel must not look for: it would panic setting up the I/O APIC. So the kernel
    // acknowledges every interrupt at the two 8259 interrupt controllers, and reads its time
    // from the 8253 timer's port, each access followed by one at the delay port 0x80.
    machines["isapc"] = {
        {.qemu = "qemu-system-i386",
         .machine = "isapc",
         .cpu = "pentium2",
         .memory_mib = 96,
         .kernel = ISAPC_KERNEL_DIR "/bzImage",
         .kernel_options = "noapic nolapic",
         .busybox = ISAPC_KERNEL_DIR "/busybox",
         .kernel_driven_ports = {{0x20, 0x21}, {0xA0, 0xA1}, {0x40, 0x43}, {0x80, 0x80}}},
        ISAPC_KERNEL_DIR "/setcap"};
#endif
    return machines;
}

std::string machine_name;  // given on the command line

pc_vm::Pc ThePc() {
    const Machine machine = Machines().at(machine_name);
    pc_vm::Pc pc = machine.pc;
    pc.work_dir = PC_WORK_DIR "/" + machine_name;
    pc.debugcons.push_back({AnalogOutputPort, 0xFF});
#ifdef ESAO3_DIGITAL_OUTPUT_PORT
    pc.debugcons.push_back({DigitalOutputPort, DigitalOutputs});
#endif
    pc.programs = {{BRENVAL, "/usr/local/bin/brenval"},
                   {BRENVALFILE, "/usr/local/bin/brenvalfile"},
                   {BRENVALFILE, "/opt/esao3/brenvalfile"},
                   {WITHOUT_RAWIO, "/usr/local/bin/without-rawio"},
                   {AT_PAUSE, "/usr/local/bin/at-pause"},
                   {machine.setcap, "/usr/local/bin/setcap"},
                   {ESAO3_RECORD, "/usr/local/bin/esao3-record"}};
    return pc;
}

enum BootIndex { Unlocked, Lockdown, CapabilityForm, SetuidForm, DebiansDevice, SetgidForm };

std::vector<Case> CasesOf(BootIndex boot) {
    switch (boot) {
        case Unlocked: return UnlockedCases();
        case Lockdown: return LockdownCases();
        case CapabilityForm: return FormCases(Form::Capability);
        case SetuidForm: return FormCases(Form::Setuid);
        case DebiansDevice: return DebiansDeviceCases();
        case SetgidForm: return SetgidCases();
    }
    return {};
}

const std::vector<pc_vm::Run>& Runs() {
    static const std::vector<pc_vm::Run> runs = [] {
        std::vector<pc_vm::Boot> boots = {{"unlocked", "", {}},
                                          {"lockdown", "lockdown=integrity", {}},
                                          {"capability", "", {}},
                                          {"setuid", "", {}},
                                          {"debians_device", "", {}},
                                          {"setgid", "", {}}};
        for (std::size_t boot = 0; boot < boots.size(); ++boot) {
            for (const Case& c : CasesOf(static_cast<BootIndex>(boot)))
                boots[boot].commands.push_back({c.shell, c.result_file});
        }
        return pc_vm::RunBoots(ThePc(), boots);
    }();
    return runs;
}

// Bytes as text, one "stream| line" each, so that a difference shows as a diff of lines.
void AppendStream(std::string& text, const std::string& stream, const std::string& bytes) {
    std::string line;
    for (const unsigned char byte : bytes) {
        if (byte == '\n') {
            text += stream + "| " + line + "\n";
            line.clear();
        } else if (byte < 0x20 || byte >= 0x7F || byte == '\\') {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            line += escape;
        } else {
            line += static_cast<char>(byte);
        }
    }
    if (!line.empty()) text += stream + "| " + line + " (no line end)\n";
}

std::string Transcript(const std::string& out, const std::string& err, int status,
                       const std::string& result_file, const std::string* file_content,
                       const Accesses& accesses) {
    std::string text;
    AppendStream(text, "stdout", out);
    AppendStream(text, "stderr", err);
    text += "status " + std::to_string(status) + "\n";
    if (!result_file.empty()) {
        if (file_content) {
            AppendStream(text, result_file, *file_content);
        } else {
            text += result_file + " absent\n";
        }
    }
    for (const Access& access : accesses) text += pc_vm::Text(access) + "\n";
    return text;
}

// The code address in the report's first line is the program's own: any eight upper-case
// hexadecimal digits.
std::string WithoutAddress(std::string report) {
    const std::string before = " dans ";
    const size_t line_end = report.find(".\n");
    if (line_end == std::string::npos || line_end < 8 + before.size()) return report;
    const size_t address = line_end - 8;
    if (report.compare(address - before.size(), before.size(), before) != 0) return report;
    for (size_t i = address; i < line_end; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(report[i])) &&
            (report[i] < 'A' || report[i] > 'F')) {
            return report;
        }
    }
    return report.replace(address, 8, "XXXXXXXX");
}

void ExpectCase(BootIndex boot, size_t index) {
    const pc_vm::Run& run = Runs()[boot];
    ASSERT_EQ(run.error, "");
    const std::vector<Case> cases = CasesOf(boot);
    const Case& c = cases[index];
    const pc_vm::Outcome& outcome = run.outcomes[index];
    const std::string expected =
        Transcript(c.out, c.err, c.status, c.result_file, &c.file_content, c.accesses);
    const std::string actual =
        Transcript(outcome.out, WithoutAddress(outcome.err), outcome.status, c.result_file,
                   outcome.result_file ? &*outcome.result_file : nullptr, outcome.accesses);
    EXPECT_EQ(expected, actual) << "$ " << c.shell;
    // No run writes at a port of the PC's own devices.
    std::string device_writes;
    for (const Access& access : outcome.device_writes) device_writes += pc_vm::Text(access) + "\n";
    EXPECT_EQ(device_writes, "") << "$ " << c.shell;
}

class PcTest : public testing::TestWithParam<std::pair<BootIndex, size_t>> {};
TEST_P(PcTest, RunsAsExpected) { ExpectCase(GetParam().first, GetParam().second); }

std::vector<std::pair<BootIndex, size_t>> CasesOfBoot(BootIndex boot) {
    std::vector<std::pair<BootIndex, size_t>> cases;
    for (size_t index = 0; index < CasesOf(boot).size(); ++index) cases.emplace_back(boot, index);
    return cases;
}

std::string CaseName(const testing::TestParamInfo<std::pair<BootIndex, size_t>>& param) {
    return CasesOf(param.param.first)[param.param.second].name;
}

INSTANTIATE_TEST_SUITE_P(Unlocked, PcTest, testing::ValuesIn(CasesOfBoot(Unlocked)), CaseName);
INSTANTIATE_TEST_SUITE_P(Lockdown, PcTest, testing::ValuesIn(CasesOfBoot(Lockdown)), CaseName);
INSTANTIATE_TEST_SUITE_P(CapabilityForm, PcTest, testing::ValuesIn(CasesOfBoot(CapabilityForm)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(SetuidForm, PcTest, testing::ValuesIn(CasesOfBoot(SetuidForm)), CaseName);
INSTANTIATE_TEST_SUITE_P(DebiansDevice, PcTest, testing::ValuesIn(CasesOfBoot(DebiansDevice)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(SetgidForm, PcTest, testing::ValuesIn(CasesOfBoot(SetgidForm)), CaseName);

std::string Bytes(const std::string& bytes) {
    std::string text;
    for (const unsigned char byte : bytes) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X ", byte);
        text += hex;
    }
    return text;
}

// A debugcon records what reached its port, whatever the trace says: the bytes of the writes at
// its port, in the order of the cases.
void ExpectDebugconBytes(BootIndex boot) {
    const std::vector<Case> cases = CasesOf(boot);
    const pc_vm::Run& run = Runs()[boot];
    ASSERT_EQ(run.error, "");
    const pc_vm::Pc pc = ThePc();
    ASSERT_EQ(run.debugcon_bytes.size(), pc.debugcons.size());
    for (size_t d = 0; d < pc.debugcons.size(); ++d) {
        std::string written;
        for (const Case& c : cases) {
            for (const Access& access : c.accesses) {
                if (access.write && access.port == pc.debugcons[d].port) written += access.byte;
            }
        }
        EXPECT_EQ(Bytes(written), Bytes(run.debugcon_bytes[d]))
            << "debugcon at port " << pc.debugcons[d].port;
    }
}

TEST(PcDebugcon, RecordsTheWritesUnlocked) { ExpectDebugconBytes(Unlocked); }
TEST(PcDebugcon, RecordsNothingUnderLockdown) { ExpectDebugconBytes(Lockdown); }
TEST(PcDebugcon, RecordsThePupilsWritesWithCapability) { ExpectDebugconBytes(CapabilityForm); }
TEST(PcDebugcon, RecordsThePupilsWritesSetuid) { ExpectDebugconBytes(SetuidForm); }
TEST(PcDebugcon, RecordsThePupilsWritesBesideDebiansDevice) { ExpectDebugconBytes(DebiansDevice); }
TEST(PcDebugcon, RecordsThePupilsWritesSetgid) { ExpectDebugconBytes(SetgidForm); }

// Neither the kernel nor init touches the card. Under lockdown init cannot write its markers
// either, so this covers the whole boot there, the commands included.
void ExpectCardUntouchedOutsideCommands(BootIndex boot) {
    const pc_vm::Run& run = Runs()[boot];
    ASSERT_EQ(run.error, "");
    std::string card;
    for (const Access& access : run.outside_commands) {
        const bool at_card = access.port >= CardFirstPort && access.port <= CardLastPort;
#ifdef ESAO3_DIGITAL_OUTPUT_PORT
        if (!at_card && access.port != DigitalOutputPort) continue;
#else
        if (!at_card) continue;
#endif
        card += pc_vm::Text(access) + "\n";
    }
    EXPECT_EQ(card, "");
}

TEST(PcBoot, TouchesTheCardOnlyInCommandsUnlocked) { ExpectCardUntouchedOutsideCommands(Unlocked); }
TEST(PcBoot, NeverTouchesTheCardUnderLockdown) { ExpectCardUntouchedOutsideCommands(Lockdown); }
TEST(PcBoot, TouchesTheCardOnlyInCommandsWithCapability) {
    ExpectCardUntouchedOutsideCommands(CapabilityForm);
}
TEST(PcBoot, TouchesTheCardOnlyInCommandsSetuid) { ExpectCardUntouchedOutsideCommands(SetuidForm); }
TEST(PcBoot, TouchesTheCardOnlyInCommandsBesideDebiansDevice) {
    ExpectCardUntouchedOutsideCommands(DebiansDevice);
}
TEST(PcBoot, TouchesTheCardOnlyInCommandsSetgid) { ExpectCardUntouchedOutsideCommands(SetgidForm); }

// How a recording keeps its sample instants on the real kernel, printed for reading: under TCG
// emulation the guest's clock runs as fast as the emulator does, so no time is compared.
// Lateness is each row's time_s less k / rate.
void PrintRecordingTimes(const std::string& command, double rate, const pc_vm::Outcome& outcome) {
    std::istringstream csv(outcome.out);
    std::string line;
    std::getline(csv, line);  // the header
    std::vector<double> lateness_ms;
    double last = 0;
    while (std::getline(csv, line)) {
        last = std::strtod(line.c_str(), nullptr);
        lateness_ms.push_back((last - static_cast<double>(lateness_ms.size()) / rate) * 1e3);
    }
    std::printf("$ %s\n  status %d, %s", command.c_str(), outcome.status, outcome.err.c_str());
    if (lateness_ms.size() < 2) return;
    std::sort(lateness_ms.begin(), lateness_ms.end());
    const double last_index = static_cast<double>(lateness_ms.size() - 1);
    const auto at = [&](double q) {
        return lateness_ms[static_cast<size_t>(q * last_index + 0.5)];
    };
    std::printf("  %zu rows, %.2f rows/s; lateness p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
                lateness_ms.size(), last_index / last, at(0.5), at(0.99), lateness_ms.back());
}

// At 100 Hz, and at the highest rate the recorder accepts for one channel (1.05 ms a sample).
TEST(PcRecording, PrintsTheTimesOfShortRecordings) {
    const std::vector<std::pair<std::string, double>> recordings = {
        {"esao3-record --analog 3 --rate 100 --duration 1s", 100},
        {"esao3-record --analog 3 --rate 952.380 --duration 1s", 952.380}};
    pc_vm::Boot boot{"recording", "", {}};
    for (const auto& recording : recordings) boot.commands.push_back({recording.first, ""});
    const std::vector<pc_vm::Run> runs = pc_vm::RunBoots(ThePc(), {boot});
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].error, "");
    ASSERT_EQ(runs[0].outcomes.size(), recordings.size());
    for (size_t i = 0; i < recordings.size(); ++i)
        PrintRecordingTimes(recordings[i].first, recordings[i].second, runs[0].outcomes[i]);
}

}  // namespace

// pc_tests MACHINE: runs the cases on one of the machines above.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const std::map<std::string, Machine> machines = Machines();
    if (argc != 2 || !machines.contains(argv[1])) {
        std::string names;
        for (const auto& machine : machines) names += " " + machine.first;
        std::fprintf(stderr, "Usage: pc_tests MACHINE, one of:%s\n", names.c_str());
        return 2;
    }
    machine_name = argv[1];
    return RUN_ALL_TESTS();
}
