// The virtual card on a lab bench: wires from its outputs to its inputs, signal sources, RC
// circuits switched by its digital outputs and noise on the analog inputs, the clock they follow,
// the settings files that describe them, and the lessons run with the driver itself.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "sim_fixture.hpp"

namespace sim_test {
namespace {

// Four conversions of analog input 0 by port-probe, which makes the driver's nine accesses for
// each: with a step of 250 ms, the selects (the second access of each nine) happen at 0.25 s,
// 2.5 s, 4.75 s and 7 s, that is at 1/8, 1/4, 3/8 and 1/2 of a period of 2 s.
const Words kFourConversions{"count:0", "count:0", "count:0", "count:0"};

Words SignalAtQuarterSeconds(const char* signal) {
    return {"--clock", "step=250ms", "--signal", signal};
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ProbeTest,
    testing::Values(
        ProbeCase{"Constant", SignalAtQuarterSeconds("analog 0 constant 0.75"), kFourConversions,
                  "750\n750\n750\n750\n"},
        ProbeCase{"ConstantThroughADivider", SignalAtQuarterSeconds("analog 0 constant 5 gain 0.2"),
                  kFourConversions, "1000\n1000\n1000\n1000\n"},
        // 0.5 + 0.4 sin(2 pi phase)
        ProbeCase{"Sine",
                  SignalAtQuarterSeconds("analog 0 sine amplitude 0.4 offset 0.5 period 2s"),
                  kFourConversions, "783\n900\n783\n500\n"},
        // High for the first half of each period, low from its middle on.
        ProbeCase{"Square",
                  SignalAtQuarterSeconds("analog 0 square amplitude 0.4 offset 0.5 period 2s"),
                  kFourConversions, "900\n900\n900\n100\n"},
        // From 0.1 V at the start of each period up towards 0.9 V at its end.
        ProbeCase{"Ramp",
                  SignalAtQuarterSeconds("analog 0 ramp amplitude 0.4 offset 0.5 period 2s"),
                  kFourConversions, "200\n300\n400\n500\n"},
        ProbeCase{"SineWithoutOffsetAroundZero",
                  SignalAtQuarterSeconds("analog 0 sine amplitude 0.4 period 2s"), kFourConversions,
                  "283\n400\n283\n0\n"},
        // 1 - e^(-t / 1 s)
        ProbeCase{"Charge", SignalAtQuarterSeconds("analog 0 charge to 1 tau 1s"), kFourConversions,
                  "221\n918\n991\n999\n"},
        ProbeCase{"Discharge", SignalAtQuarterSeconds("analog 0 charge from 1 to 0 tau 1000ms"),
                  kFourConversions, "779\n82\n9\n1\n"},
        ProbeCase{"ChargeThroughADivider",
                  SignalAtQuarterSeconds("analog 0 charge to 5 tau 1s gain 0.2"), kFourConversions,
                  "221\n918\n991\n999\n"},
        // 1.1 V and -0.1 V: beyond both ends of the converter.
        ProbeCase{"SaturatesAtBothEnds",
                  SignalAtQuarterSeconds("analog 0 square amplitude 0.6 offset 0.5 period 2s"),
                  kFourConversions, "1023\n1023\n1023\n0\n"},
        ProbeCase{"OnAnotherInput",
                  {"--clock", "step=250ms", "--signal", "analog 6 constant 0.321"},
                  {"count:0", "count:6"},
                  "0\n321\n"},
        ProbeCase{"LastSourceOfAnInputWins",
                  {"--signal", "analog 0 constant 0.5", "--analog", "0=7", "--signal",
                   "analog 1 constant 0.5", "--wire", "analog-output -> analog 1"},
                  {"count:0", "count:1"},
                  "7\n0\n"},
        // The count registers hold the conversion made at the select, so that the high and the
        // low byte, read one after the other, belong together.
        ProbeCase{"CountHeldFromTheSelect",
                  {"--clock", "step=1s", "--signal",
                   "analog 0 ramp amplitude 0.5 offset 0.5 period 1000s"},
                  {"write:0x309:0", "read:0x30C", "read:0x30C", "count:0"},
                  "ok\n0x01\n0x01\n10\n"}),
    CaseName<ProbeCase>);

Words WiredToAnalog2(const char* gain) {
    return {"--wire", std::string("analog-output -> analog 2 gain ") + gain};
}

// The analog output's 0.04 V per code, through the wire's gain, at 1 mV per count.
INSTANTIATE_TEST_SUITE_P(
    AnalogWires, ProbeTest,
    testing::Values(
        ProbeCase{
            "GainOfADivider", WiredToAnalog2("0.5"), {"write:0x310:25", "count:2"}, "ok\n500\n"},
        ProbeCase{"GainOneWhenNotGiven",
                  {"--wire", "analog-output -> analog 5"},
                  {"write:0x310:12", "count:5"},
                  "ok\n480\n"},
        ProbeCase{"HighestCodeBelowTheTop",
                  WiredToAnalog2("0.1"),
                  {"write:0x310:0xFF", "count:2"},
                  "ok\n1020\n"},
        ProbeCase{
            "SaturatesAtTheTop", WiredToAnalog2("1"), {"write:0x310:26", "count:2"}, "ok\n1023\n"},
        ProbeCase{
            "SaturatesAtZero", WiredToAnalog2("-0.5"), {"write:0x310:10", "count:2"}, "ok\n0\n"},
        ProbeCase{"FollowsTheOutput",
                  WiredToAnalog2("0.5"),
                  {"count:2", "write:0x310:25", "count:2", "write:0x310:50", "count:2"},
                  "0\nok\n500\nok\n1000\n"},
        ProbeCase{
            "CountHeldUntilTheNextSelect",
            WiredToAnalog2("0.5"),
            {"write:0x310:25", "count:2", "write:0x310:50", "read:0x30D", "read:0x30C", "count:2"},
            "ok\n500\nok\n0xFD\n0xF4\n1000\n"},
        ProbeCase{"OtherInputsKeepTheirCounts",
                  {"--wire", "analog-output -> analog 2", "--analog", "3=77"},
                  {"write:0x310:25", "count:3"},
                  "ok\n77\n"},
        ProbeCase{"ControlFileShowsTheWiredCount",
                  WiredToAnalog2("0.5"),
                  {"write:0x310:25", "get:analog2", "set:analog_output:50", "get:analog2"},
                  "ok\n500\nok\n1000\n"},
        ProbeCase{"WritingTheControlFileUnplugsTheWire",
                  WiredToAnalog2("0.5"),
                  {"write:0x310:25", "set:analog2:7", "count:2", "write:0x310:50", "count:2"},
                  "ok\nok\n7\nok\n7\n"},
        ProbeCase{"CountSetWhileSelectedReadsAtOnce",
                  {"--wire", "analog-output -> analog 0"},
                  {"set:analog0:9", "read:0x30D", "read:0x30C"},
                  "ok\n0xFC\n0x09\n"}),
    CaseName<ProbeCase>);

Words DigitalWires(std::initializer_list<const char*> wires) {
    Words options{"--digital-output-port", "0x308"};
    for (const char* wire : wires) options.insert(options.end(), {"--wire", wire});
    return options;
}

// Digital outputs 0-3 are bits 0, 1, 4 and 5 of the digital-output register.
INSTANTIATE_TEST_SUITE_P(
    DigitalWires, ProbeTest,
    testing::Values(ProbeCase{"Output0ToInput3",
                              DigitalWires({"digital-output 0 -> digital-input 3"}),
                              {"write:0x308:0x01", "read:0x304", "write:0x308:0x00", "read:0x304"},
                              "ok\n0x08\nok\n0x00\n"},
                    ProbeCase{"Output1ToInput9",
                              DigitalWires({"digital-output 1 -> digital-input 9"}),
                              {"write:0x308:0x02", "read:0x314", "read:0x304"},
                              "ok\n0x02\n0x00\n"},
                    ProbeCase{"Output2ToInput12",
                              DigitalWires({"digital-output 2 -> digital-input 12"}),
                              {"write:0x308:0x10", "read:0x314"},
                              "ok\n0x10\n"},
                    ProbeCase{"Output3ToInput7",
                              DigitalWires({"digital-output 3 -> digital-input 7"}),
                              {"write:0x308:0x20", "read:0x304"},
                              "ok\n0x80\n"},
                    ProbeCase{"OtherRegisterBitsDriveNothing",
                              DigitalWires({"digital-output 0 -> digital-input 0",
                                            "digital-output 1 -> digital-input 1",
                                            "digital-output 2 -> digital-input 2",
                                            "digital-output 3 -> digital-input 3"}),
                              {"write:0x308:0xCC", "read:0x304", "write:0x308:0x33", "read:0x304"},
                              "ok\n0x00\nok\n0x0F\n"},
                    ProbeCase{"OneOutputToTwoInputs",
                              DigitalWires({"digital-output 2 -> digital-input 0",
                                            "digital-output 2 -> digital-input 15"}),
                              {"write:0x308:0x10", "read:0x304", "read:0x314"},
                              "ok\n0x01\n0x80\n"},
                    ProbeCase{"LastWireOfAnInputWins",
                              DigitalWires({"digital-output 0 -> digital-input 5",
                                            "digital-output 1 -> digital-input 5"}),
                              {"write:0x308:0x01", "read:0x304", "write:0x308:0x02", "read:0x304"},
                              "ok\n0x00\nok\n0x20\n"},
                    ProbeCase{"WiredInputIgnoresTheFixedLevels",
                              {"--digital-inputs", "0xFFFF", "--digital-output-port", "0x308",
                               "--wire", "digital-output 0 -> digital-input 0"},
                              {"read:0x304", "read:0x314", "write:0x308:0x01", "read:0x304"},
                              "0xFE\n0xFF\nok\n0xFF\n"},
                    ProbeCase{"ControlFileShowsTheWiresAndSetsTheOtherInputs",
                              DigitalWires({"digital-output 1 -> digital-input 4"}),
                              {"write:0x308:0x02", "set:digital_inputs:0x0011",
                               "get:digital_inputs", "write:0x308:0", "get:digital_inputs"},
                              "ok\nok\n0x0011\nok\n0x0001\n"},
                    ProbeCase{"OutputsSetThroughTheControlFile",
                              {"--wire", "digital-output 3 -> digital-input 7"},
                              {"set:digital_outputs:0x20", "read:0x304"},
                              "ok\n0x80\n"}),
    CaseName<ProbeCase>);

// An RC circuit on analog input 0, switched by digital output 2 (bit 4 of the register at 0x308):
// with a step of 250 ms, a write step switches at its middle access, and a count converts at its
// second, so each step below starts 0.75 s, and each count 2.25 s, after the one before it.
Words RcCircuit(const std::string& circuit, std::initializer_list<const char*> more = {}) {
    Words options{"--digital-output-port",
                  "0x308",
                  "--clock",
                  "step=250ms",
                  "--rc",
                  "analog 0 from digital-output 2 " + circuit};
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

const char* const kOneVoltTauOneSecond = "supply 1 tau 1s";

// Charging towards V: V + (v0 - V) e^(-dt / tau), from the volts v0 at the last switching; and
// discharging towards 0 the same way.
INSTANTIATE_TEST_SUITE_P(
    RcCircuits, ProbeTest,
    testing::Values(
        ProbeCase{"EmptyWhileTheOutputIsOff",
                  RcCircuit(kOneVoltTauOneSecond),
                  {"count:0", "count:0"},
                  "0\n0\n"},
        // On at 0.25 s; read at 1 s, 3.25 s and 5.5 s: 1 - e^(-0.75), 1 - e^(-3), 1 - e^(-5.25).
        ProbeCase{"ChargesFromTheSwitchingOn",
                  RcCircuit(kOneVoltTauOneSecond),
                  {"write:0x308:0x10", "count:0", "count:0", "count:0"},
                  "ok\n528\n950\n995\n"},
        // Off at 5.5 s from 1 - e^(-5.25) V; read 0.75 s and 3 s later.
        ProbeCase{"DischargesFromTheSwitchingOff",
                  RcCircuit(kOneVoltTauOneSecond),
                  {"write:0x308:0x10", "count:0", "count:0", "write:0x308:0", "count:0", "count:0"},
                  "ok\n528\n950\nok\n470\n50\n"},
        // On at 0.25 s, off at 1 s, on again at 1.75 s: each part starts from the volts the one
        // before left, 0.528 V and then 0.249 V.
        ProbeCase{"SwitchedMidChargeGoesOnFromWhereItWas",
                  RcCircuit(kOneVoltTauOneSecond),
                  {"write:0x308:0x10", "write:0x308:0", "write:0x308:0x10", "count:0"},
                  "ok\nok\nok\n645\n"},
        ProbeCase{"OtherOutputsLeaveItCharging",
                  RcCircuit(kOneVoltTauOneSecond),
                  {"write:0x308:0x10", "write:0x308:0x33", "write:0x308:0x10", "count:0"},
                  "ok\nok\nok\n895\n"},
        ProbeCase{"OnlyItsOwnBitSwitchesIt",
                  RcCircuit(kOneVoltTauOneSecond),
                  {"write:0x308:0xEF", "count:0"},
                  "ok\n0\n"},
        ProbeCase{"FromOutput0",
                  {"--digital-output-port", "0x308", "--clock", "step=250ms", "--rc",
                   "analog 0 from digital-output 0 supply 1 tau 1s"},
                  {"write:0x308:0x01", "count:0"},
                  "ok\n528\n"},
        ProbeCase{"FromOutput3",
                  {"--digital-output-port", "0x308", "--clock", "step=250ms", "--rc",
                   "analog 0 from digital-output 3 supply 1 tau 1s"},
                  {"write:0x308:0x10", "count:0", "write:0x308:0x20", "count:0"},
                  "ok\n0\nok\n528\n"},
        ProbeCase{"OutputOnFromTheStart",
                  RcCircuit(kOneVoltTauOneSecond, {"--digital-outputs", "0x10"}),
                  {"count:0", "count:0"},
                  "221\n918\n"},
        ProbeCase{"ThroughADivider",
                  RcCircuit("supply 5 tau 1s gain 0.2"),
                  {"write:0x308:0x10", "count:0", "count:0"},
                  "ok\n528\n950\n"},
        ProbeCase{"SaturatesAtTheTop",
                  RcCircuit("supply 5 tau 1s"),
                  {"write:0x308:0x10", "count:0"},
                  "ok\n1023\n"},
        ProbeCase{"InvertedReadsZero",
                  RcCircuit("supply 5 tau 1s gain -1"),
                  {"write:0x308:0x10", "count:0"},
                  "ok\n0\n"},
        ProbeCase{"ShorterTimeConstant",
                  RcCircuit("supply 1 tau 470ms"),
                  {"write:0x308:0x10", "count:0", "count:0"},
                  "ok\n797\n998\n"},
        ProbeCase{"TwoCircuitsOnOneOutput",
                  RcCircuit(kOneVoltTauOneSecond,
                            {"--rc", "analog 1 from digital-output 2 supply 1 tau 500ms"}),
                  {"write:0x308:0x10", "count:0", "count:1"},
                  "ok\n528\n998\n"},
        // The control file shows the volts at the time of the next access, without making one.
        ProbeCase{"ControlFileShowsTheCharge",
                  RcCircuit(kOneVoltTauOneSecond),
                  {"write:0x308:0x10", "get:analog0", "get:analog0", "count:0", "get:analog0"},
                  "ok\n393\n393\n528\n936\n"},
        // Switched at 0 s and at 2.25 s, the times of the next accesses.
        ProbeCase{"SwitchedThroughTheControlFile",
                  RcCircuit(kOneVoltTauOneSecond),
                  {"set:digital_outputs:0x10", "count:0", "set:digital_outputs:0", "count:0"},
                  "ok\n221\nok\n697\n"}),
    CaseName<ProbeCase>);

// Light gates on the digital inputs, read every 3 ms at 1, 4, 7, 10 and 13 ms on a step of 1 ms
// (port-probe opens, reads and closes for each): blocked from each of their times, inclusive, to
// the end of the time blocked, exclusive.
Words Gates(std::initializer_list<const char*> gates, const char* clock = "step=1ms") {
    Words options{"--clock", clock};
    for (const char* gate : gates) options.insert(options.end(), {"--gate", gate});
    return options;
}

const Words kFiveReadsOfInputs0To7{"read:0x304", "read:0x304", "read:0x304", "read:0x304",
                                   "read:0x304"};

INSTANTIATE_TEST_SUITE_P(
    LightGates, ProbeTest,
    testing::Values(
        ProbeCase{"OnceFromItsTimeForTheTimeBlocked",
                  Gates({"digital-input 3 once at 4ms blocked 3ms"}), kFiveReadsOfInputs0To7,
                  "0x00\n0x08\n0x00\n0x00\n0x00\n"},
        // Blocked at 1-3, 7-9 and 13-15 ms.
        ProbeCase{"PulseEveryPeriodFromItsTime",
                  Gates({"digital-input 0 pulse period 6ms blocked 2ms at 1ms"}),
                  kFiveReadsOfInputs0To7, "0x01\n0x00\n0x01\n0x00\n0x01\n"},
        ProbeCase{"PulseFromTheStartWithoutItsTime",
                  Gates({"digital-input 7 pulse period 2ms blocked 1ms"}), kFiveReadsOfInputs0To7,
                  "0x00\n0x80\n0x00\n0x80\n0x00\n"},
        // A pendulum of the same period cuts the beam twice as often: at 1, 4, 7, 10 and 13 ms.
        ProbeCase{"PendulumTwiceAPeriod",
                  Gates({"digital-input 8 pulse period 6ms blocked 1ms at 1ms",
                         "digital-input 9 pendulum period 6ms blocked 1ms at 1ms"}),
                  {"read:0x314", "read:0x314", "read:0x314", "read:0x314", "read:0x314"},
                  "0x03\n0x02\n0x03\n0x02\n0x03\n"},
        // Half of an odd number of microseconds: blocked at 0-2, 4.5-6.5, 9-11 and 13.5-15.5 us,
        // read at 1, 4, 7, 10, 13 and 16 us.
        ProbeCase{
            "PendulumOfAnOddPeriodIsExact",
            Gates({"digital-input 2 pendulum period 9us blocked 2us"}, "step=1us"),
            {"read:0x304", "read:0x304", "read:0x304", "read:0x304", "read:0x304", "read:0x304"},
            "0x04\n0x00\n0x00\n0x04\n0x00\n0x00\n"},
        ProbeCase{"TwoGatesOneAfterTheOther",
                  Gates({"digital-input 3 once at 1ms blocked 4ms",
                         "digital-input 5 once at 7ms blocked 4ms"}),
                  kFiveReadsOfInputs0To7, "0x08\n0x08\n0x20\n0x20\n0x00\n"},
        // The row clock moves on a millisecond at each read of 0x304, the run's first transfer.
        ProbeCase{"OnARowClock",
                  Gates({"digital-input 3 once at 2ms blocked 1ms"}, "row=1ms"),
                  {"read:0x304", "read:0x314", "read:0x304", "read:0x304", "read:0x304"},
                  "0x00\n0x00\n0x00\n0x08\n0x00\n"},
        ProbeCase{"GateOverridesTheFixedLevel",
                  {"--digital-inputs", "0xFFFF", "--gate", "digital-input 0 once at 1s blocked 1s"},
                  {"read:0x304", "read:0x314"},
                  "0xFE\n0xFF\n"},
        ProbeCase{
            "LastSettingOfAnInputWins",
            {"--digital-output-port", "0x308", "--wire", "digital-output 0 -> digital-input 3",
             "--gate", "digital-input 3 once at 0s blocked 1s", "--gate",
             "digital-input 4 once at 0s blocked 1s", "--wire",
             "digital-output 0 -> digital-input 4"},
            {"read:0x304", "write:0x308:0x01", "read:0x304"},
            "0x08\nok\n0x18\n"},
        // The control file shows the gate at the time of the next access; writing it leaves the
        // gate's input to the gate.
        ProbeCase{
            "ControlFileShowsTheGate",
            Gates({"digital-input 1 once at 0s blocked 1ms"}),
            {"get:digital_inputs", "set:digital_inputs:0x0003", "get:digital_inputs", "read:0x304"},
            "0x0002\nok\n0x0003\n0x01\n"}),
    CaseName<ProbeCase>);

// A gate released by a digital output, as an electromagnet on it lets go of a flag: its times count
// from the output's latest switching its way (the write's access), and its beam is free before.
// Each probe command takes 3 ms of a step of 1 ms, its access at 1, 4, 7, 10, 13 and 16 ms.
Words ReleasedGate(const char* gate, Words more = {}) {
    Words options{"--clock", "step=1ms", "--digital-output-port", "0x308", "--gate", gate};
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

INSTANTIATE_TEST_SUITE_P(
    ReleasedGates, ProbeTest,
    testing::Values(
        // Off at 10 ms: blocked from 12 ms to 15 ms.
        ProbeCase{
            "FromTheOutputSwitchingOff",
            ReleasedGate("digital-input 3 once at 2ms blocked 3ms after digital-output 2 falls"),
            {"read:0x304", "write:0x308:0x10", "read:0x304", "write:0x308:0", "read:0x304",
             "read:0x304"},
            "0x00\nok\n0x00\nok\n0x08\n0x00\n"},
        ProbeCase{
            "FromTheOutputSwitchingOn",
            ReleasedGate("digital-input 3 once at 2ms blocked 3ms after digital-output 2 rises",
                         {"--digital-outputs", "0x10"}),
            {"read:0x304", "write:0x308:0", "read:0x304", "write:0x308:0x10", "read:0x304",
             "read:0x304"},
            "0x00\nok\n0x00\nok\n0x08\n0x00\n"},
        ProbeCase{"OnlyItsOwnOutputReleasesIt",
                  ReleasedGate("digital-input 3 once at 0s blocked 1s after digital-output 0 falls",
                               {"--digital-outputs", "0x32"}),
                  {"write:0x308:0", "read:0x304", "write:0x308:0x33", "read:0x304"},
                  "ok\n0x00\nok\n0x00\n"},
        // Let go at 1 ms and again at 10 ms: blocked from 4 ms to 6 ms, and from 13 ms to 15 ms.
        ProbeCase{
            "AgainAtEachRelease",
            ReleasedGate("digital-input 3 once at 3ms blocked 2ms after digital-output 2 falls",
                         {"--digital-outputs", "0x10"}),
            {"write:0x308:0", "read:0x304", "write:0x308:0x10", "write:0x308:0", "read:0x304",
             "read:0x304"},
            "ok\n0x08\nok\nok\n0x08\n0x00\n"},
        // Let go at 7 ms: blocked from 10 ms every 3 ms, twice a period of 6 ms.
        ProbeCase{
            "APendulumSwingsFromItsRelease",
            ReleasedGate("digital-input 2 pendulum period 6ms blocked 1ms at 3ms after "
                         "digital-output 1 falls",
                         {"--digital-outputs", "0x02"}),
            {"read:0x304", "read:0x304", "write:0x308:0", "read:0x304", "read:0x304", "read:0x304"},
            "0x00\n0x00\nok\n0x04\n0x04\n0x04\n"}),
    CaseName<ProbeCase>);

// A diode (a 1N4148 unless told otherwise) behind a resistor across the analog output, at 0.04 V
// a code: the volts across the diode, and across the resistor through a 1:10 divider, solve
// R × Is × (e^(Vd / (n × 25.85 mV)) - 1) + Vd = code × 0.04 V, as computed apart by bisection.
Words Diode(const std::string& parameters) {
    return {"--diode", "analog 1 from analog-output " + parameters, "--diode",
            "analog 2 from analog-output " + parameters + " across resistor gain 0.1"};
}

INSTANTIATE_TEST_SUITE_P(
    Diodes, ProbeTest,
    testing::Values(
        ProbeCase{"NoCurrentWithoutVolts", Diode("r 100"), {"count:1", "count:2"}, "0\n0\n"},
        // Below the knee nearly all of the 0.4 V is across the diode; above it, the resistor
        // takes what is more than about 0.6-0.8 V.
        ProbeCase{"BelowTheKnee",
                  Diode("r 100"),
                  {"write:0x310:10", "count:1", "count:2"},
                  "ok\n398\n0\n"},
        ProbeCase{
            "AtTheKnee", Diode("r 100"), {"write:0x310:25", "count:1", "count:2"}, "ok\n642\n36\n"},
        ProbeCase{"HighestCode",
                  Diode("r 100"),
                  {"write:0x310:255", "count:1", "count:2"},
                  "ok\n790\n941\n"},
        ProbeCase{"LargerResistor",
                  Diode("r 470\u03A9"),
                  {"write:0x310:100", "count:1", "count:2"},
                  "ok\n672\n333\n"},
        ProbeCase{"SaturationCurrentAndIdeality",
                  Diode("r 100 is 1e-14 n 1"),
                  {"write:0x310:25", "count:1", "count:2"},
                  "ok\n684\n32\n"},
        ProbeCase{"SaturationCurrentInItsUnit",
                  Diode("r 1k is 10fA n 1"),
                  {"write:0x310:25", "count:1", "count:2"},
                  "ok\n629\n37\n"},
        // 1.8 V at 20 mA: 3.8 V across it and 100 ohms, read through a 1:2 divider.
        ProbeCase{"LedByItsForwardVoltage",
                  {"--diode", "analog 3 from analog-output r 100 led 1.8V gain 0.5", "--diode",
                   "analog 4 from analog-output r 100 led 1.8 across resistor gain 0.5"},
                  {"write:0x310:95", "count:3", "count:4"},
                  "ok\n900\n1000\n"},
        ProbeCase{"FollowsTheOutput",
                  Diode("r 100"),
                  {"write:0x310:25", "count:1", "write:0x310:10", "count:1", "get:analog2"},
                  "ok\n642\nok\n398\n0\n"}),
    CaseName<ProbeCase>);

// A resistor and a capacitor, in the units of their markings, give the time constant R × C.
TEST_F(SimTest, RcTimeConstantOfTheResistorAndCapacitor) {
    const struct {
        const char* components;
        const char* expected;
    } cases[] = {
        {"r 10k c 100u", "ok\n528\n950\n"},
        {"r 1M c 1u", "ok\n528\n950\n"},
        {"r 100 c 10m", "ok\n528\n950\n"},
        {"r 1e6 c 1000000p", "ok\n528\n950\n"},
        {"r 1 c 1", "ok\n528\n950\n"},
        {"c 100u r 10k", "ok\n528\n950\n"},
        {"r 4.7k c 100u", "ok\n797\n998\n"},
        {"r 1k c 500000n", "ok\n777\n998\n"},
        // With their symbols, and the micro and ohm signs as keyboards give them.
        {"r 10k\u03A9 c 100\u00B5F", "ok\n528\n950\n"},
        {"r 10k\u2126 c 100\u03BC", "ok\n528\n950\n"},
        {"r 1M\u03A9 c 1uF", "ok\n528\n950\n"},
        {"r 100\u03A9 c 10mF", "ok\n528\n950\n"},
        {"r 10M c 100nF", "ok\n528\n950\n"},
        {"r 1 c 1F", "ok\n528\n950\n"},
        {"r 1M c 1000000pF", "ok\n528\n950\n"},
    };
    for (const auto& [components, expected] : cases) {
        SCOPED_TRACE(components);
        const Outcome outcome = Probe(RcCircuit(std::string("supply 1 ") + components),
                                      {"write:0x308:0x10", "count:0", "count:0"});
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.out, expected);
    }
}

// Volts and times with their units read as the bare numbers of volts and seconds do.
TEST_F(SimTest, ValuesTakeTheirUnits) {
    const struct {
        Words options;
        const char* expected;
    } cases[] = {
        {RcCircuit("supply 1V tau 1s"), "ok\n528\n950\n"},
        {RcCircuit("supply 1000mV tau 1000ms"), "ok\n528\n950\n"},
        {RcCircuit("supply 1 tau 1000000\u00B5s"), "ok\n528\n950\n"},
        {RcCircuit("supply 1 tau 1000000\u03BCs"), "ok\n528\n950\n"},
        {{"--clock", "step=250ms", "--signal", "analog 0 constant 750mV"}, "ok\n750\n750\n"},
        {{"--clock", "step=250ms", "--signal", "analog 0 constant 0.75V"}, "ok\n750\n750\n"},
        {{"--clock", "step=250000us", "--signal",
          "analog 0 ramp amplitude 400mV offset 0.5V period 2s"},
         "ok\n500\n600\n"},
        {{"--clock", "step=250000\u00B5s", "--signal", "analog 0 charge from 1V to 0V tau 1s"},
         "ok\n368\n39\n"},
    };
    for (const auto& [options, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(options));
        Words with_port = options;
        with_port.insert(with_port.end(), {"--digital-output-port", "0x308"});
        const Outcome outcome = Probe(with_port, {"write:0x308:0x10", "count:0", "count:0"});
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.out, expected);
    }
}

// Without the register's port no program switches the circuit: its input would read 0 V all
// along, with nothing to say why. So on every analog input, the first and the last included.
TEST_F(SimTest, RcCircuitWithoutTheDigitalOutputPortIsRefused) {
    for (int input = 0; input < 8; ++input) {
        SCOPED_TRACE(input);
        const std::string channel = std::to_string(input);
        const Outcome outcome = Sim(
            {"--rc", "analog " + channel + " from digital-output 1 supply 5V tau 1s"}, {"echo", "ran"});
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(
            outcome.err,
            "esao3-sim: the rc circuit on analog input " + channel +
                " is switched by digital output 1, which no program reaches without a "
                "digital-output-port: give the port the programs were built with\nTry 'esao3-sim "
                "--help'.\n");
    }
}

// On the real clock, each part of the curve starts at the time logged for the write that
// switched the output, and is read at the time logged for the select.
TEST_F(SimTest, RcCircuitOnTheRealClockFollowsTheLoggedTimes) {
    constexpr double kTauSeconds = 0.01;
    const Outcome outcome =
        Probe({"--digital-output-port", "0x308", "--log", LogPath(), "--rc",
               "analog 3 from digital-output 1 supply 1 tau 10ms"},
              {"write:0x308:0x02", "count:3", "count:3", "write:0x308:0", "count:3", "count:3"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    std::ostringstream expected;
    double target = 0;
    double volts_at_switch = 0;
    long long switched_at = 0;
    const auto volts_at = [&](long long microseconds) {
        return target +
               (volts_at_switch - target) *
                   std::exp(-static_cast<double>(microseconds - switched_at) / 1e6 / kTauSeconds);
    };
    for (const LogLine& line : LogLines(ReadFile(LogPath()))) {
        if (line.event == "write 0x0308 0x02" || line.event == "write 0x0308 0x00") {
            volts_at_switch = volts_at(line.microseconds);
            switched_at = line.microseconds;
            target = line.event == "write 0x0308 0x02" ? 1 : 0;
            expected << "ok\n";
        } else if (line.event == "write 0x0309 0x60") {
            expected << std::lround(std::clamp(volts_at(line.microseconds) * 1000, 0.0, 1023.0))
                     << '\n';
        }
    }
    EXPECT_EQ(outcome.out, expected.str());
}

// Each access takes the clock's time, then moves it on by the step.
TEST_F(SimTest, SteppingClockTimesEveryAccess) {
    const struct {
        const char* clock;
        std::vector<long long> times;
    } cases[] = {
        {"step=1ms", {0, 1000, 2000}},
        {"step = 250us", {0, 250, 500}},
        {"step=1.5s", {0, 1500000, 3000000}},
        {"step=0s", {0, 0, 0}},
    };
    for (const auto& [clock, times] : cases) {
        SCOPED_TRACE(clock);
        const Outcome outcome = Probe({"--clock", clock, "--log", LogPath()}, {"read:0x304"});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        std::vector<long long> logged;
        for (const LogLine& line : LogLines(ReadFile(LogPath()))) {
            logged.push_back(line.microseconds);
        }
        EXPECT_EQ(logged, times);
    }
}

// A row clock moves on by its period each time the run's first byte moved comes again: the same
// operation at the same port, and at the select register the same channel, whatever comes between.
TEST_F(SimTest, RowClockMovesAtEachRepetitionOfTheFirstTransfer) {
    const Outcome outcome = Probe({"--clock", "row=1s", "--log", LogPath()},
                                  {"count:0", "count:1", "count:0", "read:0x304", "count:0"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    std::vector<long long> expected(19, 0);               // two conversions, the next open
    expected.insert(expected.end(), 8 + 3 + 1, 1000000);  // the select of channel 0 again
    expected.insert(expected.end(), 8, 2000000);          // and once more
    std::vector<long long> logged;
    for (const LogLine& line : LogLines(ReadFile(LogPath()))) logged.push_back(line.microseconds);
    EXPECT_EQ(logged, expected);
}

// The real clock is the log's: a conversion reads the signal at the time logged for its select.
TEST_F(SimTest, SignalOnTheRealClockFollowsTheLoggedTime) {
    // From 0 V up by 1 V a second: 1 count a millisecond.
    const Outcome outcome =
        Probe({"--signal", "analog 4 ramp amplitude 0.5 offset 0.5 period 1s", "--log", LogPath()},
              {"count:4", "count:4", "count:4"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    std::ostringstream expected;
    for (const LogLine& line : LogLines(ReadFile(LogPath()))) {
        if (line.event != "write 0x0309 0x80") continue;
        const double phase = std::fmod(static_cast<double>(line.microseconds) / 1e6, 1.0);
        expected << std::lround((0.5 - 0.5 + 2 * 0.5 * phase) * 1000) << '\n';
    }
    EXPECT_EQ(outcome.out, expected.str());
}

// The noise of a conversion, as documented: the next number k of std::mt19937 seeded with the
// seed gives amplitude × (2k / 2^32 - 1) volts.
std::string NoisyCounts(std::uint32_t seed, double millivolts, double amplitude_volts,
                        int conversions) {
    std::mt19937 random(seed);
    std::ostringstream counts;
    for (int conversion = 0; conversion < conversions; ++conversion) {
        const double draw = 2 * static_cast<double>(random()) / 4294967296.0 - 1;
        counts << std::lround(millivolts + amplitude_volts * draw * 1000) << '\n';
    }
    return counts.str();
}

Words NoisyInput1(const char* seed) {
    return {"--clock",  "step=0s",
            "--signal", "analog 1 constant 0.5",
            "--noise",  std::string("analog 1 0.05 seed ") + seed};
}

const Words kEightConversionsOfInput1{"count:1", "count:1", "count:1", "count:1",
                                      "count:1", "count:1", "count:1", "count:1"};

TEST_F(SimTest, NoiseRepeatsWithItsSeed) {
    const Outcome first = Probe(NoisyInput1("42"), kEightConversionsOfInput1);
    const Outcome again = Probe(NoisyInput1("42"), kEightConversionsOfInput1);
    const Outcome other_seed = Probe(NoisyInput1("43"), kEightConversionsOfInput1);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, NoisyCounts(42, 500, 0.05, 8));
    EXPECT_EQ(again.out, first.out);
    EXPECT_EQ(other_seed.out, NoisyCounts(43, 500, 0.05, 8));
    EXPECT_NE(other_seed.out, first.out);

    std::istringstream counts(first.out);
    std::set<int> distinct;
    for (int count = 0; counts >> count;) {
        EXPECT_GE(count, 450);
        EXPECT_LE(count, 550);
        distinct.insert(count);
    }
    EXPECT_GT(distinct.size(), 1u);
}

// Reading the control file shows the input without noise and draws none, so the conversions that
// follow are those of a run without the reads.
TEST_F(SimTest, NoiseIsDrawnByConversionsOnly) {
    const Outcome outcome = Probe(NoisyInput1("7"), {"get:analog1", "count:1", "get:analog1",
                                                     "get:analog1", "count:1", "count:1"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    std::istringstream conversions(NoisyCounts(7, 500, 0.05, 3));
    std::string first;
    std::string second;
    std::string third;
    conversions >> first >> second >> third;
    EXPECT_EQ(outcome.out, "500\n" + first + "\n500\n500\n" + second + '\n' + third + '\n');
}

TEST_F(SimTest, NoiseAddsToAFixedCount) {
    const Outcome outcome = Probe({"--analog", "3=1000", "--noise", "analog 3 0.1 seed 5"},
                                  {"count:3", "count:3", "count:3"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    std::string expected;
    std::istringstream counts(NoisyCounts(5, 1000, 0.1, 3));
    for (long count = 0; counts >> count;)
        expected += std::to_string(std::min(count, 1023L)) + '\n';
    EXPECT_EQ(outcome.out, expected);
}

// Settings files.

class SettingsFileTest : public SimTest {
   protected:
    std::string WriteSettings(const std::string& text, const char* name = "lab.txt") {
        const fs::path path = directory_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

TEST_F(SettingsFileTest, EveryKindOfLineIsTaken) {
    const std::string settings = WriteSettings(
        "# The bench of one lesson\n"
        "\n"
        "analog 3 = 0x2AB\n"
        "   wire analog-output -> analog 2 gain 0.5   # a divider of two equal resistors\n"
        "wire digital-output 1->digital-input 9\n"
        "signal analog 0 constant 0.25\n"
        "noise analog 4 0 seed 7\n"
        "digital-output-port 0x308\r\n"
        "digital-inputs 0x0001\n"
        "digital-outputs 0x02\n"
        "\tclock step=1ms\n"
        "fault read@0x304#2:EIO\n"
        "log " +
        LogPath() + "\n");
    const Outcome outcome =
        Probe({"--settings", settings}, {"count:3", "write:0x310:25", "count:2", "read:0x314",
                                         "count:0", "count:4", "read:0x304", "read:0x304"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "683\nok\n500\n0x02\n250\n0\n0x01\nread error 5\n");
    const std::vector<LogLine> log = LogLines(ReadFile(LogPath()));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().microseconds, 1000 * static_cast<long long>(log.size() - 1));
}

TEST_F(SettingsFileTest, BadLinesAreNamedWithTheirNumbers) {
    const struct {
        const char* name;
        const char* text;
        const char* errors;  // FILE stands for the file's path
    } cases[] = {
        {"UnknownSetting", "analog 0 = 1\nwir analog-output -> analog 2\n",
         "esao3-sim: FILE:2: unknown setting 'wir'\n"},
        {"InvalidValue", "# a sine\n\nsignal analog 0 sine amplitude 1  \n",
         "esao3-sim: FILE:3: invalid signal 'analog 0 sine amplitude 1': it needs "
         "'analog N sine amplitude A period P [offset O] [gain G]'\n"},
        {"EveryBadLine", "analog 9 = 1\nanalog 1 = 2\nclock slow\n",
         "esao3-sim: FILE:1: invalid analog '9 = 1': it needs N=COUNT with N from 0 to 7\n"
         "esao3-sim: FILE:3: invalid clock 'slow': it needs 'real', 'step=D' or 'row=P'\n"},
        {"NoNestedSettings", "settings other.txt\n",
         "esao3-sim: FILE:1: unknown setting 'settings'\n"},
        {"UnitOfAnotherQuantity",
         "signal analog 0 sine amplitude 1s period 2s\nnoise analog 1 10ms seed 1\n"
         "clock step=1mV\n",
         "esao3-sim: FILE:1: invalid signal 'analog 0 sine amplitude 1s period 2s': the amplitude "
         "is in volts: 1s is in seconds\n"
         "esao3-sim: FILE:2: invalid noise 'analog 1 10ms seed 1': the amplitude is in volts: 10ms "
         "is in seconds\n"
         "esao3-sim: FILE:3: invalid clock 'step=1mV': the step is in seconds: 1mV is in volts\n"},
        {"PeriodInVolts", "\nsignal analog 0 square amplitude 1 period 2V\n",
         "esao3-sim: FILE:2: invalid signal 'analog 0 square amplitude 1 period 2V': the period is "
         "in seconds: 2V is in volts\n"},
        {"RcWithoutTheDigitalOutputPort", "rc analog 0 from digital-output 2 supply 5 tau 1s\n",
         "esao3-sim: the rc circuit on analog input 0 is switched by digital output 2, which no "
         "program reaches without a digital-output-port: give the port the programs were built "
         "with\n"},
        {"GateReleasedWithoutTheDigitalOutputPort",
         "gate digital-input 5 once at 1s blocked 1ms after digital-output 3 falls\n",
         "esao3-sim: the gate on digital input 5 is released by digital output 3, which no "
         "program reaches without a digital-output-port: give the port the programs were built "
         "with\n"},
        {"LastLineWithoutNewline", "wire digital-output 4 -> digital-input 0",
         "esao3-sim: FILE:1: invalid wire 'digital-output 4 -> digital-input 0': the digital "
         "output is not a number from 0 to 3\n"},
    };
    for (const auto& [name, text, errors] : cases) {
        SCOPED_TRACE(name);
        const std::string settings = WriteSettings(text);
        const Outcome outcome = Sim({"--settings", settings}, {"echo", "ran"});
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        std::string expected = errors;
        for (auto file = expected.find("FILE"); file != std::string::npos;
             file = expected.find("FILE", file)) {
            expected.replace(file, 4, settings);
        }
        EXPECT_EQ(outcome.err, expected + "Try 'esao3-sim --help'.\n");
    }
}

// The same refusal for a line of a file, named with its number, as for the option.
TEST_F(SettingsFileTest, BadRcCircuitsAreRefused) {
    const char* const kNoTime =
        "the time constant is not a time above 0 with its unit (s, ms, us or \u00B5s)";
    const char* const kNoOhms =
        "the resistance is not a number of ohms above 0, such as 470, 4.7k, 4.7k\u03A9 or 1M";
    const char* const kNoFarads =
        "the capacitance is not a number of farads above 0, such as 0.001, 100u, 100\u00B5F, 1n or "
        "22p";
    const std::string form =
        "it needs 'analog N from digital-output K supply V r R c C [gain G]', or tau T instead of "
        "r and c";
    const struct {
        const char* value;
        std::string problem;
    } cases[] = {
        {"analog 8 from digital-output 0 supply 5 tau 1s",
         "the analog input is not a number from 0 to 7"},
        {"analog 0 from digital-output 4 supply 5 tau 1s",
         "the digital output is not a number from 0 to 3"},
        {"analog 0 from digital-input 0 supply 5 tau 1s", form},
        {"analog 0 supply 5 tau 1s", form},
        {"analog 0 from digital-output 0 tau 1s", form},
        {"analog 0 from digital-output 0 supply 5 r 10k", form},
        {"analog 0 from digital-output 0 supply 5 c 100u", form},
        {"analog 0 from digital-output 0 supply 5 r 10k c 100u tau 1s",
         "the time constant is given both as tau and by r and c"},
        {"analog 0 from digital-output 0 supply 5 tau 1", kNoTime},
        {"analog 0 from digital-output 0 supply 5 tau 0s", kNoTime},
        {"analog 0 from digital-output 0 supply 5 r 10kohm c 100u", kNoOhms},
        {"analog 0 from digital-output 0 supply 5 r 0 c 100u", kNoOhms},
        {"analog 0 from digital-output 0 supply 5 r 10k c 100uH", kNoFarads},
        {"analog 0 from digital-output 0 supply 5 r 10k c -1u", kNoFarads},
        {"analog 0 from digital-output 0 supply 5 r 10k c 10k", kNoFarads},
        // A unit of another quantity is named, rather than read as this one.
        {"analog 0 from digital-output 0 supply 5s tau 1s",
         "the supply is in volts: 5s is in seconds"},
        {"analog 0 from digital-output 0 supply 5\u03A9 tau 1s",
         "the supply is in volts: 5\u03A9 is in ohms"},
        {"analog 0 from digital-output 0 supply 5 r 10F c 100u",
         "the resistance is in ohms: 10F is in farads"},
        {"analog 0 from digital-output 0 supply 5 r 10k c 100k\u03A9",
         "the capacitance is in farads: 100k\u03A9 is in ohms"},
        {"analog 0 from digital-output 0 supply 5 r 10k c 100mV",
         "the capacitance is in farads: 100mV is in volts"},
        {"analog 0 from digital-output 0 supply 5 r 10k c 1s",
         "the capacitance is in farads: 1s is in seconds"},
        {"analog 0 from digital-output 0 supply 5 tau 1000mV",
         "the time constant is in seconds: 1000mV is in volts"},
        {"analog 0 from digital-output 0 supply 5 tau 1s gain 2V", "the gain is not a number"},
        {"analog 0 from digital-output 0 supply 1e-300 r 1e-200 c 1e-200",
         "r times c is too small a time"},
        {"analog 0 from digital-output 0 supply five tau 1s",
         "the supply is not a number of volts, such as 5, 5V or 500mV"},
        {"analog 0 from digital-output 0 supply 5mv tau 1s",
         "the supply is not a number of volts, such as 5, 5V or 500mV"},
        {"analog 0 from digital-output 0 supply 5 tau 1s gain", "the gain is not a number"},
        {"analog 0 from digital-output 0 supply 5 supply 6 tau 1s", "the supply is given twice"},
        {"analog 0 from digital-output 0 supply 5 tau 1s period 2s",
         "an rc circuit has no parameter 'period'; " + form},
    };
    for (const auto& [value, problem] : cases) {
        SCOPED_TRACE(value);
        const std::string settings =
            WriteSettings("digital-output-port 0x308\nrc " + std::string(value) + "\n");
        const Outcome from_file = Sim({"--settings", settings}, {"echo", "ran"});
        EXPECT_EQ(from_file.status, 2);
        EXPECT_EQ(from_file.out, "");
        EXPECT_EQ(from_file.err, "esao3-sim: " + settings + ":2: invalid rc '" + value +
                                     "': " + problem + "\nTry 'esao3-sim --help'.\n");
        const Outcome from_option = Sim({"--rc", value}, {"echo", "ran"});
        EXPECT_EQ(from_option.status, 2);
        EXPECT_EQ(from_option.out, "");
        EXPECT_EQ(from_option.err, "esao3-sim: invalid --rc '" + std::string(value) +
                                       "': " + problem + "\nTry 'esao3-sim --help'.\n");
    }
}

// Gates and diodes refused as the rc circuits are: with the line's number in a file, or the option.
TEST_F(SettingsFileTest, BadGatesAndDiodesAreRefused) {
    const std::string diode_form =
        "it needs 'analog N from analog-output r R [is I] [n N] [across diode|resistor] [gain "
        "G]', or led VF instead of is and n";
    const char* const kGateTime =
        "a time from 1us up to 3600s with its unit (s, ms, us or \u00B5s)";
    const struct {
        const char* setting;
        const char* value;
        std::string problem;
    } cases[] = {
        {"gate", "digital-input 16 once at 1s blocked 1ms",
         "the digital input is not a number from 0 to 15"},
        {"gate", "analog 3 once at 1s blocked 1ms", "it needs 'digital-input M SHAPE ...'"},
        {"gate", "digital-input 3 twice at 1s blocked 1ms",
         "the shape is none of once, pulse, pendulum"},
        {"gate", "digital-input 3 once at 1s",
         "it needs 'digital-input M once at T blocked D [after digital-output K falls|rises]'"},
        {"gate", "digital-input 3 once blocked 1ms",
         "it needs 'digital-input M once at T blocked D [after digital-output K falls|rises]'"},
        {"gate", "digital-input 3 once at 1s blocked 1ms period 1s",
         "a once gate has no parameter 'period'; it needs 'digital-input M once at T blocked D "
         "[after digital-output K falls|rises]'"},
        {"gate", "digital-input 3 pulse blocked 1ms",
         "it needs 'digital-input M pulse period P blocked D [at T] [after digital-output K "
         "falls|rises]'"},
        {"gate", "digital-input 3 pendulum period 2s",
         "it needs 'digital-input M pendulum period P blocked D [at T] [after digital-output K "
         "falls|rises]'"},
        {"gate", "digital-input 3 once at 1s at 2s blocked 1ms", "the start is given twice"},
        {"gate", "digital-input 3 once at 1 blocked 1ms",
         "the start is not a time from 0 up to 3600s with its unit (s, ms, us or \u00B5s)"},
        {"gate", "digital-input 3 once at -1s blocked 1ms",
         "the start is not a time from 0 up to 3600s with its unit (s, ms, us or \u00B5s)"},
        {"gate", "digital-input 3 once at 1s blocked 0s",
         std::string("the time blocked is not ") + kGateTime},
        {"gate", "digital-input 3 once at 1s blocked 0.4us",
         std::string("the time blocked is not ") + kGateTime},
        {"gate", "digital-input 3 pulse period 3601s blocked 1s",
         std::string("the period is not ") + kGateTime},
        {"gate", "digital-input 3 once at 1V blocked 1ms",
         "the start is in seconds: 1V is in volts"},
        {"gate", "digital-input 3 pulse period 10ms blocked 10ms",
         "the time blocked must be shorter than the period"},
        {"gate", "digital-input 3 pendulum period 2s blocked 1s",
         "a pendulum cuts the beam twice a period: the time blocked must be shorter than half the "
         "period"},
        {"gate", "digital-input 3 once at 1s blocked 1ms after digital-output 4 falls",
         "the digital output is not a number from 0 to 3"},
        {"gate", "digital-input 3 once at 1s blocked 1ms after digital-output 2 drops",
         "it needs 'after digital-output K falls|rises'"},
        {"gate", "digital-input 3 once at 1s blocked 1ms after analog-output falls",
         "it needs 'after digital-output K falls|rises'"},
        {"gate", "digital-input 3 once at 1s blocked 1ms after digital-output 2",
         "it needs 'after digital-output K falls|rises'"},
        {"gate",
         "digital-input 3 once at 1s blocked 1ms after digital-output 2 falls after "
         "digital-output 1 rises",
         "the release is given twice"},
        {"diode", "analog 8 from analog-output r 100",
         "the analog input is not a number from 0 to 7"},
        {"diode", "analog 1 r 100", diode_form},
        {"diode", "analog 1 from digital-output 0 r 100", diode_form},
        {"diode", "analog 1 from analog-output", diode_form},
        {"diode", "analog 1 from analog-output is 1e-14", diode_form},
        {"diode", "analog 1 from analog-output r 0",
         "the resistance is not a number of ohms above 0, such as 100, 470, 1k or 1k\u03A9"},
        {"diode", "analog 1 from analog-output r 100 is 0",
         "the saturation current is not a number of amperes above 0, such as 1e-14, 2.52nA or "
         "10pA"},
        {"diode", "analog 1 from analog-output r 100 is 1n",
         "the saturation current is not a number of amperes above 0, such as 1e-14, 2.52nA or "
         "10pA"},
        {"diode", "analog 1 from analog-output r 100 is 1nF",
         "the saturation current is in amperes: 1nF is in farads"},
        {"diode", "analog 1 from analog-output r 20mA",
         "the resistance is in ohms: 20mA is in amperes"},
        {"diode", "analog 1 from analog-output r 100 n -1",
         "the ideality is not a number above 0, such as 1 or 1.752"},
        {"diode", "analog 1 from analog-output r 100 led 2s",
         "the forward voltage is in volts: 2s is in seconds"},
        {"diode", "analog 1 from analog-output r 100 led 1.8 n 2",
         "the diode is given both as an led and by is or n"},
        {"diode", "analog 1 from analog-output r 100 led 1000", "the forward voltage is too high"},
        {"diode", "analog 1 from analog-output r 100 across capacitor",
         "it reads across the diode or the resistor"},
        {"diode", "analog 1 from analog-output r 100 across diode across resistor",
         "the side read is given twice"},
        {"diode", "analog 1 from analog-output r 100 r 200", "the resistance is given twice"},
        {"diode", "analog 1 from analog-output r 100 tau 1s",
         "a diode circuit has no parameter 'tau'; " + diode_form},
    };
    for (const auto& [setting, value, problem] : cases) {
        SCOPED_TRACE(value);
        const std::string settings =
            WriteSettings("# line 1\n" + std::string(setting) + ' ' + value + "\n");
        const Outcome from_file = Sim({"--settings", settings}, {"echo", "ran"});
        EXPECT_EQ(from_file.status, 2);
        EXPECT_EQ(from_file.out, "");
        EXPECT_EQ(from_file.err, "esao3-sim: " + settings + ":2: invalid " + setting + " '" +
                                     value + "': " + problem + "\nTry 'esao3-sim --help'.\n");
        const Outcome from_option = Sim({std::string("--") + setting, value}, {"echo", "ran"});
        EXPECT_EQ(from_option.status, 2);
        EXPECT_EQ(from_option.err, "esao3-sim: invalid --" + std::string(setting) + " '" + value +
                                       "': " + problem + "\nTry 'esao3-sim --help'.\n");
    }
}

TEST_F(SettingsFileTest, UnreadableFileIsNamed) {
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {(directory_ / "missing.txt").string(), "No such file or directory"},
        {directory_.string(), "Is a directory"},
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        const Outcome outcome = Sim({"--settings", path}, {"echo", "ran"});
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "esao3-sim: cannot read the settings file " + path + ": " + reason +
                                   "\nTry 'esao3-sim --help'.\n");
    }
}

// The other options are taken after the files, whatever their order on the command line: they
// replace what a file says of the same thing, and add faults to its faults.
TEST_F(SettingsFileTest, CommandLineOverridesTheFile) {
    const struct {
        const char* name;
        const char* file_line;
        Words options;
        Words steps;
        const char* expected;
    } cases[] = {
        {"AnalogCount", "analog 0 = 100", {"--analog", "0=200"}, {"count:0"}, "200\n"},
        {"WireInsteadOfASignal",
         "signal analog 1 constant 0.3",
         {"--wire", "analog-output -> analog 1"},
         {"write:0x310:5", "count:1"},
         "ok\n200\n"},
        {"DigitalOutputPort",
         "digital-output-port 0x308",
         {"--digital-output-port", "0x30F", "--digital-outputs", "0x21"},
         {"read:0x30F", "read:0x308"},
         "0x21\n0xFF\n"},
        {"FaultsAdd",
         "fault read@0x304#1:EIO",
         {"--fault", "read@0x314#1:EACCES"},
         {"read:0x304", "read:0x314", "read:0x304"},
         "read error 5\nread error 13\n0x00\n"},
        {"Clock",
         "clock step=1ms",
         {"--clock", "step=2ms"},
         {"read:0x304", "get:log"},
         "0x00\n0 open O_RDWR\n2000 read 0x0304 0x00\n4000 close\n"},
    };
    for (const auto& [name, file_line, options, steps, expected] : cases) {
        SCOPED_TRACE(name);
        const std::string settings = WriteSettings(std::string(file_line) + '\n');
        Words before_the_file = options;
        before_the_file.insert(before_the_file.end(), {"--settings", settings});
        Words after_the_file{"--settings", settings};
        after_the_file.insert(after_the_file.end(), options.begin(), options.end());
        for (const Words& arguments : {before_the_file, after_the_file}) {
            const Outcome outcome = Probe(arguments, steps);
            EXPECT_EQ(outcome.status, 0) << outcome.err;
            EXPECT_EQ(outcome.out, expected);
        }
    }
}

TEST_F(SettingsFileTest, FilesAreTakenInTheirOrder) {
    const std::string first = WriteSettings("analog 0 = 1\nanalog 1 = 1\n", "first.txt");
    const std::string second = WriteSettings("analog 1 = 2\n", "second.txt");
    const Outcome outcome =
        Probe({"--settings", first, "--settings", second}, {"count:0", "count:1"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "1\n2\n");
}

// "run" before the options is the documented form; without it the command line means the same.
TEST_F(SimTest, RunWordIsOptional) {
    for (const Words& prefix : {Words{"run"}, Words{}}) {
        Words argv{ESAO3_SIM_PROGRAM};
        argv.insert(argv.end(), prefix.begin(), prefix.end());
        argv.insert(argv.end(), {"--analog", "0=5", "--", PORT_PROBE_PROGRAM, "count:0"});
        const Outcome outcome = Run(argv);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.out, "5\n");
    }
}

// The lessons of docs/virtual-card.md, with the driver itself, for the port the programs were built
// with: docs_examples runs the page's own sessions only for programs built with 0x308, as written.

class LessonTest : public SettingsFileTest {
   protected:
    // The driver prints its volts with the locale's decimal separator.
    Outcome Brenval(const Words& options, const std::string& script) {
        return Sim(options, {"/bin/sh", "-c",
                             "export LC_ALL=C; brenval() { " + Quoted(BRENVAL_PROGRAM) +
                                 " \"$@\"; }; " + script});
    }
};

TEST_F(LessonTest, CapacitorChargingCurve) {
    const std::string settings = WriteSettings(
        "# A 5 V supply charges C through R from the start: tau = R x C = 2 s.\n"
        "# Input 0 reads the capacitor through a 1:5 divider: 5 V reads as 1 V.\n"
        "signal analog 0 charge to 5 tau 2s gain 0.2\n",
        "charge.lab");
    const Outcome outcome = Brenval({"--settings", settings, "--clock", "step=100ms"},
                                    "for i in 1 2 3 4 5 6; do brenval ead 0; done");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out,
              "   0.04900\n   0.39300\n   0.61300\n   0.75300\n   0.84300\n   0.90000\n");
}

// sb switches the supply on at 0.4 s and off at 2.8 s; ead converts at 0.7 s, 1.6 s, 3.1 s and 4 s:
// 1 - e^(-0.3), 1 - e^(-1.2), then (1 - e^(-2.4)) e^(-0.3) and (1 - e^(-2.4)) e^(-1.2), times 5 V
// and the divider's 0.2.
TEST_F(LessonTest, CapacitorSwitchedByADigitalOutput) {
#ifndef ESAO3_DIGITAL_OUTPUT_PORT
    GTEST_SKIP() << "brenval was built without a digital-output port";
#else
    const std::string settings =
        WriteSettings("digital-output-port " ESAO3_DIGITAL_OUTPUT_PORT
                      "\n"
                      "# Output 2 switches 5 V onto R = 10 kohm and C = 100 uF: tau = 1 s.\n"
                      "rc analog 0 from digital-output 2 supply 5 r 10k c 100u gain 0.2\n",
                      "rc.lab");
    const Outcome outcome = Brenval({"--settings", settings, "--clock", "step=100ms"},
                                    "brenval sb 2 1; brenval ead 0; brenval ead 0; brenval sb 2 0; "
                                    "brenval ead 0; brenval ead 0");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "201\n   0.25900\n   0.69900\n200\n   0.67400\n   0.27400\n");
#endif
}

// A recording's rows on a row clock of its period: the capacitor switched on at the first row reads
// 1 - e^(-t / 1 s) at t = k × the period, whatever the rate, and however late the rows come. A
// stepping clock would need its step fitted to the five accesses of each row.
TEST_F(LessonTest, RecordingOnARowClockFollowsItsGrid) {
#ifndef ESAO3_DIGITAL_OUTPUT_PORT
    GTEST_SKIP() << "the recorder was built without a digital-output port";
#else
    const struct {
        const char* rate;
        const char* row;
        double period_seconds;
    } cases[] = {{"50", "row=20ms", 0.02}, {"10", "row=100ms", 0.1}};
    for (const auto& [rate, row_clock, period_seconds] : cases) {
        SCOPED_TRACE(rate);
        const Outcome outcome =
            Sim({"--digital-output-port", ESAO3_DIGITAL_OUTPUT_PORT, "--clock", row_clock, "--rc",
                 "analog 0 from digital-output 2 supply 5V tau 1s gain 0.2"},
                {ESAO3_RECORD_PROGRAM, "--analog", "0", "--volts", "--rate", rate, "--samples", "8",
                 "--drive-digital", "2 square period 100s"});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        std::istringstream rows(outcome.out);
        std::string row;
        std::getline(rows, row);
        EXPECT_EQ(row, "time_s,sb2,ea0_V");
        std::vector<std::string> volts;
        std::vector<std::string> expected;
        for (int index = 0; std::getline(rows, row); ++index) {
            volts.push_back(row.substr(row.find(',') + 1));
            char text[16];
            std::snprintf(text, sizeof text, "1,%.5f",
                          std::lround(1000 * (1 - std::exp(-index * period_seconds))) / 1000.0);
            expected.push_back(text);
        }
        EXPECT_EQ(volts.size(), 8u);
        EXPECT_EQ(volts, expected);
    }
#endif
}

TEST_F(LessonTest, OutputsLoopedBackToInputs) {
#ifndef ESAO3_DIGITAL_OUTPUT_PORT
    GTEST_SKIP() << "brenval was built without a digital-output port";
#else
    const std::string settings =
        WriteSettings("digital-output-port " ESAO3_DIGITAL_OUTPUT_PORT
                      "\n"
                      "# The analog output through a 1:10 divider to input 1.\n"
                      "wire analog-output -> analog 1 gain 0.1\n"
                      "wire digital-output 2 -> digital-input 5\n",
                      "loop.lab");
    const Outcome outcome =
        Brenval({"--settings", settings},
                "brenval sad 0 7.5; brenval ead 1; brenval eb 5; brenval sb 2 1; brenval eb 5");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "   7.50000\n   0.75200\n0\n201\n1\n");
#endif
}

// The lessons of the documentation, from its own settings files, recorded by esao3-record.

std::string LessonFile(const char* name) {
    return std::string(ESAO3_LESSONS_DIRECTORY) + "/" + name;
}

// The rows of a recording after its header, each split at `separator`.
std::vector<Words> Rows(const std::string& csv, char separator = ',') {
    std::vector<Words> rows;
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        Words fields;
        std::istringstream row(line);
        for (std::string field; std::getline(row, field, separator);) fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

std::string Header(const std::string& csv) { return csv.substr(0, csv.find('\n')); }

std::string Volts(double volts) {
    char text[16];
    std::snprintf(text, sizeof text, "%.5f",
                  std::lround(std::clamp(volts * 1000, 0.0, 1023.0)) / 1000.0);
    return text;
}

// Each row switches digital output 2 (the square: on for 2 s, off for 2 s) and converts input 0
// 10 ms later on the step of 10 ms: a row is five accesses, 50 ms. The capacitor charges towards
// 1 V, seen through the divider, and discharges towards 0, with tau = 10 kohm x 100 uF = 1 s.
TEST_F(LessonTest, CapacitorChargingAndDischarging) {
#ifndef ESAO3_DIGITAL_OUTPUT_PORT
    GTEST_SKIP() << "the recorder was built without a digital-output port";
#else
    const Outcome outcome = Sim({"--settings", LessonFile("capacitor.lab"), "--digital-output-port",
                                 ESAO3_DIGITAL_OUTPUT_PORT, "--clock", "step=10ms"},
                                {ESAO3_RECORD_PROGRAM, "--analog", "0", "--volts", "--rate", "20",
                                 "--duration", "8s", "--drive-digital", "2 square period 4s"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(Header(outcome.out), "time_s,sb2,ea0_V");
    const std::vector<Words> rows = Rows(outcome.out);
    ASSERT_EQ(rows.size(), 160u);
    constexpr double kTauSeconds = 1;
    bool on = false;
    double volts_at_switch = 0;
    double switched_at = 0;
    const auto volts_at = [&](double seconds) {
        const double target = on ? 1 : 0;
        return target +
               (volts_at_switch - target) * std::exp(-(seconds - switched_at) / kTauSeconds);
    };
    for (std::size_t row = 0; row < rows.size(); ++row) {
        SCOPED_TRACE(row);
        const double written_at = 0.05 * static_cast<double>(row);
        ASSERT_EQ(rows[row].size(), 3u);
        // The row says what it drove: the square's first half on.
        const bool driven_on = rows[row][1] == "1";
        EXPECT_EQ(rows[row][1], row % 80 < 40 ? "1" : "0");
        if (driven_on != on) {
            volts_at_switch = volts_at(written_at);
            switched_at = written_at;
            on = driven_on;
        }
        EXPECT_EQ(rows[row][2], Volts(volts_at(written_at + 0.01)));
    }
    // As the documentation says: 0.859 V at the end of the first charge, 0.122 V at the end of
    // the first discharge.
    EXPECT_EQ(rows[39][2], "0.85900");
    EXPECT_EQ(rows[79][2], "0.12200");
#endif
}

// The seconds of a gate line's time: "201.928ms" or "1.5s".
double GateSeconds(const std::string& text) {
    return text.ends_with("ms") ? std::stod(text) / 1000 : std::stod(text);
}

// The flag's gates polled in edge mode on a row clock of 100 us: each poll, a read of 0x304 for
// inputs 3 and 5, is 100 us later on the card's clock. The recorder switches digital output 2 on
// at the start of its watch and off half a second later, which lets the flag go. Each change shows
// at the first poll at or after the time the settings file gives it from that write, and the
// times give back g.
TEST_F(LessonTest, FlagThroughTwoLightGates) {
#ifndef ESAO3_DIGITAL_OUTPUT_PORT
    GTEST_SKIP() << "the recorder was built without a digital-output port";
#else
    struct Edge {
        double seconds;
        int input;
        int state;
    };
    std::vector<Edge> expected;
    std::istringstream lines(ReadFile(LessonFile("flag.lab")));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string setting, input_word, shape, at_word, at, blocked_word, blocked, release;
        int input = 0;
        words >> setting;
        if (setting != "gate") continue;
        words >> input_word >> input >> shape >> at_word >> at >> blocked_word >> blocked;
        std::getline(words, release);
        ASSERT_EQ(input_word + shape + at_word + blocked_word, "digital-inputonceatblocked")
            << line;
        ASSERT_EQ(release, " after digital-output 2 falls") << line;
        expected.push_back({GateSeconds(at), input, 1});
        expected.push_back({GateSeconds(at) + GateSeconds(blocked), input, 0});
    }
    ASSERT_EQ(expected.size(), 4u);
    std::sort(expected.begin(), expected.end(),
              [](const Edge& a, const Edge& b) { return a.seconds < b.seconds; });

    const Outcome outcome =
        Sim({"--settings", LessonFile("flag.lab"), "--digital-output-port",
             ESAO3_DIGITAL_OUTPUT_PORT, "--clock", "row=100us", "--log", LogPath()},
            {ESAO3_RECORD_PROGRAM, "--edges", "--digital", "3,5", "--events", "4",
             "--drive-digital", "2 square period 1s"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(Header(outcome.out), "time_s,input,state");
    const std::vector<Words> rows = Rows(outcome.out);
    ASSERT_EQ(rows.size(), expected.size());

    char output_writes[32];
    std::snprintf(output_writes, sizeof output_writes, "write 0x%04lX ",
                  std::stoul(ESAO3_DIGITAL_OUTPUT_PORT, nullptr, 16));
    std::vector<std::string> written;
    long long released_at = -1;
    std::vector<long long> seen_at;
    unsigned previous = 0;
    for (const LogLine& line : LogLines(ReadFile(LogPath()))) {
        if (line.event.starts_with(output_writes)) {
            written.push_back(line.event.substr(std::strlen(output_writes)));
            if (written.back() == "0x00") released_at = line.microseconds;
        }
        if (!line.event.starts_with("read 0x0304 ")) continue;
        const unsigned inputs = std::stoul(line.event.substr(12), nullptr, 16);
        if (inputs != previous) seen_at.push_back(line.microseconds);
        previous = inputs;
    }
    // The magnet on at the start, off at 0.5 s, and nothing more before the flag has passed.
    EXPECT_EQ(written, (std::vector<std::string>{"0x10", "0x00"}));
    ASSERT_EQ(seen_at.size(), expected.size());
    std::vector<double> times;
    for (std::size_t index = 0; index < expected.size(); ++index) {
        SCOPED_TRACE(index);
        const Edge& edge = expected[index];
        EXPECT_EQ(rows[index][1], "eb" + std::to_string(edge.input));
        EXPECT_EQ(rows[index][2], std::to_string(edge.state));
        EXPECT_EQ(seen_at[index] - released_at,
                  100 * static_cast<long long>(std::ceil(std::round(edge.seconds * 1e6) / 100)));
        times.push_back(static_cast<double>(seen_at[index]) / 1e6);
    }
    // Over each blocking the 5 cm flag's mean speed is its speed at the blocking's middle.
    constexpr double kFlagMetres = 0.05;
    const double speed_a = kFlagMetres / (times[1] - times[0]);
    const double speed_b = kFlagMetres / (times[3] - times[2]);
    const double g = (speed_b - speed_a) / ((times[2] + times[3]) / 2 - (times[0] + times[1]) / 2);
    EXPECT_NEAR(g, 9.81, 0.2);
#endif
}

// The analog output sweeps 0 to 10 V in 2 s: the diode takes all of it up to about 0.5 V and
// lets no current through, then conducts and stays below 0.8 V while the resistor takes the rest.
TEST_F(LessonTest, DiodeCharacteristic) {
    const Outcome outcome = Sim({"--settings", LessonFile("characteristic.lab")},
                                {ESAO3_RECORD_PROGRAM, "--analog", "1,2", "--volts", "--rate",
                                 "100", "--duration", "2s", "--drive", "ramp 0 10 over 2s"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(Header(outcome.out), "time_s,sa_V,ea1_V,ea2_V");
    const std::vector<Words> rows = Rows(outcome.out);
    ASSERT_EQ(rows.size(), 200u);
    constexpr double kOhms = 100;
    double last_output = -1;
    double last_volts = 0;
    double last_amperes = 0;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        SCOPED_TRACE(row);
        ASSERT_EQ(rows[row].size(), 4u);
        const double output = std::stod(rows[row][1]);
        const double volts = std::stod(rows[row][2]);
        const double amperes = 10 * std::stod(rows[row][3]) / kOhms;
        EXPECT_GT(output, last_output);
        EXPECT_GE(volts, last_volts);
        EXPECT_GE(amperes, last_amperes);
        if (volts < 0.45) {
            EXPECT_LT(amperes, 0.5e-3);
        }
        // Both together make the output's volts as the row wrote them, to the counts' 1 mV
        // (the current's through the divider, 10 mV).
        EXPECT_NEAR(volts + amperes * kOhms, output, 0.011);
        last_output = output;
        last_volts = volts;
        last_amperes = amperes;
    }
    EXPECT_EQ(rows.front()[1], "0.00000");
    EXPECT_EQ(rows.front()[2], "0.00000");
    EXPECT_EQ(rows.back()[1], "9.96000");
    EXPECT_GT(last_volts, 0.78);
    EXPECT_LT(last_volts, 0.80);
    EXPECT_GT(last_amperes, 0.090);
    EXPECT_LT(last_amperes, 0.095);
}

// The file's row clock gives each row a second of the card's time, however fast the rows come:
// 300 rows at 100 a second read the five minutes of the lesson's 1 a second. Under a French
// locale the spreadsheet form has semicolons and decimal commas.
TEST_F(LessonTest, CoolingCurveForASpreadsheet) {
    const Outcome outcome =
        Sim({"--settings", LessonFile("cooling.lab")},
            {"/usr/bin/env", "LC_ALL=fr_FR.UTF-8", ESAO3_RECORD_PROGRAM, "--analog", "0", "--volts",
             "--rate", "100", "--samples", "300", "--spreadsheet"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(Header(outcome.out), "time_s;ea0_V");
    const std::vector<Words> rows = Rows(outcome.out, ';');
    ASSERT_EQ(rows.size(), 300u);
    for (std::size_t row = 0; row < rows.size(); ++row) {
        SCOPED_TRACE(row);
        ASSERT_EQ(rows[row].size(), 2u);
        const std::string& time = rows[row][0];
        EXPECT_EQ(time.find_first_not_of("0123456789,"), std::string::npos) << time;
        EXPECT_EQ(time.find(','), time.size() - 7) << time;
        const double celsius = 20 + (80 - 20) * std::exp(-static_cast<double>(row) / 150);
        std::string volts = Volts(celsius * 0.01);
        volts[volts.find('.')] = ',';
        EXPECT_EQ(rows[row][1], volts);
    }
    EXPECT_EQ(rows.front()[1], "0,80000");
    EXPECT_EQ(rows.back()[1], "0,28200");
}

}  // namespace
}  // namespace sim_test
