#pragma once

#include <array>
#include <cstdint>
#include <optional>

// The ESAO3 card's registers as the port space shows them. Every port that is not one of them
// reads 0xFF and ignores what is written, as an empty slot of the I/O bus does.
inline constexpr std::uint16_t kDigitalInputsLowPort = 0x304;
inline constexpr std::uint16_t kChannelSelectPort = 0x309;
inline constexpr std::uint16_t kCountLowPort = 0x30C;
inline constexpr std::uint16_t kCountHighPort = 0x30D;
inline constexpr std::uint16_t kAnalogOutputPort = 0x310;
inline constexpr std::uint16_t kDigitalInputsHighPort = 0x314;

inline constexpr unsigned kAnalogChannels = 8;
inline constexpr std::uint16_t kMaxCount = 1023;

// True for the ports of the fixed registers, which the digital-output register cannot share.
bool IsFixedRegister(std::uint16_t port);

struct Card {
    std::array<std::uint16_t, kAnalogChannels> analog_counts{};
    std::uint16_t digital_inputs = 0;
    // Card revisions differ in where this register sits, so it is reachable only once a port is
    // given; its byte exists (and shows in the control files) either way.
    std::optional<std::uint16_t> digital_output_port;
    std::uint8_t digital_outputs = 0;
    std::uint8_t analog_output = 0;
    unsigned selected_channel = 0;

    std::uint8_t Read(std::uint16_t port) const;
    void Write(std::uint16_t port, std::uint8_t byte);
};
