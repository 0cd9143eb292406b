#pragma once

#include <string>
#include <string_view>

#include "path_expansion.hpp"

namespace esao3 {

// The path of fdll32.txt in the directory of the program path (argv[0] as
// given), made absolute and folded by its text alone; links are not resolved.
// current_directory is asked only when the path is relative; expand only for
// a path that begins with "~", the only one that costs a child process.
std::string FormResultPath(std::string_view program_path, std::string (*current_directory)(),
                           PathExpansion expand = ExpandWithoutRights);

}  // namespace esao3
