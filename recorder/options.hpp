#pragma once

#include <optional>
#include <string>
#include <vector>

#include "durations.hpp"
#include "input_row.hpp"
#include "triggers.hpp"
#include "waveforms.hpp"

namespace recorder {

enum class EdgeFilter { Rising, Falling, Both };
enum class LeaveOutputs { Keep, Off };

struct Options {
    bool help = false;
    ChannelSet channels;
    bool volts = false;
    bool spreadsheet = false;
    bool decimal_comma = false;
    // In sampled mode from the first row or the trigger, in edge mode from the start.
    std::optional<Nanoseconds> duration;
    bool stop_with_parent = false;  // the end of the process that started it is a stop

    // Sampled mode.
    Nanoseconds period = 0;
    std::string period_option;  // "--rate 100" or "--period 10ms", as given
    std::optional<long long> samples;
    std::optional<Trigger> trigger;
    long long pretrigger = 0;
    std::optional<Nanoseconds> trigger_timeout;
    bool status_lines = false;  // the waiting line as whole lines, also for a pipe
    std::optional<AnalogDrive> drive;
    std::vector<DigitalDrive> digital_drives;
    LeaveOutputs leave = LeaveOutputs::Keep;

    // Edge mode.
    bool edges = false;
    EdgeFilter edge_filter = EdgeFilter::Both;
    Nanoseconds debounce = 0;
    std::optional<long long> events;
    std::optional<Nanoseconds> quiet;
    bool wall_clock = false;
};

// The options after the program name, checked against each other; a file
// named by --drive-table is read here, with the caller's rights.
// CommandLineError for anything wrong, before any port is touched.
Options ParseOptions(const std::vector<std::string>& arguments);

// The text of --help.
std::string UsageText();

}  // namespace recorder
