#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "system_state.hpp"

namespace doctor {

// In English, N_(...): it is worded in the caller's language where it is written.
extern const char* const Usage;

struct CommandLine {
    enum class Outcome { Run, ShowUsage, Invalid };
    Outcome outcome = Outcome::Invalid;
    SystemPaths paths;
    std::string problem;  // why the command line is invalid
};

// arguments: those after the program name. With raised rights (setuid,
// setgid, file capabilities) the testing options would let a user make the
// doctor open files of their choosing, so they are refused.
CommandLine ParseCommandLine(const std::vector<std::string_view>& arguments, bool raised_rights);

}  // namespace doctor
