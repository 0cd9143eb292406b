#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What the kernel's own files say, read from their text.
namespace doctor {

enum class Lockdown { Unknown, None, Integrity, Confidentiality };
enum class SecureBoot { NotUefi, Unknown, Off, On };

// /sys/kernel/security/lockdown: "[none] integrity confidentiality", the
// state in force between brackets.
Lockdown ParseLockdown(std::string_view text);

// An efivars file: four bytes of attributes, then the variable; SecureBoot
// holds one byte, 1 when it is on.
SecureBoot ParseSecureBootVariable(std::string_view bytes);

// A hexadecimal mask of /proc/self/status, such as "CapEff".
std::optional<std::uint64_t> ParseStatusMask(std::string_view status, std::string_view field);

// The value of lockdown= on the kernel command line; empty without one.
std::string ParseLockdownArgument(std::string_view command_line);

}  // namespace doctor
