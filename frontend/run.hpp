#pragma once

#include "locale_from_environment.hpp"
#include "result_sink.hpp"

namespace esao3 {

// One run from the command line to the sink; returns the exit status.
// Failures are raised as esao3::Failure for the caller's report.
int Run(int argc, char** argv, const ResultSink& sink);

// A program's whole run: Run, with every failure ending the process through
// the failure report where it arises.
int RunProgram(int argc, char** argv, const ResultSink& sink);

}  // namespace esao3
