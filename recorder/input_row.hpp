#pragma once

#include <vector>

namespace recorder {

// The channels a recording reads, each in increasing order.
struct ChannelSet {
    std::vector<int> analog;   // 0-7
    std::vector<int> digital;  // 0-15
};

// One reading of every recorded channel, in the order of the channel set.
struct InputRow {
    std::vector<double> analog;  // counts, or volts when recorded in volts
    std::vector<int> digital;    // 0 or 1
};

// Reads the analog channels, each through ea (or ead in volts), then each
// digital-input register that holds a recorded input, once.
InputRow ReadInputs(const ChannelSet& channels, bool in_volts);

// The digital inputs alone, as ReadInputs reads them.
std::vector<int> ReadDigitalInputs(const std::vector<int>& inputs);

// The digital-input registers that hold the inputs: one or two.
int DigitalRegisterCount(const std::vector<int>& inputs);

// An analog value as a count whatever it was recorded in.
double AnalogCount(double value, bool in_volts);

}  // namespace recorder
