/*
 * Starts programs as child processes and hands the tests what they left behind: exit status,
 * standard output, standard error and access log. SetUp makes a fresh directory that the runs of
 * one test write into, and TearDown removes it. Probe builds on Sim, and Sim on Run, which does
 * the fork, the exec and the wait. Log text goes through LogLines, and Events keeps the event part
 * of its result.
 */
#include "sim_fixture.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace sim_test {

// A file that cannot be opened gives an empty string, not a failure.
std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

// For words without a single quote, which would end the quoting early.
std::string Quoted(const std::string& word) { return "'" + word + "'"; }

std::vector<LogLine> LogLines(const std::string& log) {
    std::vector<LogLine> lines;
    std::istringstream text(log);
    std::string line;
    long long previous_time = 0;
    while (std::getline(text, line)) {
        const auto space = line.find(' ');
        const std::string time = line.substr(0, space);
        // The check for an empty time is needed because find_first_not_of finds nothing in an
        // empty string, which would pass as all digits.
        const bool well_formed = space != std::string::npos && !time.empty() &&
                                 time.find_first_not_of("0123456789") == std::string::npos;
        EXPECT_TRUE(well_formed) << "log line: " << line;
        if (!well_formed) continue;
        EXPECT_GE(std::stoll(time), previous_time) << "log line: " << line;
        previous_time = std::stoll(time);
        lines.push_back({previous_time, line.substr(space + 1)});
    }
    return lines;
}

Words Events(const std::string& log) {
    Words events;
    for (const LogLine& line : LogLines(log)) events.push_back(line.event);
    return events;
}

bool IsRoot() { return geteuid() == 0; }

bool HaveProgram(const char* path) { return access(path, X_OK) == 0; }

void SimTest::SetUp() {
    // mkdtemp writes the name it chose over the X's, so the pattern has to be a writable array.
    char pattern[] = "/tmp/esao3-sim-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    // Readable by the other users that some cases run the command as.
    fs::permissions(directory_, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    // A normal user needs unprivileged user namespaces and a usable /dev/fuse; without
    // them the simulator cannot be set up, and there is nothing to test here. Root always
    // has what it needs.
    if (!IsRoot()) {
        const Outcome trial = Run({ESAO3_SIM_PROGRAM, "true"});
        if (trial.status == 125) GTEST_SKIP() << "esao3-sim cannot run here: " << trial.err;
    }
}

void SimTest::TearDown() { fs::remove_all(directory_); }

// Output goes to files, so a child that prints a lot cannot block on a full pipe. Each run
// truncates the files of the one before. The first word must be a path, as execv does not search
// PATH. The status stays -1 when the fork or the wait fails, and there is no time limit.
Outcome SimTest::Run(const Words& argv) {
    const fs::path out_path = directory_ / "stdout";
    const fs::path err_path = directory_ / "stderr";
    const pid_t child = fork();
    if (child == 0) {
        const int input = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(input, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        std::vector<char*> pointers;
        for (const std::string& word : argv) pointers.push_back(const_cast<char*>(word.c_str()));
        pointers.push_back(nullptr);
        execv(pointers[0], pointers.data());
        // Not exit, which would flush the stdio buffers copied from the test process a second
        // time.
        _exit(127);
    }
    Outcome outcome;
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child) {
        outcome.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }
    outcome.out = ReadFile(out_path);
    outcome.err = ReadFile(err_path);
    return outcome;
}

Outcome SimTest::Sim(const Words& options, const Words& command) {
    Words argv{ESAO3_SIM_PROGRAM};
    argv.insert(argv.end(), options.begin(), options.end());
    // Ends the options, so that a command word beginning with a dash is not taken for one.
    argv.push_back("--");
    argv.insert(argv.end(), command.begin(), command.end());
    return Run(argv);
}

Outcome SimTest::Probe(const Words& options, const Words& steps) {
    Words command{PORT_PROBE_PROGRAM};
    command.insert(command.end(), steps.begin(), steps.end());
    return Sim(options, command);
}

std::string SimTest::Shared(const char* program) {
    const fs::path copy = directory_ / fs::path(program).filename();
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    return copy;
}

void PrintTo(const ProbeCase& row, std::ostream* out) { *out << row.name; }

}  // namespace sim_test
