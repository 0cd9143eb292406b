#pragma once

#include <string>
#include <vector>

// Runs the built programs on the virtual card, as a client would start them.
namespace card_run {

struct LoggedAccess {
    long long microseconds;
    std::string access;  // "open O_RDWR", "write 0x0309 0x00", "read 0x030D 0xFE", "close"
};

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;
    std::vector<LoggedAccess> log;
};

// command[0] is the program to run; argv0 replaces the name it is started
// under when not empty. environment holds NAME=value entries besides PATH and LOCPATH.
Outcome Run(const std::vector<std::string>& sim_options, const std::vector<std::string>& command,
            const std::vector<std::string>& environment = {});

// Every transfer as one complete access: open O_RDWR, the transfer, close.
std::vector<std::string> Wrapped(const std::vector<std::string>& transfers);
std::vector<std::string> Accesses(const Outcome& outcome);

// The report with its eight-digit code address replaced by XXXXXXXX.
std::string WithoutAddress(const std::string& report);

}  // namespace card_run
