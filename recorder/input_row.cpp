#include "input_row.hpp"

#include <cmath>
#include <cstdint>

#include "channel_operations.hpp"
#include "port_device.hpp"
#include "register_map.hpp"

namespace recorder {
namespace {

constexpr int InputsPerRegister = 8;

bool AnyInRegister(const std::vector<int>& inputs, int register_index) {
    for (const int input : inputs)
        if (input / InputsPerRegister == register_index) return true;
    return false;
}

}  // namespace

std::vector<int> ReadDigitalInputs(const std::vector<int>& inputs) {
    // eb reads the register of one input; a row reads each register once, so
    // that all its inputs come from the same instant.
    const std::uint16_t registers[] = {esao3::DigitalInputs0To7, esao3::DigitalInputs8To15};
    std::uint8_t bytes[2] = {};
    for (int index = 0; index < 2; ++index)
        if (AnyInRegister(inputs, index)) bytes[index] = esao3::ReadPort(registers[index]);
    std::vector<int> states;
    states.reserve(inputs.size());
    for (const int input : inputs)
        states.push_back((bytes[input / InputsPerRegister] >> (input % InputsPerRegister)) & 1);
    return states;
}

int DigitalRegisterCount(const std::vector<int>& inputs) {
    return static_cast<int>(AnyInRegister(inputs, 0)) + static_cast<int>(AnyInRegister(inputs, 1));
}

InputRow ReadInputs(const ChannelSet& channels, bool in_volts) {
    InputRow row;
    row.analog.reserve(channels.analog.size());
    for (const int channel : channels.analog)
        row.analog.push_back(in_volts ? esao3::ead(channel) : esao3::ea(channel));
    row.digital = ReadDigitalInputs(channels.digital);
    return row;
}

double AnalogCount(double value, bool in_volts) {
    // ead divides the count by 1000.
    return in_volts ? std::round(value * 1000) : value;
}

}  // namespace recorder
