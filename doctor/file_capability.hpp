#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace doctor {

inline constexpr int DacOverrideCapability = 1;  // CAP_DAC_OVERRIDE
inline constexpr int RawIoCapability = 17;       // CAP_SYS_RAWIO

inline bool HasCapability(std::uint64_t mask, int capability) { return (mask >> capability) & 1; }

// A file's capabilities, as the kernel applies them at exec. The inheritable
// set only passes on what the starting process already has, so it is left out.
struct FileCapability {
    std::uint64_t permitted = 0;
    bool effective = false;  // raised at exec, for programs that do not raise them themselves
    std::uint32_t namespace_root = 0;  // not 0: set in a user namespace, void outside it
};

struct FileCapabilityReading {
    std::optional<FileCapability> capability;  // nothing: the file has none
    bool malformed = false;  // it has an attribute, but not one that libcap can read
};

FileCapabilityReading ReadFileCapability(const std::string& path);

}  // namespace doctor
