#include "card.hpp"

namespace {

constexpr std::uint8_t kFloatingBus = 0xFF;
// Bits 2-7 of the high count register are not driven by the converter; they read as ones, so a
// reader that forgets to mask them gets a visibly wrong count.
constexpr std::uint8_t kUndrivenHighCountBits = 0xFC;
constexpr unsigned kChannelSelectShift = 5;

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

std::uint8_t Card::Read(std::uint16_t port) const {
    if (port == digital_output_port) return digital_outputs;
    const std::uint16_t count = analog_counts[selected_channel];
    switch (port) {
        case kCountHighPort:
            return kUndrivenHighCountBits | (count >> 8);
        case kCountLowPort:
            return count & 0xFF;
        case kDigitalInputsLowPort:
            return digital_inputs & 0xFF;
        case kDigitalInputsHighPort:
            return digital_inputs >> 8;
        default:
            return kFloatingBus;
    }
}

void Card::Write(std::uint16_t port, std::uint8_t byte) {
    if (port == digital_output_port) {
        digital_outputs = byte;
    } else if (port == kChannelSelectPort) {
        selected_channel = byte >> kChannelSelectShift;
    } else if (port == kAnalogOutputPort) {
        analog_output = byte;
    }
}
