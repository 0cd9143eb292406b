#pragma once

#include <string>
#include <vector>

#include "settings.hpp"

struct SimOptions {
    Settings settings;  // as the simulation starts
    std::vector<std::string> command;
};

struct ParsedOptions {
    enum class Outcome { kRun, kHelpShown, kInvalid } outcome = Outcome::kInvalid;
    SimOptions options;
};

// Reads the command line, and the settings files it names; prints the help or what is wrong.
ParsedOptions ParseOptions(int argc, char** argv);
