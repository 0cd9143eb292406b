/*
 * Runs whole recordings through RecordSamples with a fake port device, clock and output, then
 * checks the CSV text, the summary and, where the order matters, the port accesses. A test presets
 * the input registers or schedules changes to them with fake.At, builds its options from
 * command-line words with ParseOptions, and hands fake.Io() to the recorder. The port's state is
 * shared by all the tests, so it is reset before each one. Tests that loop over a table also reset
 * the port and replace the fake for each case they run. Expected times follow the sample grid: at
 * 100 Hz the samples are due 10 ms apart from the start.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "fake_port_device.hpp"
#include "fake_recording_io.hpp"
#include "options.hpp"
#include "register_map.hpp"
#include "sampling.hpp"

using namespace recorder;
using fake_port::Read;
using fake_port::Write;
using Accesses = std::vector<fake_port::Access>;

namespace {

// Times are counted in nanoseconds, so 25 * Ms is 25,000,000.
constexpr Nanoseconds Ms = 1'000'000;

class Sampling : public ::testing::Test {
protected:
    // The port's state lives outside the fixture object, unlike fake, so a new fixture does not
    // clear it. gtest calls this once per test, which is why loops over cases call it by hand.
    void SetUp() override { fake_port::Reset(); }
    // Compares the whole access log in order, so one extra, missing or swapped read or write fails
    // the test.
    static void ExpectAccesses(const Accesses& expected) {
        EXPECT_EQ(fake_port::Describe(fake_port::Accesses()), fake_port::Describe(expected));
    }
    // Splits a count over two registers: its top two bits go to the bottom of 0x30D, its low byte
    // to 0x30C. The other six bits of 0x30D are set to 1, so a reader that does not mask them gets
    // a wrong count. For example, 517 is 0x205 and is stored as 0xFE and 0x05. The count must be
    // from 0 to 1023.
    static void SetCount(int count) {
        fake_port::Preset(0x30D, static_cast<std::uint8_t>(0xFC | (count >> 8)));
        fake_port::Preset(0x30C, static_cast<std::uint8_t>(count & 0xFF));
    }
    FakeRecordingIo fake;
};

TEST_F(Sampling, EachRowReadsTheChannelsInOrderAndTheDigitalRegistersOnce) {
    SetCount(517);
    // Bit n of 0x304 is input n and bit n of 0x314 is input 8 + n: here eb1 and eb8 are on and eb9
    // is off.
    fake_port::Preset(0x304, 0x02);
    fake_port::Preset(0x314, 0x01);
    // The channels are given out of order on purpose: both the columns and the port accesses must
    // come out in increasing number.
    const SamplingSummary summary =
        RecordSamples(ParseOptions({"--analog", "2,0", "--digital", "9,8,1", "--rate", "50", "--samples", "2"}), fake.Io());
    EXPECT_EQ(fake.out,
              "time_s,ea0,ea2,eb1,eb8,eb9\n"
              "0.000000,517,517,1,1,0\n"
              "0.020000,517,517,1,1,0\n");
    // The channel goes to 0x309 shifted left by five, so channel 2 is written as 0x40, and the
    // high byte of the count is read before the low one. One read of 0x314 serves both eb8 and
    // eb9.
    const Accesses row = {Write(0x309, 0x00), Read(0x30D, 0xFE), Read(0x30C, 0x05), Write(0x309, 0x40),
                          Read(0x30D, 0xFE), Read(0x30C, 0x05), Read(0x304, 0x02), Read(0x314, 0x01)};
    Accesses both = row;
    both.insert(both.end(), row.begin(), row.end());
    ExpectAccesses(both);
    // The seconds are those of the last sample, not the count times the period: two samples at 50
    // Hz fall at 0 and 20 ms, giving 0.020 s.
    EXPECT_EQ(SamplingSummaryLine(summary), "esao3-record: 2 samples in 0.020 s, 0 late\n");
}

TEST_F(Sampling, VoltsAndTheSpreadsheetStyleChangeTheColumnsAndMarks) {
    // The largest 10-bit count. A count is worth 1 mV, so the volts column shows 1.02300.
    SetCount(1023);
    fake_port::Preset(0x304, 0x00);
    RecordSamples(ParseOptions({"--analog", "7", "--digital", "0", "--volts", "--period", "2500us", "--samples", "2"}),
                  fake.Io());
    EXPECT_EQ(fake.out, "time_s,ea7_V,eb0\n0.000000,1.02300,0\n0.002500,1.02300,0\n");
}

TEST_F(Sampling, LateSamplesAreTakenAtOnceCountedAndTheGridKept) {
    fake_port::Preset(0x304, 0x01);
    int lines = 0;
    // Writing the second row takes 25 ms: the samples due at 20 and 30 ms
    // are taken at once, the one due at 40 ms on time.
    fake.after_line = [&] {
        // The hook runs after the header too, so the third line is the second row, and the clock
        // jumps from 10 to 35 ms.
        if (++lines == 3) fake.time += 25 * Ms;
    };
    // A duration of 50 ms at 100 Hz gives five samples, due at 0 to 40 ms; one due at 50 ms would
    // be outside it.
    const SamplingSummary summary =
        RecordSamples(ParseOptions({"--digital", "0", "--rate", "100", "--duration", "50ms"}), fake.Io());
    // Late rows carry the time they were taken, hence 0.035 twice, and not the times they were
    // due.
    EXPECT_EQ(fake.out, "time_s,eb0\n0.000000,1\n0.010000,1\n0.035000,1\n0.035000,1\n0.040000,1\n");
    EXPECT_EQ(summary.late, 2);
    EXPECT_EQ(SamplingSummaryLine(summary), "esao3-record: 5 samples in 0.040 s, 2 late\n");
}

TEST_F(Sampling, TheTriggerRowIsTimeZeroAfterThePretriggerRows) {
    // The count rises by 100 per sample from 0 at the first one.
    const Nanoseconds start = fake.time;
    // The sample number is captured by value because the change runs later, when the fake clock
    // reaches its time.
    for (int sample = 0; sample < 10; ++sample) fake.At(start + sample * 10 * Ms, [sample] { SetCount(sample * 100); });
    // The level lies between 400 at 40 ms and 500 at 50 ms, so sample 5 fires the trigger. The
    // sample count includes the earlier rows: two before the trigger and two from it on make 4.
    RecordSamples(ParseOptions({"--analog", "1", "--rate", "100", "--trigger", "ea1:rising:450", "--pretrigger", "2",
                                "--samples", "4"}),
                  fake.Io());
    EXPECT_EQ(fake.out, "time_s,ea1\n-0.020000,300\n-0.010000,400\n0.000000,500\n0.010000,600\n");
}

// An input already at the trigger's state at the start has not changed to it.
TEST_F(Sampling, ADigitalTriggerFiresOnAChangeSeenSinceTheStart) {
    struct Case { const char* trigger; std::vector<int> states; std::string rows; };
    // In the rising case samples 0 and 1 are already on, so the first change from 0 to 1 is at
    // sample 4. The two rows kept before it are samples 2 and 3, and the trigger's own row
    // completes the three samples.
    const Case cases[] = {
        {"eb0:rising", {1, 1, 0, 0, 1, 1}, "-0.020000,0\n-0.010000,0\n0.000000,1\n"},
        {"eb0:falling", {0, 0, 1, 1, 0, 0}, "-0.020000,1\n-0.010000,1\n0.000000,0\n"},
    };
    for (const Case& c : cases) {
        SetUp();
        fake = FakeRecordingIo{};
        const Nanoseconds start = fake.time;
        for (std::size_t sample = 0; sample < c.states.size(); ++sample) {
            const auto byte = static_cast<std::uint8_t>(c.states[sample]);
            fake.At(start + static_cast<Nanoseconds>(sample) * 10 * Ms, [byte] { fake_port::Preset(0x304, byte); });
        }
        RecordSamples(ParseOptions({"--digital", "0", "--rate", "100", "--trigger", c.trigger, "--pretrigger", "2",
                                    "--samples", "3"}),
                      fake.Io());
        EXPECT_EQ(fake.out, "time_s,eb0\n" + c.rows) << c.trigger;
    }
}

TEST_F(Sampling, ATriggerThatDoesNotFireInTimeEndsTheRunWithTheOutputsOff) {
    struct Case { std::vector<std::string> options; bool rises_at_40ms; Nanoseconds stop_at; std::string rows, summary; };
    // At 1000 s this is far past the end of these runs, so the stop check stays false.
    const Nanoseconds never = 1000 * NanosecondsPerSecond;
    // A timeout without a unit is in seconds, so 0.05 and 50ms give the same summary. The
    // summary's seconds count from the start of the run, not from the trigger: one row at 40 ms
    // gives 0.040 s, and three rows from 40 to 60 ms give 0.060 s.
    const Case cases[] = {
        {{"--trigger-timeout", "50ms"}, false, never, "",
         "esao3-record: the trigger eb0:rising did not fire in 0.050 s; nothing recorded\n"},
        {{"--trigger-timeout", "0.05", "--duration", "1s"}, false, never, "",
         "esao3-record: the trigger eb0:rising did not fire in 0.050 s; nothing recorded\n"},
        // Sample 4, due at 40 ms, is the last before the timeout.
        {{"--trigger-timeout", "50ms", "--samples", "1"}, true, never, "0.000000,1.00000,1\n",
         "esao3-record: 1 samples in 0.040 s, 0 late\n"},
        // The duration is the recording's, from the trigger's row: it does not bound the wait.
        {{"--duration", "30ms"}, true, never, "0.000000,1.00000,1\n0.010000,1.00000,1\n0.020000,1.00000,1\n",
         "esao3-record: 3 samples in 0.060 s, 0 late\n"},
        // A stop ends the wait as its timeout would.
        {{"--duration", "30ms"}, false, 25 * Ms, "",
         "esao3-record: the trigger eb0:rising did not fire in 0.030 s; nothing recorded\n"},
    };
    for (const Case& c : cases) {
        SetUp();
        fake = FakeRecordingIo{};
        fake_port::Preset(0x304, 0x00);
        const Nanoseconds start = fake.time;
        if (c.rises_at_40ms) fake.At(start + 40 * Ms, [] { fake_port::Preset(0x304, 0x01); });
        // A stop at 25 ms falls between two samples, and the wait is reported up to the next grid
        // time, 0.030 s.
        fake.stop = [&] { return fake.time >= start + c.stop_at; };
        std::vector<std::string> arguments = {"--digital", "0", "--rate", "100", "--trigger", "eb0:rising",
                                              "--drive", "constant 1", "--leave", "off"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const SamplingSummary summary = RecordSamples(ParseOptions(arguments), fake.Io());
        // The header is expected even when the trigger does not fire and no row follows it.
        EXPECT_EQ(fake.out, "time_s,sa_V,eb0\n" + c.rows) << c.summary;
        EXPECT_EQ(SamplingSummaryLine(summary), c.summary);
        EXPECT_EQ(summary.missed_trigger.has_value(), !c.rises_at_40ms);
        // Just the last access is compared, because the number of samples differs between cases.
        // It must be the write of code 0 that "--leave off" asks for, whether or not the trigger
        // fired.
        const Accesses accesses = fake_port::Accesses();
        ASSERT_FALSE(accesses.empty());
        EXPECT_EQ(fake_port::Describe({accesses.back()}), fake_port::Describe({Write(0x310, 0x00)})) << c.summary;
    }
}

// A line that standard output does not take ends the recording as a stop
// does, with the outputs left as asked and the error kept for the end.
TEST_F(Sampling, AnOutputThatTakesNoMoreEndsTheRecordingWithTheOutputsLeft) {
    struct Case { std::vector<std::string> options; long long lines_taken; int refusal; long long rows; };
    // The lines taken include the header: 3 lines are the header and two rows, and 1 line leaves
    // no row at all. In the trigger case, 2 lines are the header and the first of the three
    // earlier rows.
    const Case cases[] = {
        {{"--rate", "100"}, 3, EPIPE, 2},
        {{"--rate", "100", "--samples", "10"}, 1, ENOSPC, 0},
        {{"--rate", "100"}, 0, EPIPE, 0},
        // The rows kept from before the trigger are the first the output refuses.
        {{"--rate", "100", "--trigger", "eb0:rising", "--pretrigger", "3"}, 2, EPIPE, 1},
    };
    for (const Case& c : cases) {
        SetUp();
        fake = FakeRecordingIo{};
        fake_port::Preset(0x304, 0x00);
        // The trigger case needs this change. It fires at sample 4, with samples 1 to 3 kept as
        // its earlier rows.
        fake.At(fake.time + 40 * Ms, [] { fake_port::Preset(0x304, 0x01); });
        fake.lines_taken = c.lines_taken;
        fake.refusal = c.refusal;
        std::vector<std::string> arguments = {"--digital", "0", "--drive", "constant 1", "--leave", "off"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const SamplingSummary summary = RecordSamples(ParseOptions(arguments), fake.Io());
        EXPECT_EQ(summary.rows, c.rows) << c.lines_taken;
        EXPECT_EQ(summary.output_error, c.refusal);
        // A refused line must not be reported as a trigger that did not fire.
        EXPECT_FALSE(summary.missed_trigger.has_value());
        const Accesses accesses = fake_port::Accesses();
        ASSERT_FALSE(accesses.empty());
        EXPECT_EQ(fake_port::Describe({accesses.back()}), fake_port::Describe({Write(0x310, 0x00)}));
    }
}

TEST_F(Sampling, ADurationCountsFromTheTriggerAndFewerEarlierRowsAreKeptWhenThereAreNone) {
    fake_port::Preset(0x314, 0x00);
    fake.At(fake.time + 10 * Ms, [] { fake_port::Preset(0x314, 0x80); });
    // One sample, at 0 ms, comes before the change at 10 ms, so one earlier row is written where
    // five were allowed. It comes on top of the three rows that the 30 ms duration gives from the
    // trigger on.
    RecordSamples(ParseOptions({"--digital", "15", "--rate", "100", "--trigger", "eb15:change", "--pretrigger", "5",
                                "--duration", "30ms"}),
                  fake.Io());
    EXPECT_EQ(fake.out, "time_s,eb15\n-0.010000,0\n0.000000,1\n0.010000,1\n0.020000,1\n");
}

TEST_F(Sampling, OutputsAreSetBeforeTheInputsAndLeftOffAtTheEnd) {
    fake_port::Preset(0x304, 0x00);
    // Each row writes the output before it reads the input, even when the code has not changed.
    // The step shows in the third row, due at 20 ms, and the seventh access is the final write for
    // "--leave off".
    RecordSamples(ParseOptions({"--digital", "0", "--rate", "100", "--samples", "3", "--drive", "step 0 2.5 at 20ms",
                                "--leave", "off"}),
                  fake.Io());
    // 2.5 V is code 62 for sad (62.5 rounds to even).
    ExpectAccesses({Write(0x310, 0x00), Read(0x304, 0x00), Write(0x310, 0x00), Read(0x304, 0x00),
                    Write(0x310, 0x3E), Read(0x304, 0x00), Write(0x310, 0x00)});
}

// sa_V is the volts of the code latched, not of the wave: 0.25 V is code 6,
// 0.24 V. The columns take no access of their own:
// each row writes the analog output once, reads and writes each digital
// output, and reads the inputs' register.
TEST_F(Sampling, TheDrivenOutputsAreColumnsOfWhatEachRowWrote) {
    const std::string table = ::testing::TempDir() + "drive-table.csv";
    {
        // The block closes the stream, which flushes the table to disk before a case reads it by
        // its path.
        std::ofstream file(table);
        file << "time_s,volts\n0.015,1\n0.03,0.3\n";
    }
    struct Case { std::vector<std::string> options; std::string csv; std::size_t accesses; bool digital = false; };
    // A row reads the input register once, the analog output adds one write, and each digital
    // output adds a read and a write. Two digital outputs over five rows therefore take 5 * (2 * 2
    // + 1) = 25 accesses. The table case has four reads but two writes, so 6. A code is worth 0.04
    // V: the ramp's 0.75 V at 30 ms is 18.75 codes, rounded to 19, which is 0.76 V.
    const Case cases[] = {
        {{"--drive", "constant 2.51", "--samples", "2"}, "time_s,sa_V,eb0\n0.000000,2.52000,1\n0.010000,2.52000,1\n", 4},
        {{"--drive", "step 0 2.5 at 20ms", "--samples", "3"},
         "time_s,sa_V,eb0\n0.000000,0.00000,1\n0.010000,0.00000,1\n0.020000,2.48000,1\n", 6},
        {{"--drive", "ramp 0 1 over 40ms", "--samples", "5"},
         "time_s,sa_V,eb0\n0.000000,0.00000,1\n0.010000,0.24000,1\n0.020000,0.48000,1\n0.030000,0.76000,1\n"
         "0.040000,1.00000,1\n",
         10},
        // Before the table's first point the output is not written: nothing is known of it.
        {{"--drive-table", table, "--samples", "4"},
         "time_s,sa_V,eb0\n0.000000,,1\n0.010000,,1\n0.020000,1.00000,1\n0.030000,0.28000,1\n", 6},
        {{"--drive", "constant 2.5", "--samples", "1", "--decimal-comma"}, "time_s;sa_V;eb0\n0,000000;2,48000;1\n", 2},
        // Given out of order, the outputs' columns are in increasing number.
        {{"--drive-digital", "2 square period 40ms", "--drive-digital", "0 step at 20ms", "--samples", "5"},
         "time_s,sb0,sb2,eb0\n0.000000,0,1,1\n0.010000,0,1,1\n0.020000,1,0,1\n0.030000,1,0,1\n0.040000,1,1,1\n",
         25, true},
        {{"--drive", "constant 1", "--drive-digital", "3 step at 10ms", "--samples", "2"},
         "time_s,sa_V,sb3,eb0\n0.000000,1.00000,0,1\n0.010000,1.00000,1,1\n", 8, true},
    };
    for (const Case& c : cases) {
        // Cases that drive digital outputs are skipped, without failing, when
        // esao3::DigitalOutputPort is not set.
        if (c.digital && !esao3::DigitalOutputPort) continue;
        SCOPED_TRACE(c.csv);
        SetUp();
        fake = FakeRecordingIo{};
        fake_port::Preset(0x304, 0x01);
        std::vector<std::string> arguments = {"--digital", "0", "--rate", "100"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        RecordSamples(ParseOptions(arguments), fake.Io());
        EXPECT_EQ(fake.out, c.csv);
        EXPECT_EQ(fake_port::Accesses().size(), c.accesses);
    }
}

// A row kept from before the trigger has what was driven when it was taken.
TEST_F(Sampling, PretriggerRowsHaveTheOutputsOfTheirOwnTime) {
    fake_port::Preset(0x304, 0x00);
    fake.At(fake.time + 30 * Ms, [] { fake_port::Preset(0x304, 0x01); });
    // The wave runs from the start of the run and not from the trigger. The trigger fires at 30
    // ms, so the earlier rows must show the ramp at 10 and 20 ms; volts looked up when the rows
    // are written out would show 0.76 in them too.
    RecordSamples(ParseOptions({"--digital", "0", "--rate", "100", "--drive", "ramp 0 1 over 40ms", "--trigger",
                                "eb0:rising", "--pretrigger", "2", "--samples", "4"}),
                  fake.Io());
    EXPECT_EQ(fake.out, "time_s,sa_V,eb0\n-0.020000,0.24000,0\n-0.010000,0.48000,0\n0.000000,0.76000,1\n"
                        "0.010000,1.00000,1\n");
}

TEST_F(Sampling, TheProgressLineShowsWhatWasDrivenWithTheInputs) {
    fake_port::Preset(0x304, 0x01);
    // Kept in a local variable so that its progress hook can be replaced before the run.
    RecordingIo io = fake.Io();
    std::vector<std::string> shown;
    io.show_progress = [&](const std::string& line) { shown.push_back(line); };
    // The 26th sample is due at 250 ms, and the whole run is expected to show exactly one line,
    // which already counts that sample.
    RecordSamples(ParseOptions({"--digital", "0", "--rate", "100", "--samples", "26", "--drive", "constant 2.5"}), io);
    EXPECT_EQ(shown, std::vector<std::string>{"esao3-record: 26 samples, 0.3 s, 0 late; sa_V 2.48000, eb0 1"});
}

TEST_F(Sampling, AStopRequestEndsAfterTheRowInProgress) {
    fake_port::Preset(0x304, 0x00);
    int lines = 0;
    bool stop_requested = false;
    // The flag turns true after the third line, the second row, and would turn false again after a
    // fourth, so the stop has to be noticed before another row is written. Nothing else ends this
    // run.
    fake.after_line = [&] { stop_requested = ++lines == 3; };
    fake.stop = [&] { return stop_requested; };
    const SamplingSummary summary = RecordSamples(
        ParseOptions({"--digital", "0", "--rate", "100", "--drive", "constant 1", "--leave", "keep"}), fake.Io());
    EXPECT_EQ(fake.out, "time_s,sa_V,eb0\n0.000000,1.00000,0\n0.010000,1.00000,0\n");
    EXPECT_EQ(summary.rows, 2);
    // With "--leave keep" there is no final write, so the log ends at the second row's read. 1 V
    // is 25 codes of 0.04 V, or 0x19.
    ExpectAccesses({Write(0x310, 0x19), Read(0x304, 0x00), Write(0x310, 0x19), Read(0x304, 0x00)});
}

}  // namespace
