/*
 * Checks the parsers for drives, drive tables and triggers, and the functions that use what they
 * return: AnalogVolts and DigitalOn give an output's state at a time, and TriggerFires compares
 * two successive input rows. Times are passed in directly, so no clock or port takes part. Range
 * and syntax are checked while parsing, so a bad wave or table row throws CommandLineError before
 * volts are asked for. A trigger goes through ParseTrigger, then PlaceTrigger with the recorded
 * channels, then TriggerFires.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "command_line_error.hpp"
#include "triggers.hpp"
#include "waveforms.hpp"

using namespace recorder;

namespace {

constexpr Nanoseconds Ms = 1'000'000;

TEST(Waveforms, EachShapeGivesItsVoltsOverTime) {
    struct Case { const char* wave; Nanoseconds time; double volts; };
    // A change belongs to the later side: the step is still 0 one nanosecond before 20 ms and 5 at
    // 20 ms. The ramp at 25 of 100 ms is 1 + 2 * 0.25 = 1.5, and it holds 3 after its end. The
    // square starts high and goes low at half its period. The sine at 1750 ms is three quarters
    // through its second period, so 2.5 - 2 = 0.5. Extra spaces between words are accepted.
    const Case cases[] = {
        {"constant 2.5", 0, 2.5},
        {"constant 10.2", 3600'000 * Ms, 10.2},
        {"step 0 5 at 20ms", 19'999'999, 0},
        {"step 0 5 at 20ms", 20 * Ms, 5},
        {"ramp 1 3 over 100ms", 0, 1},
        {"ramp 1 3 over 100ms", 25 * Ms, 1.5},
        {"ramp 1 3 over 100ms", 100 * Ms, 3},
        {"ramp 1 3 over 100ms", 500 * Ms, 3},
        {"square low 0.5 high 4 period 40ms", 0, 4},
        {"square low 0.5 high 4 period 40ms", 19 * Ms, 4},
        {"square low 0.5 high 4 period 40ms", 20 * Ms, 0.5},
        {"square low 0.5 high 4 period 40ms", 41 * Ms, 4},
        {"sine amplitude 2 offset 2.5 period 1s", 0, 2.5},
        {"sine amplitude 2 offset 2.5 period 1s", 250 * Ms, 4.5},
        {"sine amplitude 2 offset 2.5 period 1s", 1750 * Ms, 0.5},
        {"  sine   amplitude 2 offset 2.5 period 1s ", 1000 * Ms, 2.5},
    };
    for (const Case& c : cases) {
        const std::optional<double> volts = AnalogVolts(ParseAnalogDrive(c.wave), c.time);
        // Ends the test on an empty result, because the next line dereferences it.
        ASSERT_TRUE(volts) << c.wave;
        // A tolerance is needed because the sine's values are rounded in floating point.
        EXPECT_NEAR(*volts, c.volts, 1e-12) << c.wave << " at " << c.time;
    }
}

// A French lesson sheet's words, and its decimal commas, give the same waves and triggers.
TEST(Waveforms, FrenchWordsAndDecimalCommasGiveTheSameWaves) {
    const std::pair<const char*, const char*> analog[] = {
        {"constante 2,5", "constant 2.5"},
        {"échelon 0 5 à 20ms", "step 0 5 at 20ms"},
        {"rampe 1 3 sur 0,1s", "ramp 1 3 over 100ms"},
        {"créneau bas 0,5 haut 4 période 40ms", "square low 0.5 high 4 period 40ms"},
        {"sinus amplitude 2 décalage 2,5 période 1s", "sine amplitude 2 offset 2.5 period 1s"},
    };
    for (const auto& [french, english] : analog) {
        const AnalogDrive a = ParseAnalogDrive(french);
        const AnalogDrive b = ParseAnalogDrive(english);
        // The fields must be exactly equal, so a comma or unit read differently shows up: "0,1s"
        // has to give the same time as "100ms".
        EXPECT_EQ(std::tuple(a.shape, a.first, a.second, a.time), std::tuple(b.shape, b.first, b.second, b.time))
            << french;
    }
    const std::pair<const char*, const char*> digital[] = {
        {"2 créneau période 4s", "2 square period 4s"}, {"1 échelon à 0,5s", "1 step at 500ms"}};
    for (const auto& [french, english] : digital) {
        const DigitalDrive a = ParseDigitalDrive(french);
        const DigitalDrive b = ParseDigitalDrive(english);
        EXPECT_EQ(std::tuple(a.output, a.shape, a.time), std::tuple(b.output, b.shape, b.time)) << french;
    }
    const std::pair<const char*, const char*> triggers[] = {
        {"ea0:montant:0,5V", "ea0:rising:0.5V"}, {"ea3:descendant:120", "ea3:falling:120"},
        {"eb2:changement", "eb2:change"}, {"eb2:montant", "eb2:rising"}};
    for (const auto& [french, english] : triggers) {
        const Trigger a = ParseTrigger(french);
        const Trigger b = ParseTrigger(english);
        // Digital triggers have no level in their text, so the level left by the parser must also
        // be the same for both languages.
        EXPECT_EQ(std::tuple(a.kind, a.channel, a.level), std::tuple(b.kind, b.channel, b.level)) << french;
    }
    EXPECT_THROW(ParseAnalogDrive("échelon 0 5 at 20ms extra"), CommandLineError);
}

TEST(Waveforms, ATableHoldsEachRowFromItsTimeOnAndNothingBefore) {
    const AnalogDrive table = ParseDriveTable("time_s,volts\n0.01,1.5\n0.03,2\n1,0\n", "t.csv");
    // A row holds until the next one's time, and the last holds without end: 1.5 V from 10 ms
    // until 30 ms, and 0 V still at 5 s. Before the first row there is no value at all, which
    // callers can tell from a driven 0 V.
    const std::pair<Nanoseconds, std::optional<double>> cases[] = {
        {0, std::nullopt}, {9'999'999, std::nullopt}, {10 * Ms, 1.5}, {29 * Ms, 1.5},
        {30 * Ms, 2},      {999 * Ms, 2},             {1000 * Ms, 0}, {5000 * Ms, 0},
    };
    for (const auto& [time, volts] : cases) EXPECT_EQ(AnalogVolts(table, time), volts) << time;
    // Lines ending in a carriage return and line feed must parse too, with the carriage return
    // kept out of the header and the volts.
    const AnalogDrive from_spreadsheet = ParseDriveTable("time_s,volts\r\n0,1.25\r\n", "t.csv");
    EXPECT_EQ(AnalogVolts(from_spreadsheet, 0), 1.25);
}

TEST(Waveforms, ABadTableIsRefusedWithItsLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "--drive-table t.csv:1: the header must be 'time_s,volts'"},
        {"time_s;volts\n0;1\n", "--drive-table t.csv:1: the header must be 'time_s,volts'"},
        {"time_s,volts\n", "--drive-table t.csv:2: the table has no row"},
        {"time_s,volts\n0,1\n0.5\n", "--drive-table t.csv:3: a row must be 'seconds,volts', the seconds not negative"},
        {"time_s,volts\n-1,1\n", "--drive-table t.csv:2: a row must be 'seconds,volts', the seconds not negative"},
        {"time_s,volts\n0,1\n0,2\n", "--drive-table t.csv:3: the times must increase"},
        {"time_s,volts\n0,1\n1,2,3\n", "--drive-table t.csv:3: a row must be 'seconds,volts', the seconds not negative"},
        {"time_s,volts\n0,1\n1,12\n", "--drive-table t.csv:3: the row asks for 12 V, beyond the analog output's 0 to 10.2 V"},
        {"time_s,volts\n0,-0.5\n", "--drive-table t.csv:2: the row asks for -0.5 V, beyond the analog output's 0 to 10.2 V"},
    };
    for (const auto& [content, message] : cases) {
        try {
            ParseDriveTable(content, "t.csv");
            // Reached only when the table was accepted, which is a failure for each case here.
            ADD_FAILURE() << content;
        } catch (const CommandLineError& error) {
            EXPECT_EQ(error.Message(), message);
        }
    }
}

// sad writes the low 8 bits of the code: past 0 or 10.2 V the output wraps around.
TEST(Waveforms, AWaveBeyondTheAnalogOutputsRangeIsRefused) {
    // The second text is the voltage the message must name, or nullptr for a wave that must be
    // accepted. A sine spans its offset plus and minus its amplitude: 6 around 5 runs from -1 to
    // 11, both out of range, and the message names -1. A negative amplitude counts by its size, so
    // -5 around 5.5 reaches 10.5. The limits 0 and 10.2 themselves are allowed.
    const std::pair<const char*, const char*> cases[] = {
        {"constant 12", "12 V"},
        {"constant -0.03", "-0.03 V"},
        {"step 5 -1 at 1s", "-1 V"},
        {"ramp 0 12 over 1.2s", "12 V"},
        {"square low -0.5 high 5 period 1s", "-0.5 V"},
        {"sine amplitude 6 offset 5 period 1s", "-1 V"},
        {"sine amplitude -5 offset 5.5 period 1s", "10.5 V"},
        {"constant 0", nullptr},
        {"constant 10.2", nullptr},
        {"ramp 10.2 0 over 1s", nullptr},
        {"sine amplitude 5.1 offset 5.1 period 1s", nullptr},
    };
    for (const auto& [wave, reached] : cases) {
        try {
            ParseAnalogDrive(wave);
            EXPECT_EQ(reached, nullptr) << wave;
        } catch (const CommandLineError& error) {
            // This has to be an ASSERT: the next statement appends the expected voltage to a
            // std::string, which must not be given a null pointer.
            ASSERT_NE(reached, nullptr) << wave << ": " << error.Message();
            EXPECT_EQ(error.Message(), "--drive '" + std::string(wave) + "': the wave reaches " + reached +
                                         ", beyond the analog output's 0 to 10.2 V");
        }
    }
}

TEST(Waveforms, DigitalOutputsSquareFromOnAndStepOn) {
    const DigitalDrive square = ParseDigitalDrive("2 square period 40ms");
    EXPECT_EQ(square.output, 2);
    const DigitalDrive step = ParseDigitalDrive("3 step at 1s");
    EXPECT_EQ(step.output, 3);
    // The square is on for the first half of each period: on until 20 ms, off until 40 ms, then on
    // again.
    const std::pair<Nanoseconds, bool> square_cases[] = {{0, true}, {19 * Ms, true}, {20 * Ms, false}, {40 * Ms, true}};
    for (const auto& [time, on] : square_cases) EXPECT_EQ(DigitalOn(square, time), on) << time;
    EXPECT_FALSE(DigitalOn(step, 999 * Ms));
    EXPECT_TRUE(DigitalOn(step, 1000 * Ms));
    // Refused in turn: an output number past 3, a period of zero, a step without its "at", and a
    // square without an output number.
    for (const char* wrong : {"4 step at 1s", "1 square period 0s", "1 step 1s", "square period 1s"})
        EXPECT_THROW(ParseDigitalDrive(wrong), CommandLineError) << wrong;
}

TEST(Triggers, LevelsFireWhenCrossedAndDigitalInputsOnTheirChange) {
    struct Case { const char* trigger_text; InputRow previous, current; bool fires; };
    // A rising level fires when the previous value is below it and the current one is at or above
    // it, so 299 to 300 fires but 300 to 400 does not. Falling is the mirror image: 301 to 300
    // fires, 300 to 0 does not.
    const Case cases[] = {
        {"ea0:rising:300", {{299}, {}}, {{300}, {}}, true},
        {"ea0:rising:300", {{300}, {}}, {{400}, {}}, false},
        {"ea0:rising:300", {{400}, {}}, {{200}, {}}, false},
        {"ea0:falling:300", {{301}, {}}, {{300}, {}}, true},
        {"ea0:falling:300", {{300}, {}}, {{0}, {}}, false},
        {"ea0:rising:0.3V", {{299}, {}}, {{300}, {}}, true},
        {"eb5:change", {{}, {0}}, {{}, {1}}, true},
        {"eb5:change", {{}, {1}}, {{}, {0}}, true},
        {"eb5:change", {{}, {1}}, {{}, {1}}, false},
        {"eb5:rising", {{}, {1}}, {{}, {0}}, false},
        {"eb5:rising", {{}, {0}}, {{}, {1}}, true},
        {"eb5:rising", {{}, {1}}, {{}, {1}}, false},
        {"eb5:falling", {{}, {1}}, {{}, {0}}, true},
        {"eb5:falling", {{}, {0}}, {{}, {1}}, false},
        {"eb5:falling", {{}, {0}}, {{}, {0}}, false},
    };
    for (const Case& c : cases) {
        Trigger trigger = ParseTrigger(c.trigger_text);
        // Rows hold just the recorded channels, so the trigger must be placed among them first:
        // eb5 is the first digital value of a row here, not the sixth.
        PlaceTrigger(trigger, {{0}, {5}});
        EXPECT_EQ(TriggerFires(trigger, false, c.previous, c.current), c.fires) << c.trigger_text;
    }
    // Recorded in volts, the analog values are compared as the counts they came from.
    Trigger in_volts = ParseTrigger("ea0:rising:0.3V");
    // The level 0.3 V is 300 counts. Going from 0.299 to 0.3 V is 299 to 300 counts and fires;
    // from 0.3 to 0.301 V the input was already at the level, so it does not.
    PlaceTrigger(in_volts, {{0}, {}});
    EXPECT_TRUE(TriggerFires(in_volts, true, {{0.299}, {}}, {{0.3}, {}}));
    EXPECT_FALSE(TriggerFires(in_volts, true, {{0.3}, {}}, {{0.301}, {}}));
}

}  // namespace
