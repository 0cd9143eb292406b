/*
 * Turns whatever drives an input into a count: std::visit picks the MillivoltsAt overload for the
 * source held, and Count rounds and limits its result. CountAt changes nothing, while Convert
 * advances the random generator when there is noise. An RcCircuit also depends on its last
 * switching, so OutputsWritten has to see a register change before VoltsAt is asked about the new
 * value.
 */
#include "analog_input.hpp"

#include <cmath>
#include <numbers>

#include "card.hpp"

namespace {

constexpr double kMillivoltsPerVolt = 1000;
constexpr double kMillivoltsPerOutputCode = 40;
constexpr double kVoltsPerOutputCode = kMillivoltsPerOutputCode / kMillivoltsPerVolt;
constexpr double kThermalVolts = 0.02585;  // k × T / q at 300 K
constexpr double kLedRatedAmperes = 0.02;
constexpr double kMersenneTwisterRange = 4294967296.0;  // 2^32

// Results are neither rounded nor limited here, so that noise can still be added to the exact
// value.
struct MillivoltsAt {
    SimTime time;
    CardOutputs outputs;

    double operator()(const ConstantCount& constant) const { return constant.count; }
    double operator()(const AnalogOutputWire& wire) const {
        // Code 25 through a gain of 0.5 gives 25 × 40 × 0.5 = 500 mV.
        return outputs.analog_output_code * kMillivoltsPerOutputCode * wire.gain;
    }
    double operator()(const Signal& signal) const {
        return signal.VoltsAt(time) * kMillivoltsPerVolt;
    }
    double operator()(const RcCircuit& circuit) const {
        return circuit.VoltsAt(time, outputs.digital_outputs) * kMillivoltsPerVolt;
    }
    double operator()(const DiodeCircuit& circuit) const {
        const double output_volts = outputs.analog_output_code * kVoltsPerOutputCode;
        const double diode_volts = circuit.DiodeVolts(output_volts);
        const double volts = circuit.across_resistor ? output_volts - diode_volts : diode_volts;
        return volts * circuit.gain * kMillivoltsPerVolt;
    }
};

std::uint16_t Count(double millivolts) {
    // Tested this way round so that a NaN, from parameters too large to compute with, reads 0.
    if (!(millivolts > 0)) return 0;
    // Comes before the cast, because converting a double that does not fit the integer type is
    // undefined.
    if (millivolts >= kMaxCount) return kMaxCount;
    return static_cast<std::uint16_t>(std::round(millivolts));
}

}  // namespace

double Signal::VoltsAt(SimTime time) const {
    const double seconds = std::chrono::duration<double>(time).count();
    // The part of the current period that has passed, from 0 up to but not including 1: at 2.5 s
    // with a period of 2 s it is 0.5 / 2 = 0.25. A period of 0 would give NaN.
    const double phase = std::fmod(seconds, period) / period;
    double volts = 0;
    switch (waveform) {
        case Waveform::kConstant:
            volts = level;
            break;
        case Waveform::kSine:
            volts = offset + amplitude * std::sin(2 * std::numbers::pi * phase);
            break;
        case Waveform::kSquare:
            volts = phase < 0.5 ? offset + amplitude : offset - amplitude;
            break;
        case Waveform::kRamp:
            volts = offset - amplitude + 2 * amplitude * phase;
            break;
        case Waveform::kCharge:
            // From 0 to 5 V with tau 1 s, this gives 5 - 5 × 0.368 = 3.16 V after 1 s.
            volts = to + (from - to) * std::exp(-seconds / tau);
            break;
    }
    return volts * gain;
}

double RcCircuit::CapacitorVolts(SimTime time, bool supplied) const {
    const double target = supplied ? supply : 0;
    const double seconds = std::chrono::duration<double>(time - switched_at).count();
    return target + (volts_at_switch - target) * std::exp(-seconds / tau);
}

double RcCircuit::VoltsAt(SimTime time, std::uint8_t digital_outputs) const {
    return CapacitorVolts(time, digital_outputs & DigitalOutputBit(digital_output)) * gain;
}

void RcCircuit::OutputsWritten(std::uint8_t before, std::uint8_t after, SimTime time) {
    const std::uint8_t bit = DigitalOutputBit(digital_output);
    if ((before & bit) == (after & bit)) return;
    // Uses the old bit, which held during the time now ending, and must run before switched_at
    // moves: otherwise no time would seem to have passed and the charge gained or lost since the
    // last switching would vanish.
    volts_at_switch = CapacitorVolts(time, before & bit);
    switched_at = time;
}

double DiodeCircuit::DiodeVolts(double output_volts) const {
    // R × I + Vd grows with Vd, from -output_volts at Vd = 0 (the output gives 0 V or more) to
    // R × I >= 0 at Vd = output_volts: the root lies between, where the sign changes. An
    // exponential too large for a double is infinite, which still says "too high".
    double low = 0;
    double high = output_volts;
    for (;;) {
        const double middle = low + (high - low) / 2;
        // The middle meets an end once no double lies between the two, which ends the search. With
        // an output of 0 V this happens in the first round and returns 0.
        if (middle <= low || middle >= high) return middle;
        // expm1 keeps its precision near 0 V, where subtracting 1 from the exponential would lose
        // digits.
        const double current = saturation_current * std::expm1(middle / (ideality * kThermalVolts));
        if (resistance * current + middle > output_volts) {
            high = middle;
        } else {
            low = middle;
        }
    }
}

double LedSaturationCurrent(double forward_volts) {
    // The diode equation solved for Is, so it holds only for a circuit whose ideality is
    // kLedIdeality. For 1.8 V the exponent is 1.8 / 0.0517 = 34.8, and Is about 1.5e-17 A.
    return kLedRatedAmperes / std::expm1(forward_volts / (kLedIdeality * kThermalVolts));
}

std::uint16_t AnalogInput::CountAt(SimTime time, CardOutputs outputs) const {
    return Count(std::visit(MillivoltsAt{time, outputs}, source));
}

std::uint16_t AnalogInput::Convert(SimTime time, CardOutputs outputs) {
    double millivolts = std::visit(MillivoltsAt{time, outputs}, source);
    if (noise) {
        const double draw = 2 * static_cast<double>(noise->random()) / kMersenneTwisterRange - 1;
        // Added before rounding and limiting, so noise smaller than one count can still tip the
        // result to the next count, and noise below 0 mV reads 0.
        millivolts += noise->amplitude * draw * kMillivoltsPerVolt;
    }
    return Count(millivolts);
}
