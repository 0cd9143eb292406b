#include "recording_io.hpp"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace recorder {
namespace {

volatile std::sig_atomic_t stop_signal_received = 0;
bool stop_signals_deferred = false;

void NoteStopSignal(int) { stop_signal_received = 1; }

constexpr int StopSignalNumbers[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int number : StopSignalNumbers) sigaddset(&signals, number);
    return signals;
}

bool Ignored(int number) {
    struct sigaction current {};
    sigaction(number, nullptr, &current);
    return current.sa_handler == SIG_IGN;
}

void TakeStopSignals() {
    struct sigaction action {};
    action.sa_handler = NoteStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a signal ends the wait for the next sample at once.
    action.sa_flags = 0;
    for (const int number : StopSignalNumbers) {
        // nohup's: the recording was asked to outlive its terminal.
        if (number == SIGHUP && Ignored(SIGHUP)) continue;
        sigaction(number, &action, nullptr);
    }
    // Killed by SIGPIPE, the recorder would leave its outputs as they were.
    signal(SIGPIPE, SIG_IGN);
}

Nanoseconds ClockTime(clockid_t clock) {
    timespec time{};
    clock_gettime(clock, &time);
    return static_cast<Nanoseconds>(time.tv_sec) * NanosecondsPerSecond + time.tv_nsec;
}

void SleepUntil(Nanoseconds deadline) {
    const timespec until{static_cast<time_t>(deadline / NanosecondsPerSecond),
                         static_cast<long>(deadline % NanosecondsPerSecond)};
    const sigset_t signals = StopSignals();
    // A signal pending since the last row arrives here, before the wait.
    if (stop_signals_deferred) sigprocmask(SIG_UNBLOCK, &signals, nullptr);
    while (!stop_signal_received && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    if (stop_signals_deferred) sigprocmask(SIG_BLOCK, &signals, nullptr);
}

void DeferStopSignals() {
    const sigset_t signals = StopSignals();
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    stop_signals_deferred = true;
}

// The progress line now on the terminal, empty when none is.
std::string shown_progress;
std::size_t terminal_columns = 80;

void Show(const std::string& text) {
    // A note or a progress line that cannot be shown is no reason to stop a recording.
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
}

int WriteAll(int descriptor, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = write(descriptor, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return errno;
        written += static_cast<std::size_t>(count);
    }
    return 0;
}

}  // namespace

RecordingIo SystemRecordingIo(bool status_lines) {
    TakeStopSignals();
    RecordingIo io;
    io.now = [] { return ClockTime(CLOCK_MONOTONIC); };
    io.now_utc = [] { return ClockTime(CLOCK_REALTIME); };
    io.sleep_until = SleepUntil;
    io.stop_requested = [] { return stop_signal_received != 0; };
    io.defer_stop_requests = DeferStopSignals;
    io.write_line = [](const std::string& line) { return WriteAll(STDOUT_FILENO, line); };
    io.write_note = Show;
    if (status_lines) io.show_waiting = [](const std::string& line) { Show(line + "\n"); };
    if (!isatty(STDERR_FILENO)) return io;

    // Each progress line overwrites the one before it, on one line of the
    // terminal: one that wrapped would leave its start behind.
    if (winsize size{}; ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) terminal_columns = size.ws_col;
    io.show_progress = [](const std::string& line) {
        shown_progress = line.substr(0, terminal_columns - 1);
        Show("\r" + shown_progress + "\033[K");
    };
    if (status_lines) {
        io.show_waiting = [](const std::string& line) {
            Show("\r\033[K" + line + "\n");  // over the progress line
            shown_progress.clear();
        };
    } else {
        io.show_waiting = io.show_progress;
    }
    io.write_note = [](const std::string& line) {
        Show("\r\033[K" + line);  // over the progress line
        shown_progress.clear();
    };
    // Rows on the same terminal go above the progress line, never after it.
    if (isatty(STDOUT_FILENO)) {
        io.write_line = [](const std::string& line) {
            if (!shown_progress.empty()) Show("\r\033[K");
            const int error = WriteAll(STDOUT_FILENO, line);
            if (!shown_progress.empty()) Show("\r" + shown_progress + "\033[K");
            return error;
        };
    }
    return io;
}

void StopWithParent(pid_t parent_at_start) {
    // Asked for only now: the kernel forgets it at every change of the
    // process's ids, and the rights were given up with the device held.
    prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0);
    if (getppid() != parent_at_start) stop_signal_received = 1;
}

}  // namespace recorder
