// at-pause [--in-child] UID:GID[:GROUP...] COMMAND [ARG...]: runs the command as that user, with
// only those groups, and when it enters its first sleep prints the ids and capabilities it holds
// at that moment, from /proc/PID/status, and a line for each descriptor it holds open on /dev/port,
// telling whether an exec would close it. With --in-child, those of the first child it forks, when
// that child makes its first write (as brenvalfile's child hands back the path it expanded). The
// command runs traced; a tracer with root's rights leaves the raised rights of a setuid or
// file-capability program in place. Static, so that it needs nothing in the VM.
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// usleep's system calls, for a program of either word size.
bool IsSleep(const __ptrace_syscall_info& info) {
    const auto number = info.entry.nr;
    if (info.arch == AUDIT_ARCH_X86_64) return number == 35 || number == 230;
    if (info.arch == AUDIT_ARCH_I386) return number == 162 || number == 267 || number == 407;
    return false;
}

bool IsWrite(const __ptrace_syscall_info& info) {
    const auto number = info.entry.nr;
    if (info.arch == AUDIT_ARCH_X86_64) return number == 1;
    if (info.arch == AUDIT_ARCH_I386) return number == 4;
    return false;
}

void PrintRights(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        for (const char* field : {"Uid:", "Gid:", "CapPrm:", "CapEff:"})
            if (line.starts_with(field)) std::printf("%s\n", line.c_str());
    }
    const std::string descriptors = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(descriptors)) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) != "/dev/port") continue;
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" +
                           entry.path().filename().string());
        for (std::string line; std::getline(info, line);) {
            // The open flags, in octal.
            if (!line.starts_with("flags:")) continue;
            const unsigned long flags = std::stoul(line.substr(6), nullptr, 8);
            std::printf("/dev/port:\t%s\n",
                        (flags & O_CLOEXEC) != 0 ? "closed at exec" : "left open at exec");
        }
    }
    std::fflush(stdout);
}

[[noreturn]] void Fail(const char* what) {
    std::perror(what);
    std::exit(125);
}

int ExitStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Follows the command and the children it forks, each stopped at every system call, until the
// first child enters its first write; prints that child's rights, and lets them all run on to
// their end without stopping at system calls.
int InChild(pid_t command) {
    if (ptrace(PTRACE_SETOPTIONS, command, nullptr,
               PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEFORK) != 0)
        Fail("PTRACE_SETOPTIONS");
    if (ptrace(PTRACE_SYSCALL, command, nullptr, 0) != 0) Fail("PTRACE_SYSCALL");
    pid_t expanding = 0;
    bool printed = false;
    int command_status = 125;
    for (;;) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, __WALL);
        if (pid < 0 && errno == ECHILD) return command_status;
        if (pid < 0) Fail("waitpid");
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (pid == command) command_status = ExitStatus(status);
            continue;
        }
        int signal = 0;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_FORK << 8))) {
            unsigned long forked = 0;
            if (ptrace(PTRACE_GETEVENTMSG, pid, nullptr, &forked) != 0) Fail("PTRACE_GETEVENTMSG");
            if (expanding == 0) expanding = static_cast<pid_t>(forked);
        } else if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info = {};
            if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) < 0)
                Fail("PTRACE_GET_SYSCALL_INFO");
            if (!printed && pid == expanding && info.op == PTRACE_SYSCALL_INFO_ENTRY &&
                IsWrite(info)) {
                PrintRights(pid);
                printed = true;
            }
        } else if (WSTOPSIG(status) != SIGTRAP &&
                   !(WSTOPSIG(status) == SIGSTOP && pid != command)) {
            // A forked child's first SIGSTOP and the exec's SIGTRAP are the tracer's; other
            // signals go on to the program.
            signal = WSTOPSIG(status);
        }
        if (ptrace(printed ? PTRACE_CONT : PTRACE_SYSCALL, pid, nullptr, signal) != 0 &&
            errno != ESRCH)
            Fail("PTRACE_SYSCALL");
    }
}

int AtPause(pid_t command) {
    if (ptrace(PTRACE_SETOPTIONS, command, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0)
        Fail("PTRACE_SETOPTIONS");
    int status = 0;
    int signal = 0;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, command, nullptr, signal) != 0) Fail("PTRACE_SYSCALL");
        signal = 0;
        if (waitpid(command, &status, 0) < 0) Fail("waitpid");
        if (WIFEXITED(status) || WIFSIGNALED(status)) return ExitStatus(status);
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            // The exec's own SIGTRAP is the tracer's; other signals go on to the program.
            if (WSTOPSIG(status) != SIGTRAP) signal = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info = {};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, command, sizeof info, &info) < 0)
            Fail("PTRACE_GET_SYSCALL_INFO");
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY && IsSleep(info)) break;
    }
    PrintRights(command);
    if (ptrace(PTRACE_DETACH, command, nullptr, 0) != 0) Fail("PTRACE_DETACH");
    if (waitpid(command, &status, 0) < 0) Fail("waitpid");
    return ExitStatus(status);
}

}  // namespace

int main(int argc, char** argv) {
    const bool in_child = argc > 1 && std::string(argv[1]) == "--in-child";
    const int first = in_child ? 2 : 1;
    if (argc < first + 2) {
        std::fputs("usage: at-pause [--in-child] UID:GID[:GROUP...] COMMAND [ARG...]\n", stderr);
        return 2;
    }
    std::vector<unsigned> ids;
    std::istringstream words(argv[first]);
    for (std::string word; std::getline(words, word, ':');) ids.push_back(std::stoul(word));
    if (ids.size() < 2) Fail("at-pause: UID:GID");
    const std::vector<gid_t> groups(ids.begin() + 2, ids.end());

    const pid_t child = fork();
    if (child < 0) Fail("fork");
    if (child == 0) {
        // Asked while still root: the kernel judges an exec's raised rights by the rights that
        // the tracing was asked with.
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) Fail("PTRACE_TRACEME");
        if (setgroups(groups.size(), groups.data()) != 0 || setgid(ids[1]) != 0 ||
            setuid(ids[0]) != 0)
            Fail("at-pause: changing to the user");
        raise(SIGSTOP);
        execvp(argv[first + 1], argv + first + 1);
        Fail("at-pause: exec");
    }
    int status = 0;
    if (waitpid(child, &status, 0) < 0 || !WIFSTOPPED(status)) Fail("at-pause: the first stop");
    return in_child ? InChild(child) : AtPause(child);
}
