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

// The inode of the PC's own user namespace, the first one, as /proc/self/ns/user shows it: fixed
// in the kernel since Linux 3.8 (PROC_USER_INIT_INO).
inline constexpr std::uint64_t InitialUserNamespaceInode = 0xEFFFFFFD;

// Whether /proc/self/uid_map maps every user ID to itself, as the PC's own namespace does:
// "0 0 4294967295".
bool IsIdentityUidMap(std::string_view uid_map);

}  // namespace doctor
