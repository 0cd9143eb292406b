// esao3-sim: runs a command with a simulated ESAO3 card as /dev/port, in a mount namespace of its
// own so that nothing of it is seen, or left behind, outside.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "card_filesystem.hpp"
#include "messages.hpp"
#include "options.hpp"
#include "paths.hpp"
#include "private_namespace.hpp"

extern char** environ;

namespace {

constexpr int kInvalidOptionsStatus = 2;
constexpr int kSetupFailedStatus = 125;
constexpr int kCannotRunStatus = 126;
constexpr int kNotFoundStatus = 127;
constexpr int kKilledStatusBase = 128;

constexpr std::string_view kControlDirectoryVariable = "ESAO3_SIM=";

// How the simulation treats signals while the command runs, and how the command gets them.
//
// The simulation must outlive the command, or the command's accesses fail. The keyboard's SIGINT
// and SIGQUIT reach the command through its process group, so the simulation ignores them;
// SIGTERM and SIGHUP sent to the simulation are passed on to the command. SIGCHLD tells that the
// command has ended. The three are blocked in every thread and taken with sigwaitinfo.
class SignalPlan {
   public:
    SignalPlan() {
        sigemptyset(&waited_);
        sigaddset(&waited_, SIGCHLD);
        sigaddset(&waited_, SIGTERM);
        sigaddset(&waited_, SIGHUP);
        sigprocmask(SIG_BLOCK, &waited_, &command_mask_);
        // An inherited "ignore" would make the kernel reap the command before it can be waited for.
        signal(SIGCHLD, SIG_DFL);

        sigemptyset(&command_defaults_);
        for (const int keyboard_signal : {SIGINT, SIGQUIT}) {
            if (signal(keyboard_signal, SIG_IGN) != SIG_IGN) {
                sigaddset(&command_defaults_, keyboard_signal);
            }
        }
    }

    const sigset_t& Waited() const { return waited_; }
    // The mask and the default actions that the simulation itself was started with.
    const sigset_t& CommandMask() const { return command_mask_; }
    const sigset_t& CommandDefaults() const { return command_defaults_; }

   private:
    sigset_t waited_;
    sigset_t command_mask_;
    sigset_t command_defaults_;
};

std::vector<std::string> CommandEnvironment() {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (!std::string_view(*variable).starts_with(kControlDirectoryVariable)) {
            environment.emplace_back(*variable);
        }
    }
    environment.push_back(std::string(kControlDirectoryVariable) + kControlDirectory);
    return environment;
}

std::vector<char*> Pointers(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Starts the command and waits for it; returns the status to exit with.
int RunCommand(std::vector<std::string> command, const SignalPlan& signals) {
    std::vector<std::string> environment = CommandEnvironment();
    const std::vector<char*> argv = Pointers(command);
    const std::vector<char*> envp = Pointers(environment);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setsigmask(&attributes, &signals.CommandMask());
    posix_spawnattr_setsigdefault(&attributes, &signals.CommandDefaults());
    pid_t child = 0;
    const int error = posix_spawnp(&child, argv[0], nullptr, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        std::fprintf(
            stderr, "esao3-sim: %s\n",
            esao3::Translated(N_("cannot run %s: %s"), {argv[0], std::strerror(error)}).c_str());
        return error == ENOENT ? kNotFoundStatus : kCannotRunStatus;
    }

    for (;;) {
        const int received = sigwaitinfo(&signals.Waited(), nullptr);
        if (received == SIGTERM || received == SIGHUP) {
            kill(child, received);
        } else if (received == SIGCHLD) {
            int status = 0;
            if (waitpid(child, &status, WNOHANG) == child) {
                return WIFSIGNALED(status) ? kKilledStatusBase + WTERMSIG(status)
                                           : WEXITSTATUS(status);
            }
        }
    }
}

std::string TimeText(SimTime time) {
    const long long microseconds = time.count();
    if (microseconds % 1'000'000 == 0) return std::to_string(microseconds / 1'000'000) + "s";
    if (microseconds % 1'000 == 0) return std::to_string(microseconds / 1'000) + "ms";
    return std::to_string(microseconds) + "us";
}

// A stepped clock and a program that paces itself by the real time agree only by this rule, which
// nothing else would tell the person at the terminal; a script that reads standard error is left
// the command's own lines alone.
void TellTheSteppedClockRule(SimTime step) {
    if (!isatty(STDERR_FILENO)) return;
    const std::string text = TimeText(step);
    std::fprintf(stderr, "esao3-sim: %s\n",
                 esao3::Translated(N_("the card's time moves on %s at every access to the port: a "
                                      "recording follows it only if its period is %s times the "
                                      "accesses of one row (--clock row=PERIOD follows a "
                                      "recording by itself)"),
                                   {text, text})
                     .c_str());
}

int OpenLogFile(const std::string& path) {
    if (path.empty()) return -1;
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file < 0) {
        std::fprintf(
            stderr, "esao3-sim: %s\n",
            esao3::Translated(N_("cannot create the log %s: %s"), {path, std::strerror(errno)})
                .c_str());
    }
    return file;
}

// The caller's language, in the caller's character set. A program given rights above its caller's
// (set-user-ID, file capabilities) opens no file that the caller's environment chooses: it speaks
// English.
void TakeLanguageFromEnvironment() {
    std::setlocale(LC_CTYPE, "");
    if (getauxval(AT_SECURE) == 0) esao3::OpenMessageCatalog();
}

}  // namespace

int main(int argc, char** argv) {
    const auto start = std::chrono::steady_clock::now();
    TakeLanguageFromEnvironment();
    ParsedOptions parsed = ParseOptions(argc, argv);
    if (parsed.outcome == ParsedOptions::Outcome::kHelpShown) return 0;
    if (parsed.outcome == ParsedOptions::Outcome::kInvalid) return kInvalidOptionsStatus;
    Settings& settings = parsed.options.settings;
    if (settings.clock.kind == ClockSetting::Kind::kStep) {
        TellTheSteppedClockRule(settings.clock.interval);
    }

    // Opened before entering the namespace, as the caller, where the caller named it.
    const int log_file = OpenLogFile(settings.log_path);
    if (!settings.log_path.empty() && log_file < 0) return kSetupFailedStatus;

    // The files belong to the caller, who keeps its own ids inside a user namespace.
    const uid_t owner = geteuid();
    const gid_t group = getegid();
    if (!EnterPrivateMountNamespace() || !BuildPrivateDev()) return kSetupFailedStatus;

    Simulation simulation{settings.card, {}, AccessLog(log_file), Clock(start, settings.clock)};
    // The count registers start with channel 0 as if it had been selected at the start.
    simulation.card.Convert(SimTime(0));
    for (const Fault& fault : settings.faults) simulation.faults.Add(fault);
    // Only root may let other users into a FUSE mount; it does, so that they are refused by the
    // port's mode, as they would be by a device node's.
    const auto filesystem = CardFilesystem::Create(simulation, owner, group, owner == 0);
    if (!filesystem || !filesystem->Mount(kControlDirectory)) return kSetupFailedStatus;

    const SignalPlan signals;  // before the server thread, which inherits the blocked signals
    std::thread server([&filesystem] { filesystem->Serve(); });
    // The bind looks the port file up, so the server must be running.
    int status = kSetupFailedStatus;
    if (BindFile(kPortFileInControlDirectory, kPortDevicePath)) {
        status = RunCommand(parsed.options.command, signals);
        Unmount(kPortDevicePath);
    }
    Unmount(kControlDirectory);
    filesystem->Stop();
    server.join();
    return status;
}
