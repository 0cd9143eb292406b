#include "card.hpp"

#include <variant>

namespace {

constexpr std::uint8_t kFloatingBus = 0xFF;
// Bits 2-7 of the high count register are not driven by the converter; they read as ones, so a
// reader that forgets to mask them gets a visibly wrong count.
constexpr std::uint8_t kUndrivenHighCountBits = 0xFC;
constexpr unsigned kChannelSelectShift = 5;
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
    return byte >> kChannelSelectShift;
}

std::uint8_t DigitalOutputBit(unsigned output) { return kDigitalOutputBits.at(output); }

void Card::Convert(SimTime time) {
    conversion = analog_inputs[selected_channel].Convert(time, Outputs());
}

void Card::WriteDigitalOutputs(std::uint8_t byte, SimTime time) {
    for (AnalogInput& input : analog_inputs) {
        if (auto* circuit = std::get_if<RcCircuit>(&input.source)) {
            circuit->OutputsWritten(digital_outputs, byte, time);
        }
    }
    digital_outputs = byte;
}

std::uint16_t Card::DigitalInputs() const {
    std::uint16_t inputs = digital_input_levels;
    for (unsigned input = 0; input < kDigitalInputs; ++input) {
        const auto output = digital_wires[input];
        if (!output) continue;
        const auto bit = static_cast<std::uint16_t>(1u << input);
        inputs &= static_cast<std::uint16_t>(~bit);
        if (digital_outputs & DigitalOutputBit(*output)) inputs |= bit;
    }
    return inputs;
}

std::uint8_t Card::Read(std::uint16_t port) const {
    if (port == digital_output_port) return digital_outputs;
    switch (port) {
        case kCountHighPort:
            return kUndrivenHighCountBits | (conversion >> 8);
        case kCountLowPort:
            return conversion & 0xFF;
        case kDigitalInputsLowPort:
            return DigitalInputs() & 0xFF;
        case kDigitalInputsHighPort:
            return DigitalInputs() >> 8;
        default:
            return kFloatingBus;
    }
}

void Card::Write(std::uint16_t port, std::uint8_t byte, SimTime time) {
    if (port == digital_output_port) {
        WriteDigitalOutputs(byte, time);
    } else if (port == kChannelSelectPort) {
        selected_channel = *SelectedChannel(port, byte);
        Convert(time);
    } else if (port == kAnalogOutputPort) {
        analog_output = byte;
    }
}
