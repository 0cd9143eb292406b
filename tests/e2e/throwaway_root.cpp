// Runs one program inside its own mount namespace, on a tmpfs root that holds
// only the system's programs and libraries (read-only), /dev and /proc, so
// that a test may create, chmod, chown and mount anything (/opt, /home, the
// root directory itself) without touching the machine.
//
//   throwaway_root [options] -- PROGRAM [ARGUMENT...]
//
//   --bind HOST:INSIDE   bind the directory HOST read-only at INSIDE
//   --setup SCRIPT       run by sh as root inside, before the program
//   --directory DIR      current directory of the program
//   --umask MASK         octal file-creation mask of the program
//   --user UID:GID       run the program as this user and group only
//   --env NAME=VALUE     set in the program's environment
//   --argv0 TEXT         the program's argv[0] instead of PROGRAM
//   --no-arguments       start the program with an empty argument vector
//   --at-open N:FILE     while the program opens FILE for the N-th time,
//   --at-read N:FILE     or while the program reads FILE for the N-th time,
//   --observe SCRIPT     hold that open or read and run SCRIPT as root inside,
//                        with the opening process's id in $OPENER_PID, the
//                        reading one's in $READER_PID; the hold itself opens
//                        FILE read-only for every open or read
//   --check SCRIPT       run by sh as root inside, after the program
//   --check-output FILE  host file receiving the output of both scripts
//
// PROGRAM is looked up along the PATH of the program's environment when it
// holds no "/", as a shell would. The exit status and the standard streams
// are the program's; the setup's output goes to standard error, and a setup
// that fails ends the run with status 125 before the program starts.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int SetupFailed = 125;
constexpr int LauncherFailed = 126;
constexpr char Staging[] = "/tmp";

struct Bind {
    std::string host;
    std::string inside;
};

struct Options {
    std::vector<Bind> binds;
    std::string setup;
    std::string directory = "/";
    std::optional<mode_t> umask;
    std::optional<uid_t> uid;
    gid_t gid = 0;
    std::vector<std::string> environment;
    std::optional<std::string> argv0;
    bool no_arguments = false;
    int observed_count = 0;  // of the opens, or of the reads
    std::uint64_t observed_event = FAN_OPEN_PERM;
    std::string observed_file;
    std::string observe;
    std::string check;
    std::string check_output;
    std::vector<std::string> command;
};

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "throwaway_root: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(LauncherFailed);
}

[[noreturn]] void Usage(const std::string& what) {
    std::fprintf(stderr, "throwaway_root: %s\n", what.c_str());
    std::exit(LauncherFailed);
}

Options Parse(int argc, char** argv) {
    Options options;
    int at = 1;
    auto value = [&](const std::string& option) -> std::string {
        if (at + 1 >= argc) Usage(option + " needs a value");
        return argv[++at];
    };
    for (; at < argc; ++at) {
        const std::string option = argv[at];
        if (option == "--") {
            ++at;
            break;
        }
        if (option == "--bind") {
            const std::string both = value(option);
            const std::size_t colon = both.find(':');
            if (colon == std::string::npos) Usage("--bind HOST:INSIDE");
            options.binds.push_back({both.substr(0, colon), both.substr(colon + 1)});
        } else if (option == "--setup") {
            options.setup = value(option);
        } else if (option == "--directory") {
            options.directory = value(option);
        } else if (option == "--umask") {
            options.umask = static_cast<mode_t>(std::stoul(value(option), nullptr, 8));
        } else if (option == "--user") {
            const std::string both = value(option);
            const std::size_t colon = both.find(':');
            if (colon == std::string::npos) Usage("--user UID:GID");
            options.uid = static_cast<uid_t>(std::stoul(both.substr(0, colon)));
            options.gid = static_cast<gid_t>(std::stoul(both.substr(colon + 1)));
        } else if (option == "--env") {
            options.environment.push_back(value(option));
        } else if (option == "--argv0") {
            options.argv0 = value(option);
        } else if (option == "--no-arguments") {
            options.no_arguments = true;
        } else if (option == "--at-open" || option == "--at-read") {
            const std::string both = value(option);
            const std::size_t colon = both.find(':');
            if (colon == std::string::npos) Usage(option + " N:FILE");
            options.observed_count = std::stoi(both.substr(0, colon));
            options.observed_event = option == "--at-open" ? FAN_OPEN_PERM : FAN_ACCESS_PERM;
            options.observed_file = both.substr(colon + 1);
        } else if (option == "--observe") {
            options.observe = value(option);
        } else if (option == "--check") {
            options.check = value(option);
        } else if (option == "--check-output") {
            options.check_output = value(option);
        } else {
            Usage("unknown option " + option);
        }
    }
    options.command.assign(argv + at, argv + argc);
    if (options.command.empty()) Usage("no program");
    if (options.no_arguments && options.command.size() > 1) Usage("--no-arguments takes no arguments");
    return options;
}

