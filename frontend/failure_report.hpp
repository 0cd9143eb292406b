#pragma once

#include <string>
#include <string_view>

#include "failure.hpp"

namespace esao3 {

// The two lines that tell what ended the run, in the locale's character set
// and at most 1024 bytes. program_path is argv[0], or null without one.
std::string FormFailureReport(const Failure& failure, const char* program_path);

// A message of the report as it is written in the character set named by
// codeset (as nl_langinfo(CODESET) names it), through the C library's iconv:
// a character the set lacks is transliterated as the locale in effect says,
// else written as "?". Under UTF-8 nothing is converted.
std::string InCharset(std::u8string_view text, const char* codeset);

// Writes the report on standard error in one write and ends the process with status 1.
[[noreturn]] void FailureReport(const Failure& failure, const char* program_path);

}  // namespace esao3
