#include "driven_outputs.hpp"

#include "channel_operations.hpp"

namespace recorder {

void DriveOutputs(const Options& options, Nanoseconds time) {
    if (options.drive) {
        if (const std::optional<double> volts = AnalogVolts(*options.drive, time)) esao3::sad(0, *volts);
    }
    for (const DigitalDrive& drive : options.digital_drives) esao3::sb(drive.output, DigitalOn(drive, time) ? 1 : 0);
}

void LeaveOutputs(const Options& options) {
    if (options.leave == LeaveOutputs::Keep) return;
    if (options.drive) esao3::sa(0, 0);
    for (const DigitalDrive& drive : options.digital_drives) esao3::sb(drive.output, 0);
}

}  // namespace recorder
