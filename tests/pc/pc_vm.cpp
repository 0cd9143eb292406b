/*
 * Boots one emulated PC for each Boot and turns what QEMU leaves on disk into a Run. RunBoots
 * first packs an initramfs and starts a QEMU under timeout for each boot, then waits for them in
 * turn and reads their files. Inside the guest, init runs the numbered command files, writes each
 * number to the marker port and sends statuses and outputs as hex over the second serial port.
 * ReadReport fills the outcomes from that serial log; ReadTrace then assigns the traced port
 * accesses to them by the markers. Helpers report failure by throwing, and RunBoots keeps the
 * message in the error of that boot's Run, so the other boots go on.
 */
#include "pc_vm.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

// POSIX leaves it to the program to declare environ. StartQemu hands it to posix_spawnp, so
// timeout and QEMU get the environment of the tests.
extern char** environ;

namespace pc_vm {
namespace {

namespace fs = std::filesystem;

// Runs the commands of /cases in turn and reports each on the second serial port in hex, so that
// every byte reaches the host unchanged.
constexpr const char* InitScript = R"sh(#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/usr/local/bin:/bin HOME=/root
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t securityfs securityfs /sys/kernel/security
mount -t devtmpfs devtmpfs /dev
# As Debian's udev leaves it.
chgrp kmem /dev/port
chmod 0640 /dev/port
exec 3>/dev/ttyS1
# The command's number at the marker port starts its accesses in QEMU's trace.
mark() {
    printf "\\$(printf %o "$1")" | dd of=/dev/port bs=1 seek=$((@MARKER@)) conv=notrunc 2>/dev/null
}
hex() { od -An -tx1 -v "$1" | tr -d ' \n'; }
n=1
while [ -e /cases/$n ]; do
    mark $n
    (cd /root && sh /cases/$n </dev/null >/tmp/out 2>/tmp/err)
    echo "@@ $n status $?" >&3
    echo "@@ $n out $(hex /tmp/out)" >&3
    echo "@@ $n err $(hex /tmp/err)" >&3
    if [ -e /cases/$n.file ]; then
        file=$(cat /cases/$n.file)
        if [ -e "$file" ]; then echo "@@ $n file $(hex "$file")" >&3; else echo "@@ $n nofile" >&3; fi
    fi
    n=$((n + 1))
done
mark $n
echo "@@ end" >&3
# A PC without ACPI cannot be switched off: a reset, which QEMU's -no-reboot makes its end.
reboot -f
)sh";

// Two pupils, the group that Debian gives the device, and the pupils' group.
constexpr const char* Passwd =
    "root:x:0:0:root:/root:/bin/sh\n"
    "eleve:x:1000:1000::/home/eleve:/bin/sh\n"
    "camarade:x:1001:1001::/home/camarade:/bin/sh\n";
// init gives /dev/port to kmem by name, so that group must stand here. Neither pupil is in it.
constexpr const char* Group =
    "root:x:0:\nkmem:x:15:\nesao3:x:998:eleve,camarade\neleve:x:1000:\ncamarade:x:1001:\n";
// These must agree with the ids of eleve and camarade in Passwd. InitramfsOf makes them the owners
// of the home folders, and Append writes the same number as the group id.
constexpr unsigned User = 1000;
constexpr unsigned Classmate = 1001;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The explicit flush brings a failed write, such as on a full disk, to light here; the stream's
// destructor would drop it silently.
void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// The kernel unpacks the newc cpio format; entries sorted by path put each directory before
// what it holds.
class Initramfs {
   public:
    // The assignment replaces an entry that Parents made earlier, while Parents never replaces one
    // made here. So the mode and owner given here hold whichever of the directory and its files is
    // added first.
    void Directory(const std::string& path, unsigned mode, unsigned uid = 0) {
        Parents(path);
        entries_[path] = {040000 | mode, uid, ""};
    }
    // Files belong to root. Adding a path twice keeps the later bytes, so a library shared by two
    // programs ends up in the archive once.
    void File(const std::string& path, unsigned mode, const std::string& bytes) {
        Parents(path);
        entries_[path] = {0100000 | mode, 0, bytes};
    }
    std::string Archive() const {
        std::string archive;
        unsigned inode = 1;
        // Names in the archive are relative to the root, hence the substr: "/bin/busybox" becomes
        // "bin/busybox". Each entry gets its own inode number, starting from 1.
        for (const auto& [path, entry] : entries_) Append(archive, path.substr(1), entry, inode++);
        // A cpio archive ends with an entry of this name.
        Append(archive, "TRAILER!!!", {0, 0, ""}, 0);
        return archive;
    }

