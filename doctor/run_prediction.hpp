#pragma once

#include <string>

#include "system_state.hpp"

// What a run of brenval or brenvalfile would meet, from what the doctor saw
// with its own rights and what the program's file adds to them.
namespace doctor {

enum class ProgramRights { Own, Capability, Root };

// What the kernel grants the program at exec, beyond the rights of whoever starts it.
ProgramRights GrantedRights(const SystemState& state, const ProgramState& program);

struct RunPrediction {
    bool starts = true;  // false: the user may not execute the file
    int error = 0;       // the code the run's failure report would carry; 0: none
};

RunPrediction PredictRun(const SystemState& state, const ProgramState& program);

bool LockedDown(Lockdown lockdown);

// The message of the programs' failure report for this code, as they print it
// but for the full stop that ends the report.
std::string ReportedMessage(int code);

}  // namespace doctor
