#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "analog_input.hpp"
#include "clock.hpp"
#include "light_gate.hpp"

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
inline constexpr unsigned kDigitalInputs = 16;
inline constexpr unsigned kDigitalOutputs = 4;

// True for the ports of the fixed registers, which the digital-output register cannot share.
bool IsFixedRegister(std::uint16_t port);

// The analog channel that writing `byte` at `port` selects, if `port` is the select register.
std::optional<unsigned> SelectedChannel(std::uint16_t port, std::uint8_t byte);

// The bit of the digital-output register that drives digital output 0-3.
std::uint8_t DigitalOutputBit(unsigned output);

// A wire from digital output 0-3.
struct DigitalOutputWire {
    unsigned output = 0;
};

// What drives a digital input: its bit of the fixed levels, a wire or a light gate.
using DigitalInputSource = std::variant<std::monostate, DigitalOutputWire, LightGate>;

// The card, with what the bench connects to its inputs.
struct Card {
    std::array<AnalogInput, kAnalogChannels> analog_inputs;
    // The level of each digital input that nothing else drives, bit k = input k.
    std::uint16_t digital_input_levels = 0;
    std::array<DigitalInputSource, kDigitalInputs> digital_sources;
    // Card revisions differ in where this register sits, so it is reachable only once a port is
    // given; its byte exists (and shows in the control files) either way.
    std::optional<std::uint16_t> digital_output_port;
    std::uint8_t digital_outputs = 0;
    std::uint8_t analog_output = 0;
    unsigned selected_channel = 0;
    // What the count registers show: the selected channel's input as converted when it was
    // selected, so that the high and the low byte read one after the other always belong together.
    std::uint16_t conversion = 0;

    // Converts the selected channel's input.
    void Convert(SimTime time);
    CardOutputs Outputs() const { return {analog_output, digital_outputs}; }
    // Sets the digital-output register at `time`, switching what its outputs drive.
    void WriteDigitalOutputs(std::uint8_t byte, SimTime time);
    // The digital inputs as read at `time`, bit k = input k.
    std::uint16_t DigitalInputs(SimTime time) const;

    std::uint8_t Read(std::uint16_t port, SimTime time) const;
    // A select converts the channel at `time`.
    void Write(std::uint16_t port, std::uint8_t byte, SimTime time);
};
