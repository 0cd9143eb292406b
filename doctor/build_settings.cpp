#include "build_settings.hpp"

#include "register_map.hpp"

namespace doctor {

// The definition is the driver's own, handed over by the build.
std::optional<std::uint16_t> BuiltDigitalOutputPort() { return esao3::DigitalOutputPort; }

}  // namespace doctor