   private:
    struct Entry {
        unsigned mode;
        unsigned uid;
        std::string bytes;
    };
    // Adds the missing directories above a path, owned by root with mode 0755: for "/cases/1" that
    // is "/cases". The path must be absolute, because the loop stops only on reaching "/".
    void Parents(const std::string& path) {
        for (fs::path parent = fs::path(path).parent_path(); parent != "/";
             parent = parent.parent_path()) {
            entries_.try_emplace(parent.string(), Entry{040755, 0, ""});
        }
    }
    static void Append(std::string& archive, const std::string& name, const Entry& entry,
                       unsigned inode) {
        // Six characters of magic and 13 fields of eight hex digits make 110, and the terminating
        // null makes 111.
        char header[111];
        std::snprintf(header, sizeof header,
                      "070701%08X%08X%08X%08X%08X%08X%08zX%08X%08X%08X%08X%08zX%08X", inode,
                      entry.mode, entry.uid, entry.uid, 1u, 0u, entry.bytes.size(), 0u, 0u, 0u, 0u,
                      name.size() + 1, 0u);
        // The name size in the header counts the null that follows the name.
        archive += header;
        archive += name;
        archive += '\0';
        // newc aligns both the data and the next header to four bytes. Padding the whole archive's
        // length does this because each entry starts on such a boundary: for "init", 110 + 5 = 115
        // bytes grow to 116.
        archive.resize((archive.size() + 3) / 4 * 4, '\0');
        archive += entry.bytes;
        archive.resize((archive.size() + 3) / 4 * 4, '\0');
    }
    std::map<std::string, Entry> entries_;
};

// The shared libraries that ldd finds for a program. A static program has none: ldd says "not a
// dynamic executable" of it, or "statically linked" of a static-pie one.
std::vector<std::string> Libraries(const std::string& program) {
    // stderr is merged in so that ldd's message about a static program, as well as its errors,
    // reaches the listing.
    const std::string command = "ldd '" + program + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run ldd");
    std::string listing;
    char buffer[4096];
    for (size_t size; (size = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        listing.append(buffer, size);
    }
    const int status = pclose(pipe);
    // This must come before the status check, since ldd also ends with a failure status for a
    // program that is not dynamic.
    if (listing.find("not a dynamic executable") != std::string::npos ||
        listing.find("statically linked") != std::string::npos) {
        return {};
    }
    if (status != 0 || listing.find("not found") != std::string::npos) {
        throw std::runtime_error("ldd cannot tell the libraries of " + program + ":\n" + listing);
    }
    std::vector<std::string> libraries;
    std::istringstream words(listing);
    for (std::string word; words >> word;) {
        // Taking each word that starts with a slash picks the path out of "libc.so.6 =>
        // /lib/libc.so.6 (0x7f00)" and also the loader, which ldd lists by its path alone. The
        // kernel's vdso has no path and drops out.
        if (word.starts_with("/")) libraries.push_back(word);
    }
    return libraries;
}

std::string InitramfsOf(const Pc& pc, const Boot& boot) {
    Initramfs image;
    image.Directory("/root", 0700);
    image.Directory("/home/eleve", 0755, User);
    image.Directory("/home/camarade", 0755, Classmate);
    image.Directory("/tmp", 01777);
    for (const char* mount_point : {"/dev", "/proc", "/sys"}) image.Directory(mount_point, 0755);
    image.File("/etc/passwd", 0644, Passwd);
    image.File("/etc/group", 0644, Group);
    std::string init = InitScript;
    // 8 is the length of "@MARKER@". The port goes in as decimal, 928 for 0x3A0, and dd seeks to
    // that offset because an offset in /dev/port is the port number.
    init.replace(init.find("@MARKER@"), 8, std::to_string(MarkerPort));
    image.File("/init", 0755, init);
    image.File("/bin/busybox", 0755, ReadFile(pc.busybox));
    for (const Program& program : pc.programs) {
        image.File(program.guest_path, 0755, ReadFile(program.host_path));
        // Libraries keep their host paths in the guest, where the loader path recorded in the
        // program must exist.
        for (const std::string& library : Libraries(program.host_path)) {
            image.File(library, 0755, ReadFile(library));
        }
    }
    // The numbers start at 1 and have no gaps, because init counts up from 1 and stops at the
    // first missing file. ReadReport and ReadTrace use the same numbers, one above the index in
    // outcomes.
    for (size_t n = 1; n <= boot.commands.size(); ++n) {
        const Command& command = boot.commands[n - 1];
        image.File("/cases/" + std::to_string(n), 0644, command.shell + "\n");
        if (!command.result_file.empty()) {
            image.File("/cases/" + std::to_string(n) + ".file", 0644, command.result_file);
        }
    }
    return image.Archive();
}

// digits is a minimum width, filled with zeros: 0x309 gives "0x0309" with 4 and "0x309" with 1.
std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// Returns the pid of timeout, not of QEMU; timeout passes on QEMU's exit status when it ends in
// time. The order of the two -serial options matters: the first is the guest's ttyS0 with the
// console, the second its ttyS1 with the report.
pid_t StartQemu(const Pc& pc, const Boot& boot, const fs::path& dir) {
    // One option and its value per line.
    // clang-format off
    std::vector<std::string> arguments = {
        // A safety net: a boot takes a few seconds.
        "timeout", "--kill-after=5", "120",
        pc.qemu,
        "-machine", pc.machine,
        // Software emulation runs wherever the tests do, with or without /dev/kvm.
        "-accel", "tcg",
        "-m", std::to_string(pc.memory_mib),
        "-nodefaults",
        "-display", "none",
        "-no-reboot",
        "-kernel", pc.kernel,
        "-initrd", (dir / "initramfs.cpio").string(),
        // panic=-1 turns a failed init into a reset, which -no-reboot makes the end of QEMU.
        "-append", "console=ttyS0 quiet panic=-1 " + pc.kernel_options + " " + boot.kernel_options,
        "-serial", "file:" + (dir / "console.log").string(),
        "-serial", "file:" + (dir / "report.log").string(),
        "-trace", "memory_region_ops_*,file=" + (dir / "trace.log").string()};
    // clang-format on
    if (!pc.cpu.empty()) arguments.insert(arguments.end(), {"-cpu", pc.cpu});
    // The id names both the chardev and its output file, debugcon0, debugcon1 and so on. RunBoots
    // reads the files back by the same names.
    for (size_t i = 0; i < pc.debugcons.size(); ++i) {
        const std::string id = "debugcon" + std::to_string(i);
        arguments.insert(arguments.end(),
                         {"-chardev", "file,id=" + id + ",path=" + (dir / id).string(), "-device",
                          "isa-debugcon,chardev=" + id + ",iobase=" + Hex(pc.debugcons[i].port, 1) +
                              ",readback=" + Hex(pc.debugcons[i].readback, 1)});
    }
    // argv points into the strings of arguments, so it is built only after the last insertion,
    // which could have moved them.
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid;
    // Success means only that timeout was started. If timeout cannot run QEMU, that shows later in
    // the exit status RunBoots collects.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start timeout and " + pc.qemu);
    }
    return pid;
}

// Turns pairs of hex digits into bytes: "6869" becomes "hi", and an empty string stays empty.
// std::stoi throws on a pair that does not start with a hex digit, which RunBoots turns into the
// run's error.
std::string Decoded(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// The report lines of the second serial port: "@@ N status S", "@@ N out HEX", "@@ N err HEX",
// "@@ N file HEX" or "@@ N nofile", and "@@ end".
std::string ReadReport(const fs::path& report, std::vector<Outcome>& outcomes) {
    std::istringstream lines(ReadFile(report));
    bool ended = false;
    for (std::string line; std::getline(lines, line);) {
        // A terminal line sends "\r\n" for a newline; with the "\r" left on, the comparison with
        // "@@ end" would fail.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string marker, field, value;
        size_t n = 0;
        if (!(words >> marker) || marker != "@@") continue;
        if (line == "@@ end") {
            ended = true;
            continue;
        }
        if (!(words >> n >> field) || n < 1 || n > outcomes.size()) {
            return "unreadable report line: " + line;
        }
        // Value stays empty when a command printed nothing, which decodes to an empty output. For
        // "nofile" no branch below matches, so result_file stays unset, unlike that of an existing
        // but empty file.
        words >> value;
        Outcome& outcome = outcomes[n - 1];
        if (field == "status") outcome.status = std::stoi(value);
        if (field == "out") outcome.out = Decoded(value);
        if (field == "err") outcome.err = Decoded(value);
        if (field == "file") outcome.result_file = Decoded(value);
    }
    return ended ? "" : "the boot did not run all its commands";
}

// Both ends of a range belong to it.
bool KernelDriven(const Pc& pc, unsigned port) {
    for (const PortRange& range : pc.kernel_driven_ports) {
        if (port >= range.first && port <= range.last) return true;
    }
    return false;
}

// Each access at a port of the unassigned region, or at a debugcon, goes to the command whose
// marker came last before it. init writes the marker after the last command too.
void ReadTrace(const Pc& pc, const fs::path& trace, Run& run) {
    std::ifstream in(trace);
    // 0 means that no marker has been seen yet. Accesses up to the first marker therefore count as
    // outside the commands.
    size_t current = 0;
    for (std::string line; std::getline(in, line);) {
        char operation[8], name[64];
        unsigned long long address, value;
        unsigned size;
        // The starred conversions are not counted, so a full match gives 5. The widths 7 and 63
        // leave room for the terminating null in the two buffers.
        if (std::sscanf(line.c_str(),
                        "memory_region_ops_%7s cpu %*d mr %*s addr %llx value %llx size %u "
                        "name '%63[^']'",
                        operation, &address, &value, &size, name) != 5) {
            continue;
        }
        const std::string region = name;
        const Access access = {std::string(operation) == "write", static_cast<unsigned>(address),
                               static_cast<unsigned>(value & 0xFF)};
        // Accesses wider than a byte and those at other regions never enter accesses. Of them only
        // writes made during a command are kept, as device_writes, and of a wider value only the
        // low byte: 0x1234 is kept as 0x34.
        if (size != 1 || (region != "io" && region != "isa-debugcon")) {
            // The full address is compared, not access.port, which is cut to 32 bits. Port numbers
            // end at 0xFFFF, so writes to memory-mapped devices above that are left out.
            const bool device_write = access.write && address <= 0xFFFF && region != "serial" &&
                                      !KernelDriven(pc, access.port);
            if (device_write && current >= 1 && current <= run.outcomes.size())
                run.outcomes[current - 1].device_writes.push_back(access);
            continue;
        }
        // The marker itself is not recorded. With three commands, the bytes 1 to 3 select an
        // outcome, and the closing 4 sends what follows to outside_commands.
        if (access.write && access.port == MarkerPort) {
            current = access.byte;
        } else if (current >= 1 && current <= run.outcomes.size()) {
            run.outcomes[current - 1].accesses.push_back(access);
        } else {
            run.outside_commands.push_back(access);
        }
    }
}

// Gives the last 20 lines at most: of 25, those from index 5 on. The comparison keeps the unsigned
// subtraction from wrapping. A file that cannot be opened gives an empty string, so a failing boot
// can still be reported.
std::string Tail(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::string tail;
    for (size_t i = lines.size() > 20 ? lines.size() - 20 : 0; i < lines.size(); ++i) {
        tail += lines[i] + "\n";
    }
    return tail;
}

}  // namespace

std::string Text(const Access& access) {
    return std::string(access.write ? "write " : "read ") + Hex(access.port, 4) + " " +
           Hex(access.byte, 2);
}

// The result has one Run per boot, in the order of boots. Boot names must differ, since each names
// a folder that is emptied before its boot starts.
std::vector<Run> RunBoots(const Pc& pc, const std::vector<Boot>& boots) {
    std::vector<Run> runs(boots.size());
    // -1 marks a boot that did not start; the second loop skips it and leaves the error already
    // set.
    std::vector<pid_t> qemus(boots.size(), -1);
    for (size_t i = 0; i < boots.size(); ++i) {
        const fs::path dir = fs::path(pc.work_dir) / boots[i].name;
        try {
            // The marker is one byte, and the byte after the last command ends it.
            if (boots[i].commands.size() > 254) throw std::runtime_error("too many commands");
            // Without this, logs left by a former run could be taken for those of this one.
            fs::remove_all(dir);
            fs::create_directories(dir);
            WriteFile(dir / "initramfs.cpio", InitramfsOf(pc, boots[i]));
            qemus[i] = StartQemu(pc, boots[i], dir);
        } catch (const std::exception& error) {
            runs[i].error = error.what();
        }
    }
    // Waiting starts only after the first loop has started them all, so the boots run side by
    // side.
    for (size_t i = 0; i < boots.size(); ++i) {
        if (qemus[i] < 0) continue;
        const fs::path dir = fs::path(pc.work_dir) / boots[i].name;
        int status;
        waitpid(qemus[i], &status, 0);
        Run& run = runs[i];
        try {
            // A reset under -no-reboot ends QEMU with status 0. With anything else the logs are
            // not read, and outcomes stays empty.
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                // timeout's own status 124 tells that the boot did not end in time.
                throw std::runtime_error(WIFEXITED(status)
                                             ? "timeout and " + pc.qemu + " ended with status " +
                                                   std::to_string(WEXITSTATUS(status))
                                             : "timeout ended on signal " +
                                                   std::to_string(WTERMSIG(status)));
            }
            // Both readers index into outcomes, so it gets its size first.
            run.outcomes.resize(boots[i].commands.size());
            // An incomplete report does not stop the reading: the trace and the debugcon files are
            // still read, so a Run can hold both an error and partial outcomes.
            run.error = ReadReport(dir / "report.log", run.outcomes);
            ReadTrace(pc, dir / "trace.log", run);
            for (size_t d = 0; d < pc.debugcons.size(); ++d) {
                run.debugcon_bytes.push_back(ReadFile(dir / ("debugcon" + std::to_string(d))));
            }
        } catch (const std::exception& error) {
            run.error = error.what();
        }
        if (!run.error.empty()) {
            run.error += "\nin " + dir.string() + "; the kernel's console ends with:\n" +
                         Tail(dir / "console.log");
        }
    }
    return runs;
}

}  // namespace pc_vm
