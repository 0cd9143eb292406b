/*
 * Starts a command under the program that ESAO3_SIM names, with a small fixed environment, and
 * collects its exit status, both output streams and its access log. Run sends each of these
 * streams to a file in a temporary directory and reads the files only once the child has ended, so
 * no pipe can fill up and block it. The other public functions turn logs, transfers and reports
 * into forms that a test can compare directly.
 */
#include "card_run.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace card_run {
namespace {

// A file that cannot be opened reads as empty, so a run that leaves no log gives an empty access
// list.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

class TemporaryDirectory {
public:
    TemporaryDirectory() {
        char name[] = "/tmp/esao3-e2e-XXXXXX";
        if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = name;
    }
    ~TemporaryDirectory() {
        // rmdir removes only an empty directory, so a file that Run newly places here must be
        // added to this list.
        for (const char* file : {"/out", "/err", "/log"}) unlink((path_ + file).c_str());
        rmdir(path_.c_str());
    }
    std::string File(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::vector<LoggedAccess> ParseLog(const std::string& text) {
    std::vector<LoggedAccess> log;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t space = line.find(' ');
        // "12 write 0x0309 0x00" becomes 12 and "write 0x0309 0x00"; stoll throws on a line that
        // does not start with a number.
        log.push_back({std::stoll(line.substr(0, space)), line.substr(space + 1)});
    }
    return log;
}

}  // namespace

Outcome Run(const std::vector<std::string>& sim_options, const std::vector<std::string>& command,
            const std::vector<std::string>& environment) {
    const TemporaryDirectory directory;
    std::vector<std::string> arguments = {ESAO3_SIM};
    arguments.insert(arguments.end(), sim_options.begin(), sim_options.end());
    arguments.insert(arguments.end(), {"--log", directory.File("log"), "--"});
    arguments.insert(arguments.end(), command.begin(), command.end());

    std::vector<std::string> variables = {"PATH=/usr/bin:/bin"};
    if (const char* locpath = std::getenv("LOCPATH")) variables.push_back(std::string("LOCPATH=") + locpath);
    variables.insert(variables.end(), environment.begin(), environment.end());

    // These pointers borrow the strings' own buffers, so arguments and variables must be complete
    // by now and stay unchanged until the spawn.
    std::vector<char*> argv, envp;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, directory.File("out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, directory.File("err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + arguments[0]);
    int status = 0;
    waitpid(child, &status, 0);

    Outcome outcome;
    // A death by signal is reported as a shell would: signal 9 gives 137.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = ReadFile(directory.File("out"));
    outcome.err = ReadFile(directory.File("err"));
    outcome.log = ParseLog(ReadFile(directory.File("log")));
    return outcome;
}

std::vector<std::string> Wrapped(const std::vector<std::string>& transfers) {
    std::vector<std::string> accesses;
    for (const std::string& transfer : transfers)
        accesses.insert(accesses.end(), {"open O_RDWR", transfer, "close"});
    return accesses;
}

std::vector<std::string> Accesses(const Outcome& outcome) {
    std::vector<std::string> accesses;
    for (const LoggedAccess& logged : outcome.log) accesses.push_back(logged.access);
    return accesses;
}

std::string WithoutAddress(const std::string& report) {
    // Needs eight uppercase hex digits, a full stop and a newline: " dans 0040A1B2.\n" is masked,
    // while a report without a match comes back unchanged.
    return std::regex_replace(report, std::regex(" dans [0-9A-F]{8}\\.\n"), " dans XXXXXXXX.\n",
                              std::regex_constants::format_first_only);
}

}  // namespace card_run
