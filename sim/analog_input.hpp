#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <variant>

#include "clock.hpp"

// What drives an analog input of the card, as wired on a lab bench. The converter reads 1 mV per
// count: count = volts × 1000, rounded to the nearest count (halves up) and held within 0-1023.

// A fixed count, as --analog and the control files give it.
struct ConstantCount {
    std::uint16_t count = 0;
};

// A wire from the analog output, through a voltage divider (or an amplifier) of this gain.
struct AnalogOutputWire {
    double gain = 1;
};

enum class Waveform { kConstant, kSine, kSquare, kRamp, kCharge };

// A signal generator, or a charging capacitor, seen through a divider of `gain`. The time is the
// simulation's, from its start. Sine, square and ramp swing between offset - amplitude and
// offset + amplitude, as a function generator's do: the sine starts at the offset rising, the
// square is high for the first half of each period, the ramp rises over the whole period.
struct Signal {
    Waveform waveform = Waveform::kConstant;
    double level = 0;  // constant
    double offset = 0;
    double amplitude = 0;
    double period = 1;  // seconds
    double from = 0;    // charge: from `from` towards `to`, with the time constant `tau`
    double to = 0;
    double tau = 1;  // seconds
    double gain = 1;

    // The volts at the input.
    double VoltsAt(SimTime time) const;
};

// A capacitor charged through a resistor by a supply that a digital output switches, seen through
// a divider of `gain`: while the output is on, the capacitor charges towards the supply's volts,
// and while it is off, it discharges towards 0, with the time constant R × C. Its volts are
// computed from the last switching alone, so a run takes the same course at any pace of accesses.
struct RcCircuit {
    unsigned digital_output = 0;  // 0-3
    double supply = 0;            // volts
    double tau = 1;               // seconds
    double gain = 1;
    // The capacitor as the output last switched: empty at the start of the simulation.
    SimTime switched_at{0};
    double volts_at_switch = 0;

    // The capacitor's volts, times the gain, with the digital-output register as it is now.
    double VoltsAt(SimTime time, std::uint8_t digital_outputs) const;
    // Takes a write of the digital-output register at `time`; only a change of its output counts.
    void OutputsWritten(std::uint8_t before, std::uint8_t after, SimTime time);

   private:
    double CapacitorVolts(SimTime time, bool supplied) const;
};

// A diode in series with a resistor, across the analog output (0.04 V per code): the current
// I = Is × (e^(Vd / (n × Vt)) - 1) of the Shockley equation, with Vt = 25.85 mV (300 K), flows
// through both, so that the output's volts are R × I + Vd. Vd is found by bisection, to the
// nearest double. The input reads the volts across the diode, or across the resistor, times `gain`.
struct DiodeCircuit {
    double resistance = 1;          // ohms
    double saturation_current = 0;  // amperes: Is
    double ideality = 1;            // n
    bool across_resistor = false;
    double gain = 1;

    // The volts across the diode with `output_volts` across the whole circuit.
    double DiodeVolts(double output_volts) const;
};

// The diode model of an LED whose forward voltage is `forward_volts` at 20 mA, with an ideality
// of 2: the saturation current that gives that voltage.
double LedSaturationCurrent(double forward_volts);
inline constexpr double kLedIdeality = 2;

// Noise added to every conversion, drawn evenly from -amplitude to +amplitude volts: each draw
// takes the next 32-bit number k of the Mersenne Twister (std::mt19937) seeded with the seed, and
// adds amplitude × (2k / 2^32 - 1). The same seed and the same conversions give the same counts.
struct Noise {
    Noise(double amplitude_volts, std::uint32_t seed) : amplitude(amplitude_volts), random(seed) {}

    double amplitude;
    std::mt19937 random;
};

// What the card's outputs are driving now, as the inputs wired to them see it.
struct CardOutputs {
    std::uint8_t analog_output_code = 0;
    std::uint8_t digital_outputs = 0;
};

struct AnalogInput {
    std::variant<ConstantCount, AnalogOutputWire, Signal, RcCircuit, DiodeCircuit> source;
    std::optional<Noise> noise;

    // What the input reads at `time`, leaving out the noise, which is drawn only by conversions.
    std::uint16_t CountAt(SimTime time, CardOutputs outputs) const;
    // A conversion at `time`: the count with the next noise value added.
    std::uint16_t Convert(SimTime time, CardOutputs outputs);
};
