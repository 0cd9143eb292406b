#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace doctor {

inline constexpr int DacOverrideCapability = 1;  // CAP_DAC_OVERRIDE
inline constexpr int RawIoCapability = 17;       // CAP_SYS_RAWIO

inline bool HasCapability(std::uint64_t mask, int capability) { return (mask >> capability) & 1; }

// A file's capabilities, as the security.capability attribute stores them.
struct FileCapability {
    std::uint64_t permitted = 0;
    bool effective = false;  // raised at exec, for programs that do not raise them themselves
    std::uint32_t namespace_root = 0;  // not 0: set in a user namespace, void outside it
};

// Nothing when the attribute is not a capability set the kernel would accept.
std::optional<FileCapability> ParseFileCapability(std::string_view attribute);

}  // namespace doctor
