#include "file_capability.hpp"

#include <sys/capability.h>

#include <cerrno>

namespace doctor {
namespace {

constexpr cap_value_t MaskBits = 64;

std::uint64_t Mask(cap_t capabilities, cap_flag_t set) {
    std::uint64_t mask = 0;
    for (cap_value_t capability = 0; capability < MaskBits; ++capability) {
        cap_flag_value_t raised = CAP_CLEAR;
        // Capabilities past the ones libcap knows are refused, and so not raised.
        if (cap_get_flag(capabilities, capability, set, &raised) == 0 && raised == CAP_SET)
            mask |= std::uint64_t{1} << capability;
    }
    return mask;
}

}  // namespace

FileCapabilityReading ReadFileCapability(const std::string& path) {
    errno = 0;
    cap_t capabilities = cap_get_file(path.c_str());
    if (capabilities == nullptr) {
        // libcap leaves errno as it was when the attribute is there but not a capability set.
        return {std::nullopt, errno != ENODATA && errno != ENOTSUP};
    }
    // A file has one effective flag, which libcap shows as an effective set
    // holding all of the permitted and inheritable ones.
    const FileCapability capability{Mask(capabilities, CAP_PERMITTED),
                                    Mask(capabilities, CAP_EFFECTIVE) != 0,
                                    static_cast<std::uint32_t>(cap_get_nsowner(capabilities))};
    cap_free(capabilities);
    return {capability, false};
}

}  // namespace doctor
