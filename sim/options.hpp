#pragma once

#include <string>
#include <vector>

#include "card.hpp"
#include "faults.hpp"

struct SimOptions {
    Card card;  // as the card is when the command starts
    std::vector<Fault> faults;
    std::string log_path;  // empty: no log file
    std::vector<std::string> command;
};

struct ParsedOptions {
    enum class Outcome { kRun, kHelpShown, kInvalid } outcome = Outcome::kInvalid;
    SimOptions options;
};

// Reads the command line; prints the help or what is wrong with it.
ParsedOptions ParseOptions(int argc, char** argv);
