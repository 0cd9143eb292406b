#include "result_path.hpp"

#include <vector>
#include <wordexp.h>

namespace esao3 {
namespace {

constexpr std::string_view ResultFileName = "/fdll32.txt";

// The C library's wordexp crashes on two forms, and a shell would fail on
// both: ${NAME?} for an unset NAME with no message after the "?" (also
// nested in another ${...}; with a message, it prints it to standard error),
// and an arithmetic expansion that comes out empty ($(()), $[], $(($UNSET))).
// A path holding either counts as an expansion that failed.
bool WordexpWouldMisbehave(std::string_view program_path) {
    const std::size_t parameter = program_path.find("${");
    const bool unset_error = parameter != std::string_view::npos &&
                             program_path.find('?', parameter) != std::string_view::npos;
    const bool arithmetic = program_path.find("$((") != std::string_view::npos ||
                            program_path.find("$[") != std::string_view::npos;
    return unset_error || arithmetic;
}

// A program path given as ~/bin/brenvalfile or ~user/…, expanded as a shell
// would but never running a command. What follows the first space is kept as
// it stands; a failed expansion keeps the path as it is.
std::string ExpandTilde(std::string_view program_path) {
    const std::string path(program_path);
    if (WordexpWouldMisbehave(program_path)) return path;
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
