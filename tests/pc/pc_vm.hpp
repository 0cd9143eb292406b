#pragma once

#include <optional>
#include <string>
#include <vector>

// Boots Debian's kernel on QEMU's emulated PC with an initramfs of busybox and the programs, runs
// shell commands there one after the other, and tells what each printed and which I/O ports of
// the PC it reached, from QEMU's trace of the port accesses.
namespace pc_vm {

// Nothing of the PC answers at this port: a byte written here, the number of the command that
// follows, tells the trace where each command's accesses begin.
inline constexpr unsigned MarkerPort = 0x3A0;

// An isa-debugcon: it answers every read with readback and records every byte written.
struct Debugcon {
    unsigned port;
    unsigned readback;
};

// A program put into the initramfs, with the libraries it is linked with.
struct Program {
    std::string host_path;
    std::string guest_path;
};

struct PortRange {
    unsigned first;
    unsigned last;
};

// The machine booted: the same for every boot.
struct Pc {
    std::string qemu;      // the emulator of the PC's processor: qemu-system-x86_64, -i386
    std::string machine;   // QEMU's machine type: pc, isapc
    std::string cpu = "";  // QEMU's processor model; empty: the machine's own
    unsigned memory_mib = 0;
    // An uncompressed vmlinux, started at its PVH entry, or a bzImage.
    std::string kernel;
    std::string kernel_options = "";  // what this kernel always needs on this machine
    std::string busybox;              // static, for the PC's processor: init's shell and tools
    // The devices that the kernel drives by their ports all the time, whatever runs: on a PC
    // without APIC, the interrupt controllers, for each interrupt, and the timer.
    std::vector<PortRange> kernel_driven_ports = {};
    std::vector<Debugcon> debugcons = {};
    std::vector<Program> programs = {};
    std::string work_dir = "";  // initramfs, serial output, trace and recorded bytes of each boot
};

struct Command {
    // Run by busybox sh as root, in /root. The users eleve and camarade are pupils of the group
    // esao3, which has no rights until a command gives it some.
    std::string shell;
    std::string result_file;  // a file whose content is reported after the command; empty: none
};

struct Boot {
    std::string name;            // its folder in the work folder
    std::string kernel_options;  // beside the console's
    std::vector<Command> commands;
};

// An access at a port that nothing of the PC answers but a debugcon.
struct Access {
    bool write;
    unsigned port;
    unsigned byte;
};
std::string Text(const Access& access);  // "write 0x0309 0x60", "read 0x030D 0xFF"

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;
    std::optional<std::string> result_file;  // empty when the file does not exist
    std::vector<Access> accesses;            // in order
    // Writes at the ports of the PC's own devices (DMA, interrupt controller, timer...), the
    // serial ports that carry the console and the report, and the Pc's kernel_driven_ports,
    // aside.
    std::vector<Access> device_writes;
};

struct Run {
    std::string error;              // why the boot gave no outcomes; empty when it ran to its end
    std::vector<Outcome> outcomes;  // one per command
    // The accesses of the kernel and of init, before the first command's marker and between the
    // commands; all of them when no marker could be written.
    std::vector<Access> outside_commands;
    std::vector<std::string> debugcon_bytes;  // what each debugcon recorded, in Pc order
};

// Boots every boot at once, each with its own QEMU, and waits for them all.
std::vector<Run> RunBoots(const Pc& pc, const std::vector<Boot>& boots);

}  // namespace pc_vm
