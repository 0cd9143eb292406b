#include "input_row.hpp"

#include <cmath>
#include <cstdint>
#include <map>

#include "channel_operations.hpp"
#include "port_device.hpp"
#include "register_map.hpp"

namespace recorder {
namespace {

// The registers that hold the inputs, each once, in the order of the ports.
std::vector<std::uint16_t> RegistersOf(const std::vector<int>& inputs) {
    std::vector<std::uint16_t> registers;
    for (const std::uint16_t port : {esao3::DigitalInputs0To7, esao3::DigitalInputs8To15})
        for (const int input : inputs)
            if (esao3::DigitalInputRegister(input) == port) {
                registers.push_back(port);
                break;
            }
    return registers;
}

}  // namespace

std::vector<int> ReadDigitalInputs(const std::vector<int>& inputs) {
    // eb reads the register of one input; a row reads each register once, so
    // that all its inputs come from the same instant.
    std::map<std::uint16_t, std::uint8_t> bytes;
    for (const std::uint16_t port : RegistersOf(inputs)) bytes[port] = esao3::ReadPort(port);
    std::vector<int> states;
    states.reserve(inputs.size());
    for (const int input : inputs)
        states.push_back(esao3::DigitalInputState(bytes[esao3::DigitalInputRegister(input)], input));
    return states;
}

int DigitalRegisterCount(const std::vector<int>& inputs) { return static_cast<int>(RegistersOf(inputs).size()); }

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
