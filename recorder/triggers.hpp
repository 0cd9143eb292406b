#pragma once

#include <string>
#include <string_view>

#include "input_row.hpp"

namespace recorder {

enum class TriggerKind { AnalogRising, AnalogFalling, DigitalChange, DigitalRising, DigitalFalling };

struct Trigger {
    TriggerKind kind;
    int channel;              // eaN or ebN
    double level = 0;         // analog triggers: in counts
    std::size_t column = 0;   // the channel's place among the recorded ones of its kind
    std::string text = {};    // as given
};

// "ea2:rising:300", "ea0:falling:0.5V", "eb3:change"; CommandLineError otherwise.
Trigger ParseTrigger(std::string_view text);

bool IsAnalog(const Trigger& trigger);

// Finds the trigger's channel among the recorded ones; CommandLineError when it is not.
void PlaceTrigger(Trigger& trigger, const ChannelSet& channels);

// Whether the trigger fires between two successive rows: a level crossed
// upwards (from below it to it or above) or downwards, or a digital input
// that changed as asked. in_volts tells what the analog values are in.
bool TriggerFires(const Trigger& trigger, bool in_volts, const InputRow& previous, const InputRow& current);

}  // namespace recorder
