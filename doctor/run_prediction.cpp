#include "run_prediction.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "failure.hpp"
#include "failure_report.hpp"
#include "file_access.hpp"

namespace doctor {
namespace {

// The doctor's own attempt is the truth for its rights; a program's extra
// rights only help against the checks that they get past.
int PredictedOpenError(const SystemState& state, ProgramRights rights) {
    const PortProbe& probe = state.probe;
    if (probe.open_error == 0) return probe.read_error;
    if (rights == ProgramRights::Own || probe.open_error == ENOENT) return probe.open_error;
    if (LockedDown(state.lockdown)) return EPERM;
    switch (probe.open_error) {
        // A setuid-root run opens the device with root's file permission, which passes its
        // mode; what refuses the doctor despite the mode may be a security module, which it
        // does not pass.
        case EACCES:
            return rights == ProgramRights::Root && state.port_device &&
                           !ModeGrants(*state.port_device, UserIdentity(state.user),
                                       ReadPermission | WritePermission)
                       ? 0
                       : EACCES;
        case EPERM:
            return HasRawIo(state.user) ? EPERM : 0;
        default:
            return probe.open_error;
    }
}

}  // namespace

bool LockedDown(Lockdown lockdown) {
    return lockdown == Lockdown::Integrity || lockdown == Lockdown::Confidentiality;
}

ProgramRights GrantedRights(const SystemState& state, const ProgramState& program) {
    if (program.on_nosuid_mount) return ProgramRights::Own;
    // A file cannot give what the session's bounding set has taken away.
    const auto& bounding = state.user.bounding_capabilities;
    if (bounding && !HasCapability(*bounding, RawIoCapability)) return ProgramRights::Own;
    if ((program.file.mode & S_ISUID) != 0 && program.file.owner == 0) return ProgramRights::Root;
    const auto& capability = program.capability;
    // Permitted is enough: a run makes it effective itself around each open of /dev/port.
    if (capability && capability->namespace_root == 0 &&
        HasCapability(capability->permitted, RawIoCapability))
        return ProgramRights::Capability;
    return ProgramRights::Own;
}

RunPrediction PredictRun(const SystemState& state, const ProgramState& program) {
    if (!ModeGrants(program.file, UserIdentity(state.user), ExecutePermission))
        return {false, EACCES};
    return {true, PredictedOpenError(state, GrantedRights(state, program))};
}

std::string ReportedMessage(int code) {
    const std::string report =
        esao3::FormFailureReport({esao3::FailureKind::EInOutError, code}, "brenval");
    const std::size_t message = report.find('\n') + 1;
    std::string line = report.substr(message, report.size() - message - 1);
    if (line.ends_with('.')) line.pop_back();
    return line;
}

}  // namespace doctor