void MountOrFail(const char* source, const std::string& target, const char* type, unsigned long flags,
                 const char* data = nullptr) {
    if (mount(source, target.c_str(), type, flags, data) != 0) Fail("mount " + target);
}

void MakeDirectories(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) Fail("mkdir " + prefix);
        if (slash == std::string::npos) return;
    }
}

struct Source {
    int held;  // O_PATH descriptor
    std::string inside;
    bool read_only;
};

// Bound from a descriptor opened before the staging tmpfs covers /tmp, where
// a source may lie.
void BindInto(const Source& source) {
    const std::string target = Staging + source.inside;
    MakeDirectories(target);
    MountOrFail(("/proc/self/fd/" + std::to_string(source.held)).c_str(), target, nullptr, MS_BIND | MS_REC);
    if (source.read_only) MountOrFail(nullptr, target, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY);
    close(source.held);
}

void BuildRoot(const std::vector<Bind>& binds) {
    if (unshare(CLONE_NEWNS) != 0) Fail("unshare");
    MountOrFail(nullptr, "/", nullptr, MS_REC | MS_PRIVATE);

    std::vector<Source> sources;
    std::vector<std::pair<std::string, std::string>> links;
    auto hold = [&](const std::string& host, const std::string& inside, bool read_only) {
        const int held = open(host.c_str(), O_PATH | O_CLOEXEC);
        if (held < 0) Fail("open " + host);
        sources.push_back({held, inside, read_only});
    };
    for (const char* system : {"/usr", "/lib", "/lib32", "/lib64", "/libx32", "/bin", "/sbin", "/etc"}) {
        struct stat status;
        if (lstat(system, &status) != 0) continue;
        if (S_ISLNK(status.st_mode)) {
            char link[4096];
            const ssize_t length = readlink(system, link, sizeof link - 1);
            if (length < 0) Fail(std::string("readlink ") + system);
            links.push_back({std::string(link, static_cast<std::size_t>(length)), system});
        } else {
            hold(system, system, true);
        }
    }
    // /dev holds the virtual card's /dev/port.
    hold("/dev", "/dev", false);
    hold("/proc", "/proc", false);
    for (const Bind& bind : binds) hold(bind.host, bind.inside, true);

    // Not nosuid: the tests install setuid copies of the program on it.
    MountOrFail("throwaway", Staging, "tmpfs", 0, "mode=755,size=16m");
    for (const auto& [link, name] : links) {
        const std::string target = Staging + name;
        if (symlink(link.c_str(), target.c_str()) != 0) Fail("symlink " + target);
    }
    for (const Source& source : sources) BindInto(source);
    const std::string tmp = std::string(Staging) + "/tmp";
    if ((mkdir(tmp.c_str(), 01777) != 0 && errno != EEXIST) || chmod(tmp.c_str(), 01777) != 0)
        Fail("mkdir " + tmp);

    // The old root goes under the new one and is then let go of entirely.
    if (chdir(Staging) != 0) Fail("chdir");
    if (syscall(SYS_pivot_root, ".", ".") != 0) Fail("pivot_root");
    if (umount2(".", MNT_DETACH) != 0) Fail("umount old root");
    if (chdir("/") != 0) Fail("chdir /");
}

