/*
 * Has sh define sudo as a function that prints each argument followed by a NUL, run the line, and
 * send the output back through a pipe. Splitting at the NULs keeps arguments whole even when they
 * are empty or hold spaces or newlines.
 */
#include "sudo_arguments.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

std::vector<std::string> SudoArguments(const std::string& line, const std::string& directory) {
    // The directory comes from mkdtemp: nothing in it needs quoting.
    const std::string script =
        "cd " + directory + " || exit 1\n" + "sudo() { printf '%s\\0' \"$@\"; }\n" + line + "\n";
    int output[2];
    if (pipe(output) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    const char* const arguments[] = {"sh", "-c", script.c_str(), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, "/bin/sh", &actions, nullptr,
                                    const_cast<char* const*>(arguments), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Must come before the reading: while the parent holds a write end, read never reports the end
    // of the output and the loop would hang.
    close(output[1]);
    std::string printed;
    char buffer[4096];
    // Reads to the end before waiting for the child, which would block on a full pipe if nobody
    // emptied it.
    for (ssize_t size; (size = read(output[0], buffer, sizeof buffer)) > 0;)
        printed.append(buffer, static_cast<std::size_t>(size));
    close(output[0]);
    // Checked only now, so that both pipe ends are closed before the throw. After a failed start
    // no writer is left and the loop above ends at once.
    if (spawned != 0) throw std::runtime_error("cannot start sh");
    int status = 0;
    waitpid(child, &status, 0);

    std::vector<std::string> words;
    // Each NUL ends a word, so two in a row give an empty one.
    for (std::size_t start = 0, end; (end = printed.find('\0', start)) != std::string::npos;
         start = end + 1)
        words.push_back(printed.substr(start, end - start));
    return words;
}
