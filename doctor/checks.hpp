/*
 * Carries the result of the checks from Diagnose to the report and the exit status. One
 * SystemState goes in, and a list of findings comes out with a single verdict beside it. The
 * report prints the findings in vector order and tells the user to fix PROBLEM lines from the top,
 * so that order matters.
 */
#pragma once

#include <string>
#include <vector>

#include "system_state.hpp"

namespace doctor {

// Label in report.cpp has a case for each value; one added without a case there would print with a
// blank label.
enum class Severity { Fine, Info, Warning, Problem };

enum class Cause {
    RunningAsRoot,
    NestedUserNamespace,
    UserNamespaceUnknown,
    PortDevicePresent,
    PortDeviceNodeMissing,
    KernelLacksPortDevice,
    DeviceOwnership,
    DeviceOpenToEveryone,
    PortDeviceOpened,
    PortDeviceOpenRefused,
    ProcessLacksRawIo,
    OpenRefusedDespiteRawIo,
    OpenRefusedDespiteMode,
    DeviceModeAllowsUser,
    DeviceModeDeniesUser,
    DeviceNotGivenToEsao3,
    DeviceGroupLacksReadWrite,
    UserInGroup,
    UserNeedsNewLogin,
    UserNotInGroup,
    Esao3GroupMissing,
    LockdownOff,
    KernelLockdown,
    LockdownUnknown,
    SecureBootOff,
    SecureBootOn,
    SecureBootUnknown,
    ProgramsNotFound,
    ProgramFound,
    ProgramNotVouchedFor,
    ProgramRunsAsRoot,
    ProgramHasRawIo,
    ProgramWithoutRawIo,
    ProgramCapabilityNamespaced,
    ProgramCapabilityMalformed,
    ProgramRightsIgnoredOnNosuidMount,
    ProgramNotExecutable,
    ProgramUsesSharedCLibrary,
    ProgramHasCLibraryLinkedIn,
    BoundingSetLacksRawIo,
    DigitalOutputPortBuilt,
    DigitalOutputDisabled,
    ReleaseMatches,
    ReleaseDiffers,
    BuiltReleaseUnknown,
    RunningReleaseUnknown,
    CardAnswers,
    NoCardAnswers,
    CardReadFailed,
    CardNotProbed,
    ProgramRunWorks,
    ProgramRunFails,
    WineCopyWithoutRights,
};

// The report wraps text but prints each fix entry unwrapped on its own line. A line break inside
// either shows as '?', so a further step needs its own entry.
struct Finding {
    Cause cause;
    Severity severity;
    std::string text;
    std::vector<std::string> fix;  // a step or a command a line
};

// The flag starts false, so a Diagnosis nobody completes makes main return 1.
struct Diagnosis {
    std::vector<Finding> findings;
    // every program found, and every copy in the Wine prefix, would open the port device and
    // read it
    bool run_would_work = false;
};

Diagnosis Diagnose(const SystemState& state);

}  // namespace doctor
