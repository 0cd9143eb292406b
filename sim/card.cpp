/*
 * Turns port reads and writes into changes and views of the card's state. Writing the select
 * register converts the chosen input at once and stores the count, which the two count ports then
 * show, whereas digital inputs are worked out anew at each read. A write to the digital outputs
 * also informs the circuits and light gates on the inputs.
 */
#include "card.hpp"

#include <variant>

namespace {

constexpr std::uint8_t kFloatingBus = 0xFF;
// Bits 2-7 of the high count register are not driven by the converter; they read as ones, so a
// reader that forgets to mask them gets a visibly wrong count.
constexpr std::uint8_t kUndrivenHighCountBits = 0xFC;
constexpr unsigned kChannelSelectShift = 5;
// Indexed by output number; the bits are not consecutive, as output 2 drives bit 4.
constexpr std::array<std::uint8_t, kDigitalOutputs> kDigitalOutputBits{0x01, 0x02, 0x10, 0x20};

}  // namespace

bool IsFixedRegister(std::uint16_t port) {
    switch (port) {
        case kDigitalInputsLowPort:
        case kChannelSelectPort:
        case kCountLowPort:
        case kCountHighPort:
        case kAnalogOutputPort:
        case kDigitalInputsHighPort:
            return true;
        default:
            return false;
    }
}

std::optional<unsigned> SelectedChannel(std::uint16_t port, std::uint8_t byte) {
    if (port != kChannelSelectPort) return std::nullopt;
    // The top three bits hold the channel, so 0x60 selects 3 and the result cannot exceed 7, the
    // last analog input.
    return byte >> kChannelSelectShift;
}

// An output above 3 makes at() throw std::out_of_range.
std::uint8_t DigitalOutputBit(unsigned output) { return kDigitalOutputBits.at(output); }

void Card::Convert(SimTime time) {
    conversion = analog_inputs[selected_channel].Convert(time, Outputs());
}

// The register keeps its old byte until both loops are done, because each source is given the
// values before and after to see what switched.
void Card::WriteDigitalOutputs(std::uint8_t byte, SimTime time) {
    for (AnalogInput& input : analog_inputs) {
        if (auto* circuit = std::get_if<RcCircuit>(&input.source)) {
            circuit->OutputsWritten(digital_outputs, byte, time);
        }
    }
    for (DigitalInputSource& source : digital_sources) {
        if (auto* gate = std::get_if<LightGate>(&source)) {
            gate->OutputsWritten(digital_outputs, byte, time);
        }
    }
    digital_outputs = byte;
}

std::uint16_t Card::DigitalInputs(SimTime time) const {
    std::uint16_t inputs = digital_input_levels;
    for (unsigned input = 0; input < kDigitalInputs; ++input) {
        const DigitalInputSource& source = digital_sources[input];
        if (std::holds_alternative<std::monostate>(source)) continue;
        const auto* wire = std::get_if<DigitalOutputWire>(&source);
        // std::get cannot throw here: an empty source was skipped above and a wire is handled by
        // the other branch.
        const bool high = wire ? (digital_outputs & DigitalOutputBit(wire->output)) != 0
                               : std::get<LightGate>(source).BlockedAt(time);
        const auto bit = static_cast<std::uint16_t>(1u << input);
        // Cleared first, so that the source replaces the fixed level instead of adding to it.
        inputs &= static_cast<std::uint16_t>(~bit);
        if (high) inputs |= bit;
    }
    return inputs;
}

std::uint8_t Card::Read(std::uint16_t port, SimTime time) const {
    // An unset port compares unequal to every number, so the register stays unreachable until one
    // is given.
    if (port == digital_output_port) return digital_outputs;
    switch (port) {
        case kCountHighPort:
            // A count of 0x2A5 reads as 0xFE here and 0xA5 in the low register.
            return kUndrivenHighCountBits | (conversion >> 8);
        case kCountLowPort:
            return conversion & 0xFF;
        case kDigitalInputsLowPort:
            return DigitalInputs(time) & 0xFF;
        case kDigitalInputsHighPort:
            return DigitalInputs(time) >> 8;
        default:
            return kFloatingBus;
    }
}

void Card::Write(std::uint16_t port, std::uint8_t byte, SimTime time) {
    if (port == digital_output_port) {
        WriteDigitalOutputs(byte, time);
    } else if (port == kChannelSelectPort) {
        // Set before Convert, which converts whichever channel is selected.
        selected_channel = *SelectedChannel(port, byte);
        Convert(time);
    } else if (port == kAnalogOutputPort) {
        // Nothing is converted here, so an input wired to this output keeps its old count in the
        // registers until the next conversion.
        analog_output = byte;
    }
}
