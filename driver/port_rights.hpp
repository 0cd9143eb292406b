#pragma once

namespace esao3 {

// Installed with the file capability cap_sys_rawio+ep, or setuid or setgid, a
// run starts with more than its caller's rights. Only the opens of /dev/port
// need any of them: the run lowers itself to its caller's at its start,
// keeping CAP_SYS_RAWIO (setuid root: with root's file permission,
// CAP_DAC_OVERRIDE) permitted alone and a setgid group as its saved one, and
// raises what it kept only around each such open. A run started without
// raised rights makes no system call here. Each fails with EInOutError.
void KeepOnlyPortDeviceRights();
void RaisePortDeviceRights();
void LowerPortDeviceRights();
// Once the run needs /dev/port no more (HoldPortDeviceOpen holds it open, or
// a child only forms a path): every id becomes the caller's, the saved ones
// too, and no capability is left, not even permitted. Nothing to do in a run
// started without raised rights.
void GiveUpRaisedRightsForGood();

}  // namespace esao3
