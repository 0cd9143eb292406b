#include "build_settings.hpp"

#include "register_map.hpp"

namespace doctor {

// The definition is the driver's own, handed over by the build.
std::optional<std::uint16_t> BuiltDigitalOutputPort() { return esao3::DigitalOutputPort; }

// As the build read it from the os-release of the system it was configured on.
DebianRelease BuiltDebianRelease() { return {ESAO3_DEBIAN_VERSION_ID, ESAO3_DEBIAN_CODENAME}; }

}  // namespace doctor
