/*
 * Writes the outputs that the options name, with the values their drives give for a time of the
 * recording. DriveOutputs writes on each call and returns what it wrote, for the row;
 * DriveDigitalChanges compares with the caller's record of earlier writes and skips the equal
 * ones. LeaveOutputs is for the end of the run.
 */
#include "driven_outputs.hpp"

#include "channel_operations.hpp"

namespace recorder {

DrivenRow DriveOutputs(const Options& options, Nanoseconds time) {
    DrivenRow driven;
    if (options.drive) {
        if (const std::optional<double> volts = AnalogVolts(*options.drive, time)) {
            // The code sad would latch, written as it: the row's volts are then the output's own.
            const std::uint8_t code = esao3::AnalogOutputCode(*volts);
            esao3::sa(0, code);
            driven.analog_volts = esao3::AnalogOutputVolts(code);
        }
    }
    driven.digital.reserve(options.digital_drives.size());
    for (const DigitalDrive& drive : options.digital_drives) {
        const int state = DigitalOn(drive, time) ? 1 : 0;
        esao3::sb(drive.output, state);
        driven.digital.push_back(state);
    }
    return driven;
}

void DriveDigitalChanges(const Options& options, Nanoseconds time, std::vector<int>& written) {
    // -1 matches neither state, so an output with no record yet is written whichever state it has.
    written.resize(options.digital_drives.size(), -1);
    for (std::size_t at = 0; at < options.digital_drives.size(); ++at) {
        const DigitalDrive& drive = options.digital_drives[at];
        const int state = DigitalOn(drive, time) ? 1 : 0;
        if (state == written[at]) continue;
        esao3::sb(drive.output, state);
        written[at] = state;
    }
}

void LeaveOutputs(const Options& options) {
    // Only outputs the options drive are reset; others are not touched.
    if (options.leave == LeaveOutputs::Keep) return;
    if (options.drive) esao3::sa(0, 0);
    for (const DigitalDrive& drive : options.digital_drives) esao3::sb(drive.output, 0);
}

}  // namespace recorder
