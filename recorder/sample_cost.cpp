#include "sample_cost.hpp"

#include "channel_operations.hpp"
#include "command_line_error.hpp"

namespace recorder {
namespace {

// The pause ea makes after selecting a channel, as the sleep really ends:
// some 33 us late with the least timer slack, which the recorder sets. And
// what one access through a held /dev/port costs: a system call and an ISA
// bus cycle.
constexpr Nanoseconds SleepOverrun = 35'000;
constexpr Nanoseconds SettlePause = esao3::AnalogConversionPauseMicroseconds * 1000 + SleepOverrun;
constexpr Nanoseconds AccessCost = 5'000;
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
    throw CommandLineError{options.period_option,
                           N_("above the highest rate for these channels and outputs, %s Hz (a sample takes %s us)"),
                           {FormatSeconds(millihertz * 1'000'000, 3, '.'), std::to_string(cost / 1000)}};
}

}  // namespace recorder
