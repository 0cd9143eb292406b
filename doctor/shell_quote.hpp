#pragma once

#include <string>
#include <string_view>

namespace doctor {

// The word as POSIX sh reads it back, one word whatever it holds, for the
// commands that the report prints to be pasted. Ordinary names stay bare.
std::string ShellQuoted(std::string_view word);

}  // namespace doctor
