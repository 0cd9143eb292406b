#include "result_path.hpp"

#include <climits>
#include <vector>
#include <wordexp.h>

#include "locale_from_environment.hpp"

namespace esao3 {
namespace {

constexpr std::string_view ResultFileName = "/fdll32.txt";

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
// "/", or by an expansion that may bring them in. Quoting is not looked at: every ${ counts, closed or not,
// since a quoted or escaped "}" closes none, and so does every pattern
// character. A path holding any of these, or longer than the system takes a
// path to be (PATH_MAX with its final zero), counts as an expansion that
// failed. One pass over the bytes.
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

// A program path given as ~/bin/brenvalfile or ~user/…, expanded as a shell
// would but never running a command. What follows the first space is kept as
// it stands; a failed expansion keeps the path as it is.
std::string ExpandTilde(std::string_view program_path) {
    const std::string path(program_path);
    if (WordexpWouldMisbehave(program_path)) return path;
    // A pattern's matches are sorted by the collation.
    TakeCollationFromEnvironment();
    wordexp_t words;
    if (wordexp(path.c_str(), &words, WRDE_NOCMD) != 0) return path;
    std::string expanded = path;
    if (words.we_wordc > 0) {
        expanded = words.we_wordv[0];
        const std::size_t space = program_path.find(' ');
        if (space != std::string_view::npos) expanded += program_path.substr(space);
    }
    wordfree(&words);
    return expanded;
}

std::string MakeAbsolute(std::string_view path, std::string (*current_directory)()) {
    if (path.empty() || path.front() == '/') return std::string(path);
    std::string absolute = current_directory();
    if (absolute.empty() || absolute.back() != '/') absolute += '/';
    absolute += path;
    return absolute;
}

std::string Fold(std::string_view path) {
    std::vector<std::string_view> components;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(start, end - start);
        if (component == "..") {
            if (!components.empty()) components.pop_back();
        } else if (!component.empty() && component != ".") {
            components.push_back(component);
        }
        start = end + 1;
    }
    std::string folded;
    for (const std::string_view component : components) (folded += '/') += component;
    if (folded.empty()) return "/";
    if (path.back() == '/') folded += '/';
    return folded;
}

}  // namespace

std::string FormResultPath(std::string_view program_path, std::string (*current_directory)()) {
    const std::string absolute =
        MakeAbsolute(program_path.starts_with('~') ? ExpandTilde(program_path)
                                                   : std::string(program_path),
                     current_directory);
    if (absolute.empty()) return std::string(ResultFileName);
    const std::string folded = Fold(absolute);
    const std::size_t last_slash = folded.rfind('/');
    const std::string directory = last_slash == 0 ? "/" : folded.substr(0, last_slash);
    return directory + std::string(ResultFileName);
}

}  // namespace esao3
