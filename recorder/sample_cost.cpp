#include "sample_cost.hpp"

#include "command_line_error.hpp"

namespace recorder {
namespace {

// The pause ea makes after selecting a channel, and what one access through a
// held /dev/port costs at most on a lab PC: a system call and an ISA bus cycle.
constexpr Nanoseconds SettlePause = 1'000'000;
constexpr Nanoseconds AccessCost = 10'000;
constexpr int AnalogReadAccesses = 3;
constexpr int DigitalOutputAccesses = 2;

}  // namespace

Nanoseconds SampleCost(const Options& options) {
    const auto analog_channels = static_cast<Nanoseconds>(options.channels.analog.size());
    Nanoseconds accesses = analog_channels * AnalogReadAccesses + DigitalRegisterCount(options.channels.digital) +
                           static_cast<Nanoseconds>(options.digital_drives.size()) * DigitalOutputAccesses;
    if (options.drive) ++accesses;
    return analog_channels * SettlePause + accesses * AccessCost;
}

void CheckRate(const Options& options) {
    const Nanoseconds cost = SampleCost(options);
    if (options.period >= cost) return;
    // Rounded down, so that the rate named can be asked for.
    const Nanoseconds millihertz = NanosecondsPerSecond * 1000 / cost;
    throw CommandLineError{options.period_option + ": above the highest rate for these channels and outputs, " +
                           FormatSeconds(millihertz * 1'000'000, 3, '.') + " Hz (a sample takes " + std::to_string(cost / 1000) + " us)"};
}

}  // namespace recorder
