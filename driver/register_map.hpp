#pragma once

#include <cstdint>
#include <optional>

// The ESAO3's registers, each one byte at its I/O port.

namespace esao3 {

inline constexpr std::uint16_t DigitalInputs0To7 = 0x304;
inline constexpr std::uint16_t AnalogChannelSelect = 0x309;
inline constexpr std::uint16_t AnalogDataLow = 0x30C;
inline constexpr std::uint16_t AnalogDataHigh = 0x30D;
inline constexpr std::uint16_t AnalogOutputData = 0x310;
inline constexpr std::uint16_t DigitalInputs8To15 = 0x314;

// The digital-output register's port differs between boards, so it is fixed
// when the driver is built; without it sb drives nothing.
#ifdef ESAO3_DIGITAL_OUTPUT_PORT
static_assert(ESAO3_DIGITAL_OUTPUT_PORT > 0 && ESAO3_DIGITAL_OUTPUT_PORT <= 0xFFFF,
              "the digital-output port must be 1 to 0xFFFF; port 0 is the DMA controller");
inline constexpr std::optional<std::uint16_t> DigitalOutputPort = ESAO3_DIGITAL_OUTPUT_PORT;
#else
inline constexpr std::optional<std::uint16_t> DigitalOutputPort;
#endif

}  // namespace esao3
