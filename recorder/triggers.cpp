/*
 * Turns the text of a trigger into a condition on one input channel, then tests that condition
 * between two successive rows. ParseTrigger builds the condition, PlaceTrigger looks up the
 * channel's column among the recorded ones, and TriggerFires reads both rows at that column, so
 * PlaceTrigger has to come before it. Text that does not parse and a channel that is not recorded
 * both end in a CommandLineError.
 */
#include "triggers.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include "command_line_error.hpp"
#include "durations.hpp"
#include "keywords.hpp"

namespace recorder {
namespace {

// An analog input reads 1 mV per count.
constexpr double CountsPerVolt = 1000;

[[noreturn]] void Refuse(std::string_view text, const char* why) {
    throw CommandLineError{"--trigger '" + std::string(text) + "'", why};
}

// The whole text must be the number: from_chars skips no leading space and stops at the first
// foreign character, so the test on end refuses "3x". Both 0 and last are accepted.
std::optional<int> ParseNumber(std::string_view text, int last) {
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || number < 0 ||
        number > last)
        return std::nullopt;
    return number;
}

// Only a capital V marks volts: "0.5V" becomes 0.5 × 1000 = 500 counts, while "300" stays 300.
double Level(std::string_view trigger, std::string_view text) {
    const bool in_volts = text.ends_with('V');
    const std::optional<double> number = ParseDecimal(in_volts ? text.substr(0, text.size() - 1) : text);
    if (!number) Refuse(trigger, N_("the level must be a count, or volts with a V suffix (0.5V)"));
    return in_volts ? *number * CountsPerVolt : *number;
}

Trigger ParseCondition(std::string_view text) {
    const std::size_t first_colon = text.find(':');
    const std::string_view channel_text = text.substr(0, first_colon);
    // Without a colon, first_colon + 1 would wrap around to 0 and take the whole text again, hence
    // the separate empty case.
    const std::string_view rest = first_colon == std::string_view::npos ? "" : text.substr(first_colon + 1);
    // For "ea2:rising:300", rest is "rising:300", the edge "rising" and the level text "300".
    const std::size_t second_colon = rest.find(':');
    const std::string_view edge = EnglishKeyword(rest.substr(0, second_colon));
    const bool has_level = second_colon != std::string_view::npos;

    if (channel_text.starts_with("ea")) {
        const std::optional<int> channel = ParseNumber(channel_text.substr(2), 7);
        if (!channel) Refuse(text, N_("analog inputs are ea0 to ea7"));
        if (!has_level || (edge != "rising" && edge != "falling"))
            Refuse(text, N_("an analog trigger is eaN:rising:LEVEL or eaN:falling:LEVEL"));
        return {edge == "rising" ? TriggerKind::AnalogRising : TriggerKind::AnalogFalling, *channel,
                Level(text, rest.substr(second_colon + 1))};
    }
    if (channel_text.starts_with("eb")) {
        const std::optional<int> channel = ParseNumber(channel_text.substr(2), 15);
        if (!channel) Refuse(text, N_("digital inputs are eb0 to eb15"));
        // A digital trigger takes no level, so a second colon, as in "eb3:rising:1", leads to the
        // refusal below.
        if (!has_level) {
            if (edge == "change") return {TriggerKind::DigitalChange, *channel};
            if (edge == "rising") return {TriggerKind::DigitalRising, *channel};
            if (edge == "falling") return {TriggerKind::DigitalFalling, *channel};
        }
        Refuse(text, N_("a digital trigger is ebN:change, ebN:rising or ebN:falling"));
    }
    Refuse(text, N_("it must start with eaN: or ebN:"));
}

}  // namespace

Trigger ParseTrigger(std::string_view text) {
    Trigger trigger = ParseCondition(text);
    // ParseCondition leaves text empty and column at 0; the column means nothing until
    // PlaceTrigger has set it.
    trigger.text = text;
    return trigger;
}

bool IsAnalog(const Trigger& trigger) {
    return trigger.kind == TriggerKind::AnalogRising || trigger.kind == TriggerKind::AnalogFalling;
}

void PlaceTrigger(Trigger& trigger, const ChannelSet& channels) {
    const std::vector<int>& recorded = IsAnalog(trigger) ? channels.analog : channels.digital;
    const auto found = std::find(recorded.begin(), recorded.end(), trigger.channel);
    if (found == recorded.end())
        throw CommandLineError{"--trigger", N_("%s is not among the recorded channels"),
                               {(IsAnalog(trigger) ? "ea" : "eb") + std::to_string(trigger.channel)}};
    // With analog channels 0, 2 and 5 recorded, a trigger on ea2 gets column 1.
    trigger.column = static_cast<std::size_t>(found - recorded.begin());
}

// Levels are compared in counts, whatever unit the rows hold. For a rising level of 300, going
// from 299 to 300 fires, but 300 to 301 does not, since the previous value was not below the
// level. An input that starts above the level must therefore first drop under it.
bool TriggerFires(const Trigger& trigger, bool in_volts, const InputRow& previous, const InputRow& current) {
    switch (trigger.kind) {
        case TriggerKind::AnalogRising:
            return AnalogCount(previous.analog[trigger.column], in_volts) < trigger.level &&
                   AnalogCount(current.analog[trigger.column], in_volts) >= trigger.level;
        case TriggerKind::AnalogFalling:
            return AnalogCount(previous.analog[trigger.column], in_volts) > trigger.level &&
                   AnalogCount(current.analog[trigger.column], in_volts) <= trigger.level;
        case TriggerKind::DigitalChange:
            return previous.digital[trigger.column] != current.digital[trigger.column];
        case TriggerKind::DigitalRising:
            return previous.digital[trigger.column] == 0 && current.digital[trigger.column] == 1;
        case TriggerKind::DigitalFalling:
            return previous.digital[trigger.column] == 1 && current.digital[trigger.column] == 0;
    }
    return false;
}

}  // namespace recorder
