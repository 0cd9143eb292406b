#pragma once

#include <optional>
#include <string>

namespace esao3 {

// The first word of a program path's word expansion, as a shell would expand
// it but never running a command (wordexp with WRDE_NOCMD): ~, ~user,
// parameters, patterns, quotes. nullopt when the expansion fails, gives no
// word, or is not tried: the forms on which the C library's wordexp would
// crash or run out of stack, and a path or a word longer than a path may be.
using PathExpansion = std::optional<std::string> (*)(const std::string& program_path);

// In a child process that holds none of the run's rights: the C library's
// pattern, character-set and user-database code (NSS modules included) then
// cannot reach /dev/port, whatever it is made to do. What brenvalfile uses.
std::optional<std::string> ExpandWithoutRights(const std::string& program_path);

// In this process, with whatever rights it holds: for a process that holds
// none and must see the expansion itself (the fuzzer).
std::optional<std::string> ExpandInThisProcess(const std::string& program_path);

}  // namespace esao3
