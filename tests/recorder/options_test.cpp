/*
 * Checks how a command line becomes Options, or the text of its refusal. The accepted cases call
 * ParseOptions and compare fields: times in nanoseconds, trigger levels in counts, channel lists
 * sorted. The refused ones go through Refusal, which also calls CheckRate, so that a pace too fast
 * for the channels comes back as text in the same way as a misspelt option. Nothing is recorded,
 * and the outcome hangs on the arguments alone, but for one case whose table file has to be
 * absent.
 */
#include <gtest/gtest.h>

#include "command_line_error.hpp"
#include "options.hpp"
#include "sample_cost.hpp"

using namespace recorder;
using Strings = std::vector<std::string>;

namespace {

// Gives the error's message without the program's name or the hint about --help, or "accepted"
// when both steps pass. Only CommandLineError is caught: an exception of another type escapes and
// fails the test.
std::string Refusal(const Strings& arguments) {
    try {
        // The rate is judged on parsed options, so a command line wrong in its spelling is refused
        // before its pace is looked at.
        CheckRate(ParseOptions(arguments));
    } catch (const CommandLineError& error) {
        return error.Message();
    }
    return "accepted";
}

TEST(Options, SampledModeTakesItsChannelsPaceAndEnd) {
    // The channels are given out of order, and --analog with an equals sign, to show that both
    // spellings of a value work and that the lists come out ascending, as the columns need. A
    // duration and a number of samples may be given together.
    const Options options = ParseOptions(
        {"--digital", "9,1", "--analog=3,0", "--volts", "--rate", "0.5", "--duration", "2s", "--samples", "7"});
    EXPECT_EQ(options.channels.analog, (std::vector{0, 3}));
    EXPECT_EQ(options.channels.digital, (std::vector{1, 9}));
    EXPECT_TRUE(options.volts);
    // Half a sample per second is one every 2 s, kept as a period in nanoseconds whichever option
    // gave the pace.
    EXPECT_EQ(options.period, 2'000'000'000);
    // The pace as it was typed, option and value: the refusals of a rate that is too high begin
    // with this same text.
    EXPECT_EQ(options.period_option, "--rate 0.5");
    EXPECT_EQ(options.duration, 2'000'000'000);
    EXPECT_EQ(options.samples, 7);
    EXPECT_FALSE(options.edges);

    // A third of a second is not a whole number of nanoseconds: 1,000,000,000 / 3 loses its
    // fraction.
    EXPECT_EQ(ParseOptions({"--analog", "0", "--rate", "3"}).period, 333'333'333);
    EXPECT_EQ(ParseOptions({"--analog", "0", "--period", "250ms"}).period, 250'000'000);
}

TEST(Options, TheTriggerFindsItsColumnAmongTheRecordedChannels) {
    const Options analog = ParseOptions({"--analog", "1,4", "--rate", "10", "--trigger", "ea4:falling:0.5V",
                                         "--pretrigger", "3"});
    // Stops the test here when there is no trigger, since the next lines dereference it.
    ASSERT_TRUE(analog.trigger);
    EXPECT_EQ(analog.trigger->kind, TriggerKind::AnalogFalling);
    // The column is a position in the list of recorded channels, not the channel's number: with
    // inputs 1 and 4 recorded, ea4 is at position 1.
    EXPECT_EQ(analog.trigger->column, 1u);
    // A level in volts is converted to counts of 1 mV, so 0.5V and a bare 500 mean the same level.
    EXPECT_EQ(analog.trigger->level, 500);
    EXPECT_EQ(analog.pretrigger, 3);
    const Options digital = ParseOptions({"--digital", "2,8,12", "--rate", "10", "--trigger", "eb12:change"});
    EXPECT_EQ(digital.trigger->kind, TriggerKind::DigitalChange);
    EXPECT_EQ(digital.trigger->column, 2u);
}

// A number's comma is its decimal point; a list's comma still parts its channels.
TEST(Options, NumbersTakeADecimalCommaAndListsKeepTheirs) {
    // The same comma has both meanings on one command line: "1,2" is two channels, while "0,5" is
    // half a sample per second, hence a period of 2 s. The trigger's level and the wave's volts
    // and time, which lie inside a longer text, must accept it too.
    const Options options = ParseOptions({"--analog", "1,2", "--volts", "--rate", "0,5", "--duration", "2,5",
                                          "--trigger", "ea2:rising:0,5V", "--drive", "step 0 2,5 at 0,5s"});
    EXPECT_EQ(options.channels.analog, (std::vector{1, 2}));
    EXPECT_EQ(options.period, 2'000'000'000);
    EXPECT_EQ(options.duration, 2'500'000'000);
    EXPECT_EQ(options.trigger->level, 500);
    ASSERT_TRUE(options.drive);
    // The wave's second voltage, still in volts here; its time is in nanoseconds like the others.
    EXPECT_EQ(options.drive->second, 2.5);
    EXPECT_EQ(options.drive->time, 500'000'000);
    EXPECT_EQ(ParseOptions({"--analog", "0", "--period", "0,5ms"}).period, 500'000);
}

TEST(Options, EdgeModeTakesItsFilterDebounceAndEnd) {
    // No --rate or --period is given: edge mode needs no pace, whereas sampled mode refuses to
    // start without one. Three different ends, a count, a quiet time and a duration, can be set
    // together.
    const Options options = ParseOptions({"--edges", "--digital", "3,8", "--edge", "falling", "--debounce",
                                          "5ms", "--events", "4", "--quiet", "2s", "--wall-clock", "--duration", "1.5min"});
    EXPECT_TRUE(options.edges);
    EXPECT_EQ(options.edge_filter, EdgeFilter::Falling);
    EXPECT_EQ(options.debounce, 5'000'000);
    EXPECT_EQ(options.events, 4);
    EXPECT_EQ(options.quiet, 2'000'000'000);
    EXPECT_TRUE(options.wall_clock);
    EXPECT_EQ(options.duration, 90'000'000'000);
}

// As sleep and timeout read them; the pace, the debounce and the waves keep their units.
TEST(Options, TheTimesThatEndARecordingMayBeBareSeconds) {
    // The bare 10 is 10 s here, while --period 10 is refused below for want of a unit. A time that
    // does carry a unit keeps it, as 5min does.
    EXPECT_EQ(ParseOptions({"--analog", "0", "--rate", "1", "--duration", "10"}).duration, 10'000'000'000);
    EXPECT_EQ(ParseOptions({"--analog", "0", "--rate", "1", "--duration", "5min"}).duration, 300'000'000'000);
    EXPECT_EQ(ParseOptions({"--edges", "--digital", "0", "--quiet", "0.5"}).quiet, 500'000'000);
    EXPECT_EQ(ParseOptions({"--edges", "--digital", "0", "--duration", "2"}).duration, 2'000'000'000);
    EXPECT_EQ(ParseOptions({"--digital", "0", "--rate", "1", "--trigger", "eb0:rising", "--trigger-timeout", "3"})
                  .trigger_timeout,
              3'000'000'000);
}

TEST(Options, WrongCommandLinesAreRefusedNamingTheOption) {
    // Each command line is paired with its whole message, so a change of wording has to be made
    // here too. Some cases sit on a limit: 3 pretrigger rows are refused with 3 samples, as they
    // must be strictly fewer. One breaks two rules: --status-lines with --edges also lacks a
    // trigger, and the refusal that names --edges is the one expected. The same 0 s or missing
    // unit gets a different text for --quiet than for --period, because only the former takes bare
    // seconds.
    const std::pair<Strings, std::string> cases[] = {
        {{}, "give the channels to record: --analog LIST, --digital LIST or both"},
        {{"--analog", "0"}, "give the pace of the samples: --rate HZ or --period T"},
        {{"--analog", "8", "--rate", "1"}, "--analog '8': a list of inputs from 0 to 7, like 0,3 or 1,4-6"},
        {{"--digital", "16", "--rate", "1"}, "--digital '16': a list of inputs from 0 to 15, like 0,3 or 1,4-6"},
        {{"--analog", "0", "--rate", "0"}, "--rate '0': a rate is a number of samples per second above 0 (100, 0.5)"},
        {{"--analog", "0", "--rate", "1.5,5"}, "--rate '1.5,5': a rate is a number of samples per second above 0 (100, 0.5)"},
        {{"--analog", "0", "--period", "10"}, "--period '10': a time is a number above 0 with min, s, ms or us (10ms)"},
        {{"--analog", "0", "--rate", "1", "--period", "1s"}, "--rate and --period: give only one"},
        {{"--analog", "0", "--rate", "1", "--rate", "2"}, "--rate: given twice"},
        {{"--analog", "0", "--rate"}, "--rate: needs a value"},
        {{"--analog", "0", "--rate", "1", "--samples", "0"}, "--samples '0': it must be a whole number from 1"},
        {{"--analog", "0", "--rate", "1", "--frequency", "2"}, "--frequency: unknown option"},
        {{"--analog", "0", "--rate", "1", "extra"}, "'extra': no argument is expected, only options"},
        {{"--volts=yes", "--analog", "0", "--rate", "1"}, "--volts: takes no value"},
        {{"--analog", "0", "--rate", "1", "--trigger", "ea1:rising:3"}, "--trigger: ea1 is not among the recorded channels"},
        {{"--analog", "0", "--rate", "1", "--trigger", "ea0:up:3"},
         "--trigger 'ea0:up:3': an analog trigger is eaN:rising:LEVEL or eaN:falling:LEVEL"},
        {{"--analog", "0", "--rate", "1", "--trigger", "ea0:rising:0.5v"},
         "--trigger 'ea0:rising:0.5v': the level must be a count, or volts with a V suffix (0.5V)"},
        {{"--digital", "0", "--rate", "1", "--trigger", "eb0:rising:1"},
         "--trigger 'eb0:rising:1': a digital trigger is ebN:change, ebN:rising or ebN:falling"},
        {{"--digital", "0", "--rate", "1", "--trigger", "x0:change"}, "--trigger 'x0:change': it must start with eaN: or ebN:"},
        {{"--digital", "0", "--rate", "1", "--pretrigger", "2"}, "--pretrigger: only with --trigger"},
        {{"--digital", "0", "--rate", "1", "--trigger", "eb0:change", "--pretrigger", "3", "--samples", "3"},
         "--pretrigger: the rows kept from before the trigger must be fewer than --samples"},
        {{"--analog", "0", "--rate", "1", "--drive", "sine amplitude 1 period 1s"},
         "--drive 'sine amplitude 1 period 1s': it must be 'constant V', 'step V0 V1 at T', 'ramp V0 V1 over T', "
         "'square low V0 high V1 period T' or 'sine amplitude A offset O period T' (T with s, ms or us)"},
        {{"--analog", "0", "--rate", "1", "--drive", "ramp 0 5 over 0s"}, "--drive 'ramp 0 5 over 0s': the time must be above 0"},
        {{"--analog", "0", "--rate", "1", "--leave", "on"}, "--leave 'on': it must be keep or off"},
        {{"--analog", "0", "--rate", "1", "--drive-table", "/nonexistent/table.csv"},
         "--drive-table '/nonexistent/table.csv': cannot be read"},
        {{"--edges"}, "--edges: needs --digital inputs to watch"},
        {{"--edges", "--digital", "0", "--rate", "10"}, "--rate: not with --edges"},
        {{"--edges", "--digital", "0", "--analog", "1"}, "--analog: not with --edges"},
        {{"--edges", "--digital", "0", "--drive", "constant 1"}, "--drive: not with --edges"},
        {{"--digital", "0", "--rate", "10", "--events", "3"}, "--events: only with --edges"},
        {{"--digital", "0", "--rate", "10", "--wall-clock"}, "--wall-clock: only with --edges"},
        {{"--edges", "--digital", "0", "--edge", "up"}, "--edge 'up': it must be rising, falling or both"},
        {{"--edges", "--digital", "0", "--quiet", "0s"},
         "--quiet '0s': a time is a number of seconds above 0, or one with min, s, ms or us (10, 5min, 500ms)"},
        {{"--analog", "0", "--rate", "1", "--duration", "5 min"},
         "--duration '5 min': a time is a number of seconds above 0, or one with min, s, ms or us (10, 5min, 500ms)"},
        {{"--analog", "0", "--rate", "1", "--trigger-timeout", "2s"}, "--trigger-timeout: only with --trigger"},
        {{"--analog", "0", "--rate", "1", "--status-lines"}, "--status-lines: only with --trigger"},
        {{"--edges", "--digital", "0", "--status-lines"}, "--status-lines: not with --edges"},
        {{"--edges", "--digital", "0", "--trigger-timeout", "2s"}, "--trigger-timeout: not with --edges"},
        {{"--analog", "0", "--rate", "1", "--drive", "ramp 0 12 over 1.2s"},
         "--drive 'ramp 0 12 over 1.2s': the wave reaches 12 V, beyond the analog output's 0 to 10.2 V"},
    };
    for (const auto& [arguments, message] : cases) {
        // Joined only to tell in a failure's output which command line it was.
        std::string line;
        for (const std::string& argument : arguments) line += argument + " ";
        EXPECT_EQ(Refusal(arguments), message) << line;
    }
}

TEST(Options, AHigherRateThanTheChannelsAllowIsRefusedWithTheHighest) {
    // A channel costs the 1 ms settle pause as it really ends (1.035 ms) and
    // three accesses of 5 us, a digital register or the analog output one access.
    const std::pair<Strings, std::string> cases[] = {
        {{"--analog", "0", "--rate", "1000"},
         "--rate 1000: above the highest rate for these channels and outputs, 952.380 Hz (a sample takes 1050 us)"},
        {{"--analog", "0-7", "--digital", "0,15", "--period", "8ms"},
         "--period 8ms: above the highest rate for these channels and outputs, 118.906 Hz (a sample takes 8410 us)"},
        {{"--digital", "1-3", "--drive", "constant 1", "--rate", "150000"},
         "--rate 150000: above the highest rate for these channels and outputs, 100000.000 Hz (a sample takes 10 us)"},
        {{"--analog", "0", "--rate", "952.380"}, "accepted"},
        {{"--analog", "0-7", "--digital", "0,15", "--period", "8410us"}, "accepted"},
        {{"--digital", "1-3", "--drive", "constant 1", "--rate", "100000"}, "accepted"},
    };
    for (const auto& [arguments, message] : cases) EXPECT_EQ(Refusal(arguments), message) << arguments.back();
}

}  // namespace
