#pragma once

#include <cstdint>
#include <optional>

namespace doctor {

// The digital-output port that brenval and brenvalfile of this build use;
// nothing when they were built without one.
std::optional<std::uint16_t> BuiltDigitalOutputPort();

}  // namespace doctor
