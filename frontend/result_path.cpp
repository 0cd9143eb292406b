/*
 * Turns a program path into the path of fdll32.txt in the same directory. A leading ~ is expanded
 * first, a relative path is then joined to the current directory, and the whole is folded before
 * its last component is cut off. The order matters: a path whose expansion failed still begins
 * with ~ and is taken as relative.
 */
#include "result_path.hpp"

#include <optional>
#include <vector>

namespace esao3 {
namespace {

constexpr std::string_view ResultFileName = "/fdll32.txt";

// A program path given as ~/bin/brenvalfile or ~user/…: what follows the
// first space is kept as it stands; a failed expansion keeps the path as it is.
std::string ExpandTilde(std::string_view program_path, PathExpansion expand) {
    const std::string path(program_path);
    const std::optional<std::string> word = expand(path);
    if (!word) return path;
    // With /home/u as home, "~/my dir/prog" expands to the word /home/u/my, and " dir/prog" is put
    // back after it.
    const std::size_t space = program_path.find(' ');
    return space == std::string_view::npos ? *word
                                           : *word + std::string(program_path.substr(space));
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
            // At the root there is nothing to undo, so /../a folds to /a.
            if (!components.empty()) components.pop_back();
        } else if (!component.empty() && component != ".") {
            components.push_back(component);
        }
        start = end + 1;
    }
    std::string folded;
    for (const std::string_view component : components) (folded += '/') += component;
    if (folded.empty()) return "/";
    // A final slash marks the last component as a directory: /a/b/ leads to /a/b/fdll32.txt, but
    // /a/b to /a/fdll32.txt.
    if (path.back() == '/') folded += '/';
    return folded;
}

}  // namespace

std::string FormResultPath(std::string_view program_path, std::string (*current_directory)(),
                           PathExpansion expand) {
    const std::string absolute =
        MakeAbsolute(program_path.starts_with('~') ? ExpandTilde(program_path, expand)
                                                   : std::string(program_path),
                     current_directory);
    if (absolute.empty()) return std::string(ResultFileName);
    const std::string folded = Fold(absolute);
    const std::size_t last_slash = folded.rfind('/');
    // A program directly under the root, such as /prog, gives //fdll32.txt with both slashes.
    const std::string directory = last_slash == 0 ? "/" : folded.substr(0, last_slash);
    return directory + std::string(ResultFileName);
}

}  // namespace esao3
