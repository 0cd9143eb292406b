#pragma once

#include <string>

#include "failure.hpp"

namespace esao3 {

// The two lines that tell what ended the run, in the locale's character set
// and at most 1024 bytes. program_path is argv[0], or null without one.
std::string FormFailureReport(const Failure& failure, const char* program_path);

// Writes the report on standard error in one write and ends the process with status 1.
[[noreturn]] void FailureReport(const Failure& failure, const char* program_path);

}  // namespace esao3
