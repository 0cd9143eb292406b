#pragma once

namespace recorder {

// esao3-record's whole run; returns the exit status. A failure of the port
// device ends the process with the failure report and status 1.
int RunRecorder(int argc, char** argv);

}  // namespace recorder
