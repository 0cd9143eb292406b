#include "path_expansion.hpp"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/capability.h>
#include <string_view>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wordexp.h>

#include "failure.hpp"
#include "locale_from_environment.hpp"
#include "port_rights.hpp"

namespace esao3 {
namespace {

// Each nested ${ takes the C library's wordexp one call deeper, some 350
// bytes of stack: 16 take under 6 KiB of the 64 KiB a run may be started with
// (ulimit -s 64). Each "/" after a pattern character (* ? [) takes its
// pathname expansion a folder deeper, some 1.4 KiB of stack more, and
// multiplies the folders it reads: a few of them in a later word, as in
// "~ /*/*/*/*", have it walk the whole file system. One suffices for
// ~/*/brenvalfile; a program path has no need of even one.
constexpr int NestingLimit = 16;
constexpr int PatternFolderLimit = 1;
constexpr int PatternCharacterLimit = 8;

// The C library's wordexp crashes on these forms, and a shell would fail on
// the first two: ${NAME?} for an unset NAME with no message after the "?"
// (also nested in another ${...}; with a message, it prints it to standard
// error); an arithmetic expansion that comes out empty ($(()), $[],
// $(($UNSET))); $@ or ${@} inside another ${...}, which wordexp fills from
// the program's own arguments and crashes on when they are more than one;
// and, out of stack or time, ${ nested deeply, as in ${a:-${a:-...}},
// many pattern characters, or a pattern character followed by more than one
// "/", or by an expansion that may bring them in. Quoting is not looked at: every ${ counts, closed
// or not, since a quoted or escaped "}" closes none, and so does every pattern character. A path
// holding any of these, or longer than the system takes a path to be (PATH_MAX with its final
// zero), counts as an expansion that failed. One pass over the bytes.
bool WordexpWouldMisbehave(std::string_view program_path) {
    if (program_path.size() >= PATH_MAX) return true;
    int parameters = 0;
    int pattern_characters = 0;
    int pattern_slashes = 0;
    for (std::size_t at = 0; at < program_path.size(); ++at) {
        const std::string_view rest = program_path.substr(at);
        const char c = rest.front();
        if (rest.starts_with("${") && ++parameters > NestingLimit) return true;
        if (c == '?' && parameters > 0) return true;
        if (rest.starts_with("$((") || rest.starts_with("$[")) return true;
        if (rest.starts_with("$@") || rest.starts_with("${@")) return true;
        if (pattern_characters > 0 && (c == '$' || (c == '/' && ++pattern_slashes > PatternFolderLimit)))
            return true;
        if ((c == '*' || c == '?' || c == '[') && ++pattern_characters > PatternCharacterLimit) return true;
    }
    return false;
}

// A word longer than this (a variable filled to make the run hold a huge one)
// counts as a failed expansion: a path the system takes is a sixteenth of it.
constexpr std::size_t WordLimit = 64 * 1024;

// The child's exit status when it has no word to give back.
constexpr int NoWord = 1;

// The capabilities the caller himself held (root, or ambient ones), which
// GiveUpRaisedRightsForGood leaves as they were: the child needs none.
bool DropEveryCapability() {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    return syscall(SYS_capset, &header, sets) == 0;
}

bool WriteWhole(int output, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(output, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The word goes back followed by a zero byte, which no word holds: a child
// that dies on its way leaves no zero byte, whether or not its status can
// be had (a caller who ignores SIGCHLD leaves none).
[[noreturn]] void ExpandInChild(const std::string& program_path, int output) {
    SetFailureHandler([](const Failure&) { _exit(NoWord); });
    GiveUpRaisedRightsForGood();
    if (!DropEveryCapability()) _exit(NoWord);
    // Started with standard error closed, the pipe could be descriptor 2,
    // which the C library writes its own complaints to.
    if (output <= STDERR_FILENO && (output = fcntl(output, F_DUPFD, STDERR_FILENO + 1)) < 0)
        _exit(NoWord);
    const std::optional<std::string> word = ExpandInThisProcess(program_path);
    if (!word || !WriteWhole(output, std::string_view(word->c_str(), word->size() + 1)))
        _exit(NoWord);
    _exit(0);
}

}  // namespace

std::optional<std::string> ExpandInThisProcess(const std::string& program_path) {
    if (WordexpWouldMisbehave(program_path)) return std::nullopt;
    // A pattern's matches are sorted by the collation.
    TakeCollationFromEnvironment();
    wordexp_t words;
    if (wordexp(program_path.c_str(), &words, WRDE_NOCMD) != 0) return std::nullopt;
    std::optional<std::string> first;
    if (words.we_wordc > 0) first = words.we_wordv[0];
    wordfree(&words);
    if (first && first->size() > WordLimit) return std::nullopt;
    return first;
}

std::optional<std::string> ExpandWithoutRights(const std::string& program_path) {
    if (WordexpWouldMisbehave(program_path)) return std::nullopt;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        ExpandInChild(program_path, ends[1]);
    }
    close(ends[1]);
    // The child writes a word of at most WordLimit bytes and its zero byte:
    // a byte more is a fault, not a word.
    std::string received;
    char chunk[4096];
    while (child > 0 && received.size() <= WordLimit) {
        const ssize_t got = read(ends[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        received.append(chunk, static_cast<std::size_t>(got));
    }
    close(ends[0]);
    if (child < 0) return std::nullopt;
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {}
    const bool failed = waited == child && !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (failed || received.empty() || received.size() > WordLimit + 1 ||
        received.find('\0') != received.size() - 1)
        return std::nullopt;
    received.pop_back();
    return received;
}

}  // namespace esao3
