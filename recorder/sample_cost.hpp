#pragma once

#include <string>

#include "options.hpp"

namespace recorder {

// The least time one sample takes: each analog channel the settle pause and
// its three accesses, each digital-input register one access, the analog
// output one, each digital output two (sb reads the register, then writes it).
Nanoseconds SampleCost(const Options& options);

// CommandLineError naming the highest rate when the period is shorter than a sample's cost.
void CheckRate(const Options& options);

}  // namespace recorder
