#include "build_settings.hpp"

namespace doctor {

// The definition is the driver's own, handed over by the build.
std::optional<std::uint16_t> BuiltDigitalOutputPort() {
#ifdef ESAO3_DIGITAL_OUTPUT_PORT
    return ESAO3_DIGITAL_OUTPUT_PORT;
#else
    return std::nullopt;
#endif
}

}  // namespace doctor
