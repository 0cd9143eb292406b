#pragma once

#include <string>
#include <string_view>

namespace esao3 {

// The path of fdll32.txt in the directory of the program path (argv[0] as
// given), made absolute and folded by its text alone; links are not resolved.
// current_directory is asked only when the path is relative.
std::string FormResultPath(std::string_view program_path, std::string (*current_directory)());

}  // namespace esao3
