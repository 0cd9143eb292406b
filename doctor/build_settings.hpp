#pragma once

#include <cstdint>
#include <optional>

#include "os_release.hpp"

namespace doctor {

// The digital-output port that brenval and brenvalfile of this build use;
// nothing when they were built without one.
std::optional<std::uint16_t> BuiltDigitalOutputPort();

// The Debian release that this build was made on, and so its package for.
DebianRelease BuiltDebianRelease();

}  // namespace doctor
