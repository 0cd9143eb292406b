#pragma once

#include <string>
#include <vector>

// What sh hands to sudo when it runs a pasted command line, with sudo standing
// for a function that only prints its arguments. The line runs in directory,
// where a command that it should not have run would leave a file.
std::vector<std::string> SudoArguments(const std::string& line, const std::string& directory);
