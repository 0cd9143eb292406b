#include <gtest/gtest.h>

#include <cerrno>

#include "edges.hpp"
#include "fake_port_device.hpp"
#include "fake_recording_io.hpp"
#include "options.hpp"
#include "register_map.hpp"

using namespace recorder;

namespace {

constexpr Nanoseconds Us = 1000;
constexpr Nanoseconds Ms = 1'000'000;

class Edges : public ::testing::Test {
protected:
    void SetUp() override {
        fake = FakeRecordingIo{};
        fake_port::Reset();
        fake_port::Preset(0x304, 0x00);
        fake_port::Preset(0x314, 0x00);
        // Each reading of the clock comes 10 us after the one before: the
        // first two frame the 16 polls that give the resolution.
        fake.step_per_reading = 10 * Us;
        start = fake.time + 2 * fake.step_per_reading;
    }
    // The inputs read as bits from that time since the start on.
    void Inputs(Nanoseconds since_start, std::uint16_t bits) {
        fake.At(start + since_start, [bits] {
            fake_port::Preset(0x304, static_cast<std::uint8_t>(bits & 0xFF));
            fake_port::Preset(0x314, static_cast<std::uint8_t>(bits >> 8));
        });
    }
    void StopAt(Nanoseconds since_start) {
        fake.stop = [this, since_start] { return fake.time >= start + since_start; };
    }
    FakeRecordingIo fake;
    Nanoseconds start = 0;
};

TEST_F(Edges, EachChangeIsARowAtThePollThatSawIt) {
    Inputs(100 * Us, 0x0008);
    Inputs(200 * Us, 0x0108);
    Inputs(300 * Us, 0x0100);
    StopAt(1 * Ms);
    const EdgeSummary summary = RecordEdges(ParseOptions({"--edges", "--digital", "3,8"}), fake.Io());
    EXPECT_EQ(fake.notes, "esao3-record: resolution 1 us\n");
    EXPECT_EQ(fake.out, "time_s,input,state\n0.000110,eb3,1\n0.000210,eb8,1\n0.000310,eb3,0\n");
    EXPECT_EQ(EdgeSummaryLine(summary), "esao3-record: 3 events in 0.001 s\n");
}

TEST_F(Edges, TheFilterDebounceCountAndQuietTimeChooseTheRows) {
    struct Case { std::vector<std::string> options; std::string rows; };
    const Case cases[] = {
        {{}, "0.000110,eb0,1\n0.000160,eb0,0\n0.000180,eb0,1\n0.000410,eb0,0\n0.000510,eb0,1\n0.000610,eb0,0\n"},
        {{"--edge", "rising"}, "0.000110,eb0,1\n0.000180,eb0,1\n0.000510,eb0,1\n"},
        {{"--edge", "falling"}, "0.000160,eb0,0\n0.000410,eb0,0\n0.000610,eb0,0\n"},
        // The bounce at 160 us and the change back at 180 us fall within 200 us
        // of the printed change, and so do the changes at 510 and 610 us.
        {{"--debounce", "200us"}, "0.000110,eb0,1\n0.000410,eb0,0\n"},
        // A state that differs at the end of the debounce is a change then.
        {{"--debounce", "60us"}, "0.000110,eb0,1\n0.000170,eb0,0\n0.000230,eb0,1\n0.000410,eb0,0\n0.000510,eb0,1\n0.000610,eb0,0\n"},
        // Only printed changes start a debounce: the fall at 410 us is not one.
        {{"--edge", "rising", "--debounce", "200us"}, "0.000110,eb0,1\n0.000510,eb0,1\n"},
        {{"--events", "2"}, "0.000110,eb0,1\n0.000160,eb0,0\n"},
        {{"--quiet", "200us"}, "0.000110,eb0,1\n0.000160,eb0,0\n0.000180,eb0,1\n"},
        // The quiet time counts from the first written change, not from the start.
        {{"--quiet", "90us"}, "0.000110,eb0,1\n0.000160,eb0,0\n0.000180,eb0,1\n"},
        {{"--duration", "450us"}, "0.000110,eb0,1\n0.000160,eb0,0\n0.000180,eb0,1\n0.000410,eb0,0\n"},
        // The test runs under the C locale, whose decimal separator is the point.
        {{"--spreadsheet", "--events", "1"}, "0.000110;eb0;1\n"},
        {{"--decimal-comma", "--events", "1"}, "0,000110;eb0;1\n"},
    };
    for (const Case& c : cases) {
        SetUp();
        Inputs(100 * Us, 0x0001);
        Inputs(150 * Us, 0x0000);
        Inputs(170 * Us, 0x0001);
        Inputs(400 * Us, 0x0000);
        Inputs(500 * Us, 0x0001);
        Inputs(600 * Us, 0x0000);
        StopAt(1 * Ms);
        std::vector<std::string> arguments = {"--edges", "--digital", "0"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        std::string line;
        for (const std::string& argument : c.options) line += argument + " ";
        RecordEdges(ParseOptions(arguments), fake.Io());
        const bool semicolons = line.starts_with("--spreadsheet") || line.starts_with("--decimal-comma");
        const std::string header = semicolons ? "time_s;input;state\n" : "time_s,input,state\n";
        EXPECT_EQ(fake.out, header + c.rows) << line;
    }
}

// A reader that has gone ends the watch at the row it refused, as a stop does.
TEST_F(Edges, AnOutputThatTakesNoMoreEndsTheWatch) {
    Inputs(100 * Us, 0x0008);
    Inputs(200 * Us, 0x0000);
    Inputs(300 * Us, 0x0008);
    StopAt(1000 * Ms);
    fake.lines_taken = 2;
    fake.refusal = EPIPE;
    const EdgeSummary summary = RecordEdges(ParseOptions({"--edges", "--digital", "3"}), fake.Io());
    EXPECT_EQ(fake.out, "time_s,input,state\n0.000110,eb3,1\n");
    EXPECT_EQ(summary.events, 1);
    EXPECT_EQ(summary.output_error, EPIPE);
    EXPECT_LT(fake.time, start + 1 * Ms);
}

TEST_F(Edges, WallClockTimesAreUtcWithMicroseconds) {
    Inputs(100 * Us, 0x8000);
    RecordEdges(ParseOptions({"--edges", "--digital", "15", "--wall-clock", "--events", "1"}), fake.Io());
    // The fake's UTC is the monotonic time plus 2026-12-22T09:00:00Z.
    EXPECT_EQ(fake.out, "time_utc,input,state\n2026-12-22T09:00:01.000130Z,eb15,1\n");
}

// A driven output switches at the first poll at or after its time since the start of the watch,
// written only then: the polls between make no access more. --leave off switches it off at the end.
TEST_F(Edges, ADrivenDigitalOutputIsWrittenWhenItSwitches) {
    if (!esao3::DigitalOutputPort) GTEST_SKIP() << "built without a digital-output register";
    const std::uint16_t port = *esao3::DigitalOutputPort;
    fake_port::Preset(port, 0x00);
    Inputs(150 * Us, 0x0008);
    StopAt(250 * Us);
    RecordEdges(ParseOptions({"--edges", "--digital", "3", "--drive-digital", "2 square period 200us", "--leave",
                              "off"}),
                fake.Io());
    EXPECT_EQ(fake.out, "time_s,input,state\n0.000160,eb3,1\n");
    // Polls every 10 us: on at the start, off at 100 us, on again at 200 us, off at the end.
    std::vector<std::string> writes;
    int polls = 0;
    for (const fake_port::Access& access : fake_port::Accesses()) {
        if (access.port == 0x304) ++polls;
        if (access.write && access.port == port) {
            writes.push_back(std::to_string(polls) + ":" + std::to_string(access.byte));
        }
    }
    EXPECT_EQ(writes, (std::vector<std::string>{"16:16", "26:0", "36:16", "41:0"}));
}

}  // namespace