// Runs sh -c script as root inside; output goes to the given descriptor.
int RunScript(const std::string& script, int output) {
    const pid_t child = fork();
    if (child < 0) Fail("fork");
    if (child == 0) {
        if (dup2(output, STDOUT_FILENO) < 0 || dup2(output, STDERR_FILENO) < 0) _exit(LauncherFailed);
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(LauncherFailed);
    }
    int status = 0;
    if (waitpid(child, &status, 0) < 0) Fail("waitpid");
    return status;
}

[[noreturn]] void ExecProgram(const Options& options) {
    if (options.umask) umask(*options.umask);
    for (const std::string& variable : options.environment) {
        const std::size_t equals = variable.find('=');
        if (equals == std::string::npos) Usage("--env NAME=VALUE");
        setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
    }
    if (options.uid) {
        if (setgroups(0, nullptr) != 0 || setgid(options.gid) != 0 || setuid(*options.uid) != 0)
            Fail("dropping to the user");
    }
    if (chdir(options.directory.c_str()) != 0) Fail("chdir " + options.directory);

    std::vector<std::string> arguments = options.command;
    if (options.argv0) arguments[0] = *options.argv0;
    std::vector<char*> argv;
    if (!options.no_arguments)
        for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execvp(options.command[0].c_str(), argv.data());
    Fail("exec " + options.command[0]);
}

// Holds the program's open or read of the observed file, so that the
// observer sees the files and the processes as they are at that instant of
// the run.
class Watch {
public:
    explicit Watch(const Options& options) : options_(options) {
        if (options.observed_count == 0) return;
        watch_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
        if (watch_ < 0) Fail("fanotify_init");
        if (fanotify_mark(watch_, FAN_MARK_ADD, options.observed_event, AT_FDCWD,
                          options.observed_file.c_str()) != 0)
            Fail("fanotify_mark " + options.observed_file);
    }

    // Answers every open or read of the file until the program has ended.
    void WaitFor(pid_t program, int output) {
        const int ended = static_cast<int>(syscall(SYS_pidfd_open, program, 0));
        if (ended < 0) Fail("pidfd_open");
        for (;;) {
            pollfd ready[] = {{ended, POLLIN, 0}, {watch_, POLLIN, 0}};
            if (poll(ready, watch_ < 0 ? 1 : 2, -1) < 0 && errno != EINTR) Fail("poll");
            if (ready[1].revents & POLLIN) Answer(output);
            else if (ready[0].revents & POLLIN) break;
        }
        close(ended);
    }

private:
    void Answer(int output) {
        fanotify_event_metadata events[16];
        ssize_t length = read(watch_, events, sizeof events);
        if (length < 0) Fail("read fanotify");
        for (const fanotify_event_metadata* event = events; FAN_EVENT_OK(event, length);
             event = FAN_EVENT_NEXT(event, length)) {
            if (++events_ == options_.observed_count) {
                const bool opened = options_.observed_event == FAN_OPEN_PERM;
                setenv(opened ? "OPENER_PID" : "READER_PID", std::to_string(event->pid).c_str(), 1);
                RunScript(options_.observe, output);
            }
            const fanotify_response response = {event->fd, FAN_ALLOW};
            if (write(watch_, &response, sizeof response) != sizeof response) Fail("fanotify answer");
            close(event->fd);
        }
    }

    const Options& options_;
    int watch_ = -1;
    int events_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    int check_output = STDERR_FILENO;
    if (!options.check_output.empty()) {
        check_output = open(options.check_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (check_output < 0) Fail("open " + options.check_output);
    }
    BuildRoot(options.binds);

    if (!options.setup.empty()) {
        const int status = RunScript(options.setup, STDERR_FILENO);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "throwaway_root: the setup failed\n");
            return SetupFailed;
        }
    }

    Watch watch(options);
    std::fflush(nullptr);
    const pid_t program = fork();
    if (program < 0) Fail("fork");
    if (program == 0) ExecProgram(options);
    watch.WaitFor(program, check_output);
    int status = 0;
    if (waitpid(program, &status, 0) < 0) Fail("waitpid");

    if (!options.check.empty()) RunScript(options.check, check_output);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
