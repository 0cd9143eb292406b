/*
 * Turns the text of the simulator's settings, from a file or one name and value at a time, into a
 * Settings object. A name selects a rule in kSettingRules, whose function cuts the value into
 * words or reads it whole, checks the numbers and their units, and returns an empty string or the
 * translated reason for refusal. Such a function writes to the Settings as its last step, so a
 * refused value leaves them as they were. BenchProblem then looks across settings that depend on
 * each other, which needs all of them applied first.
 */
#include "settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <variant>

#include "messages.hpp"
#include "numbers.hpp"

namespace {

using esao3::Translated;

// Blanks between words; a carriage return too, for a file written on Windows.
constexpr std::string_view kBlanks = " \t\r";
// Also a word of the settings themselves: Words cuts it out and ApplyWire takes it back with Take.
constexpr std::string_view kArrow = "->";
// Where an ordinary word stops: the characters of kBlanks plus "=". An arrow has two characters,
// so the constructor of Words searches for it separately.
constexpr std::string_view kWordEnds = " \t\r=";

// The words of a value: separated by blanks, with "=" and "->" words of their own wherever they
// stand, so that "0=512" reads as "0 = 512".
class Words {
   public:
    // Cuts the whole text at once. Each turn removes at least one character, because the blanks
    // are skipped first and an ordinary word starts with neither "=" nor "->", so the loop ends.
    explicit Words(std::string_view text) {
        for (;;) {
            const auto start = text.find_first_not_of(kBlanks);
            if (start == std::string_view::npos) break;
            text.remove_prefix(start);
            std::size_t length = 0;
            if (text.starts_with(kArrow)) {
                length = kArrow.size();
            } else if (text.starts_with('=')) {
                length = 1;
            } else {
                // The nearer of the two ends wins. A search that finds nothing gives npos, the
                // largest value, so it loses to one that finds something: in "0=512" the "=" is at
                // 1, there is no arrow, and the word is "0".
                length = std::min(text.find_first_of(kWordEnds), text.find(kArrow));
            }
            // With no end found the length is still npos; this brings it down to what is left, as
            // remove_prefix must not go past the end.
            length = std::min(length, text.size());
            words_.push_back(text.substr(0, length));
            text.remove_prefix(length);
        }
    }

    // The next word; an empty one after the last.
    std::string_view Next() { return AtEnd() ? std::string_view() : words_[next_++]; }
    // Moves past the next word if it is `word`.
    bool Take(std::string_view word) {
        // A word that does not match stays in place, so a caller can try one keyword after
        // another, or treat a keyword as optional.
        if (AtEnd() || words_[next_] != word) return false;
        ++next_;
        return true;
    }
    bool AtEnd() const { return next_ == words_.size(); }
    // Why the words left are refused.
    std::string Rest() const {
        // Needs a word to be left, since it reads the next one without a check: call it only after
        // AtEnd() has returned false. It names the first of the words left.
        return Translated(N_("'%s' is not expected there"), {std::string(words_[next_])});
    }

   private:
    // Views into the text given to the constructor, not copies: that text must outlive this object
    // and the words taken from it.
    std::vector<std::string_view> words_;
    std::size_t next_ = 0;
};

// N_ marks the text for translation where it is written; the translation itself happens in
// Translated when the message is built. The same holds for the tables below.
constexpr const char* kAnalogChannelProblem = N_("the analog input is not a number from 0 to 7");

constexpr const char* kVoltsExpected = N_("a number of volts, such as 5, 5V or 500mV");
constexpr const char* kTimeExpected = N_("a time above 0 with its unit (s, ms, us or \u00B5s)");

// A number, in one of the units of `quantity` when it has one (a gain has none).
std::optional<double> ParseValue(std::string_view text, const Quantity* quantity) {
    return quantity ? ParseQuantity(text, *quantity) : ParseReal(text);
}

// Why the value `text` of `meaning` (N_("the supply")) is refused, `expected` being what it must
// be: a value in the unit of another quantity is named as such, since it would otherwise be read
// as something else without a word.
std::string Refusal(const char* meaning, std::string_view text, const Quantity* quantity,
                    const char* expected) {
    // Asked only once a value has been refused. A parameter without a quantity has no unit to
    // confuse, so it goes straight to the general message.
    const Quantity* other = quantity ? OtherQuantityOf(text, *quantity) : nullptr;
    if (other) {
        return Translated(N_("%s is in %s: %s is in %s"),
                          {Translated(meaning), Translated(quantity->name), std::string(text),
                           Translated(other->name)});
    }
    return Translated(N_("%s is not %s"), {Translated(meaning), Translated(expected)});
}

// A repeated parameter is refused instead of letting the last one win, within one line; a later
// line for the same input does replace an earlier one.
std::string GivenTwice(const char* meaning) {
    return Translated(N_("%s is given twice"), {Translated(meaning)});
}

// Uses up one word whether or not it is a channel, so a caller cannot try that word as something
// else afterwards.
std::optional<std::uint32_t> AnalogChannel(Words& words) {
    return ParseNumber(words.Next(), kAnalogChannels - 1);
}

// "0=512" arrives as the words "0", "=" and "512", and makes channel 0 read a constant 512. Only
// the channel's source is replaced, as in the other functions that set it, so noise set by
// ApplyNoise stays whatever the order of the lines.
std::string ApplyAnalog(std::string_view value, Settings& settings) {
    Words words(value);
    const auto channel = AnalogChannel(words);
    if (!channel || !words.Take("=")) return Translated(N_("it needs N=COUNT with N from 0 to 7"));
    const auto count = ParseNumber(words.Next(), kMaxCount);
    if (!count || !words.AtEnd()) return Translated(N_("the count is not a number from 0 to 1023"));
    settings.card.analog_inputs[*channel].source =
        ConstantCount{static_cast<std::uint16_t>(*count)};
    // An empty string means success here and in every other Apply function; ApplySettingsFile
    // relies on it.
    return {};
}

std::string ApplyDigitalInputs(std::string_view value, Settings& settings) {
    // The limit is the largest value of the 16-bit field, so the cast below loses nothing.
    const auto inputs = ParseNumber(value, 0xFFFF);
    if (!inputs) return Translated(N_("not a number from 0 to 0xFFFF"));
    settings.card.digital_input_levels = static_cast<std::uint16_t>(*inputs);
    return {};
}

std::string ApplyDigitalOutputPort(std::string_view value, Settings& settings) {
    const auto port = ParseNumber(value, 0xFFFF);
    // ParseNumber is given only an upper limit, so zero has to be refused here.
    if (!port || *port == 0) return Translated(N_("not a port from 1 to 0xFFFF"));
    // The output port can be placed freely, but not on an address the card already uses for a
    // fixed register. The cast is exact because the range was checked just above.
    if (IsFixedRegister(static_cast<std::uint16_t>(*port))) {
        return Translated(N_("another register of the card is there"));
    }
    settings.card.digital_output_port = static_cast<std::uint16_t>(*port);
    return {};
}

std::string ApplyDigitalOutputs(std::string_view value, Settings& settings) {
    const auto outputs = ParseNumber(value, 0xFF);
    if (!outputs) return Translated(N_("not a number from 0 to 0xFF"));
    settings.card.digital_outputs = static_cast<std::uint8_t>(*outputs);
    return {};
}

// Two unrelated kinds of wire share this setting, told apart by the first word. One replaces the
// source of an analog input, the other the source of a digital input, which ApplyGate sets as
// well: the last line applied to an input wins.
std::string ApplyWire(std::string_view value, Settings& settings) {
    constexpr const char* kForms = N_(
        "it needs 'analog-output -> analog N [gain G]' or 'digital-output K -> digital-input M'");
    Words words(value);
    if (words.Take("analog-output")) {
        if (!words.Take(kArrow) || !words.Take("analog")) return Translated(kForms);
        const auto channel = AnalogChannel(words);
        if (!channel) return Translated(kAnalogChannelProblem);
        // Without "gain" the wire keeps the gain its type starts with.
        AnalogOutputWire wire;
        if (words.Take("gain")) {
            const auto gain = ParseReal(words.Next());
            if (!gain) return Translated(N_("the gain is not a number"));
            wire.gain = *gain;
        }
        // The form is complete at this point, so a word left over is named in the message instead
        // of being ignored.
        if (!words.AtEnd()) return words.Rest();
        settings.card.analog_inputs[*channel].source = wire;
        return {};
    }
    if (words.Take("digital-output")) {
        const auto output = ParseNumber(words.Next(), kDigitalOutputs - 1);
        if (!output) return Translated(N_("the digital output is not a number from 0 to 3"));
        if (!words.Take(kArrow) || !words.Take("digital-input")) return Translated(kForms);
        const auto input = ParseNumber(words.Next(), kDigitalInputs - 1);
        if (!input) return Translated(N_("the digital input is not a number from 0 to 15"));
        if (!words.AtEnd()) return words.Rest();
        settings.card.digital_sources[*input] = DigitalOutputWire{*output};
        return {};
    }
    return Translated(kForms);
}

// One bit for each parameter, so that the parameters given on a line form a set that can be
// compared with the required and allowed sets of a shape.
enum SignalParameterBit : unsigned {
    kAmplitude = 1u << 0,
    kOffset = 1u << 1,
    kPeriod = 1u << 2,
    kFrom = 1u << 3,
    kTo = 1u << 4,
    kTau = 1u << 5,
    kGain = 1u << 6,
};

// Describes one named parameter as data. The pointer to member lets the single loop in ApplySignal
// store any of them without a branch for each name.
struct SignalParameter {
    std::string_view name;
    const char* meaning;  // in a message
    unsigned bit;
    double Signal::*field;
    const Quantity* quantity;  // none for the gain; a time is above 0
};

// Searched by name, so the order of the rows is free, unlike that of kRcParameters and
// kDiodeParameters. A new row needs a bit of its own and a place in the allowed set of the shapes
// that take it.
const std::array<SignalParameter, 7> kSignalParameters{{
    {"amplitude", N_("the amplitude"), kAmplitude, &Signal::amplitude, &kVolts},
    {"offset", N_("the offset"), kOffset, &Signal::offset, &kVolts},
    {"period", N_("the period"), kPeriod, &Signal::period, &kSeconds},
    {"from", N_("the from"), kFrom, &Signal::from, &kVolts},
    {"to", N_("the to"), kTo, &Signal::to, &kVolts},
    {"tau", N_("the tau"), kTau, &Signal::tau, &kSeconds},
    {"gain", N_("the gain"), kGain, &Signal::gain, nullptr},
}};

// Every bit in `required` must be in `allowed` too, or no line could satisfy the shape: a
// parameter that is not allowed is refused before it can count as given.
struct SignalShape {
    std::string_view name;
    Waveform waveform;
    unsigned required;
    unsigned allowed;
    const char* form;  // what follows "analog N"
};

// Shared by sine, square and ramp: amplitude (1) and period (4) give 5 as required, and offset (2)
// and gain (64) bring the allowed set to 71.
constexpr unsigned kPeriodicRequired = kAmplitude | kPeriod;
constexpr unsigned kPeriodicAllowed = kPeriodicRequired | kOffset | kGain;

// The constant requires no named parameter because its level stands directly after the shape,
// where ApplySignal reads it before the loop.
constexpr std::array<SignalShape, 5> kSignalShapes{{
    {"constant", Waveform::kConstant, 0, kGain, "constant VOLTS [gain G]"},
    {"sine", Waveform::kSine, kPeriodicRequired, kPeriodicAllowed,
     "sine amplitude A period P [offset O] [gain G]"},
    {"square", Waveform::kSquare, kPeriodicRequired, kPeriodicAllowed,
     "square amplitude A period P [offset O] [gain G]"},
    {"ramp", Waveform::kRamp, kPeriodicRequired, kPeriodicAllowed,
     "ramp amplitude A period P [offset O] [gain G]"},
    {"charge", Waveform::kCharge, kTo | kTau, kTo | kTau | kFrom | kGain,
     "charge to VOLTS tau T [from VOLTS] [gain G]"},
}};

// For "analog 0 sine amplitude 1V period 20ms offset 2V" the bits given are 1, 4 and 2, thus 7; 7
// & 5 is 5, so nothing required is missing. With the period left out, 1 & 5 is 1 and the line is
// answered with its form.
std::string ApplySignal(std::string_view value, Settings& settings) {
    Words words(value);
    if (!words.Take("analog")) return Translated(N_("it needs 'analog N SHAPE ...'"));
    const auto channel = AnalogChannel(words);
    if (!channel) return Translated(kAnalogChannelProblem);
    const std::string_view shape_name = words.Next();
    const SignalShape* shape = nullptr;
    for (const SignalShape& candidate : kSignalShapes) {
        if (candidate.name == shape_name) shape = &candidate;
    }
    if (!shape) return Translated(N_("the shape is none of constant, sine, square, ramp, charge"));
    const std::string form = Translated(N_("it needs 'analog N %s'"), {shape->form});

    Signal signal;
    signal.waveform = shape->waveform;
    // The level has no name in front of it, so it must be taken before the loop, which would read
    // it as the name of a parameter.
    if (shape->waveform == Waveform::kConstant) {
        const std::string_view text = words.Next();
        const auto level = ParseQuantity(text, kVolts);
        if (!level) return Refusal(N_("the constant"), text, &kVolts, kVoltsExpected);
        signal.level = *level;
    }
    unsigned given = 0;
    while (!words.AtEnd()) {
        const std::string_view name = words.Next();
        const SignalParameter* parameter = nullptr;
        for (const SignalParameter& candidate : kSignalParameters) {
            // A parameter that exists but does not belong to this shape, such as tau for a sine,
            // is treated as unknown instead of being stored without effect.
            if (candidate.name == name && (candidate.bit & shape->allowed)) parameter = &candidate;
        }
        if (!parameter) {
            return Translated(N_("a %s has no parameter '%s'; %s"),
                              {std::string(shape->name), std::string(name), form});
        }
        if (given & parameter->bit) return GivenTwice(parameter->meaning);
        given |= parameter->bit;
        const std::string_view text = words.Next();
        // Compared by address: the table rows point at the one kSeconds object, so the quantity
        // itself tells that a value is a time. Times must be above 0, while amplitudes and other
        // voltages may be negative.
        const bool is_time = parameter->quantity == &kSeconds;
        const auto number = ParseValue(text, parameter->quantity);
        if (!number || (is_time && *number <= 0)) {
            return Refusal(parameter->meaning, text, parameter->quantity,
                           is_time                          ? kTimeExpected
                           : parameter->quantity == &kVolts ? kVoltsExpected
                                                            : N_("a number"));
        }
        signal.*(parameter->field) = *number;
    }
    // Checked after the loop because the parameters may come in any order.
    if ((given & shape->required) != shape->required) return form;
    settings.card.analog_inputs[*channel].source = signal;
    return {};
}

// Like SignalParameter, but without a field to write to: the values are first collected side by
// side, since what a circuit needs depends on which of them are given together.
struct CircuitParameter {
    std::string_view name;
    const char* meaning;       // what the parameter is, in a message
    const Quantity* quantity;  // none for the gain
    const char* expected;      // what its value must be
    bool above_zero;
};

// Must keep the order of the rows in kRcParameters: ReadParameter stores a value at the index of
// its row, and ApplyRc fetches it through these names.
enum RcParameterIndex : std::size_t { kSupply, kResistance, kCapacitance, kTimeConstant, kRcGain };

const std::array<CircuitParameter, 5> kRcParameters{{
    {"supply", N_("the supply"), &kVolts, kVoltsExpected, false},
    {"r", N_("the resistance"), &kOhms,
     N_("a number of ohms above 0, such as 470, 4.7k, 4.7k\u03A9 or 1M"), true},
    {"c", N_("the capacitance"), &kFarads,
     N_("a number of farads above 0, such as 0.001, 100u, 100\u00B5F, 1n or 22p"), true},
    {"tau", N_("the time constant"), &kSeconds, kTimeExpected, true},
    {"gain", N_("the gain"), nullptr, N_("a number"), false},
}};

// Reads the next NAME VALUE pair of `parameters` from `words`, into `given` at the same index.
// `circuit` and `form` name the line's kind and its form in a message.
template <std::size_t kCount>
std::string ReadParameter(Words& words, const std::array<CircuitParameter, kCount>& parameters,
                          std::array<std::optional<double>, kCount>& given, const char* circuit,
                          const char* form) {
    const std::string_view name = words.Next();
    const auto parameter =
        std::find_if(parameters.begin(), parameters.end(),
                     [name](const CircuitParameter& candidate) { return candidate.name == name; });
    if (parameter == parameters.end()) {
        return Translated(N_("%s has no parameter '%s'; %s"),
                          {Translated(circuit), std::string(name), Translated(form)});
    }
    // A reference into the caller's array, so the assignment below is what hands the value back.
    // An element that already holds a value means that the name came earlier on the line.
    std::optional<double>& number = given[parameter - parameters.begin()];
    if (number) return GivenTwice(parameter->meaning);
    const std::string_view text = words.Next();
    number = ParseValue(text, parameter->quantity);
    // A refused number may already be stored in `given` at this point, so the caller must stop at
    // the first problem and not use the array.
    if (!number || (parameter->above_zero && *number <= 0)) {
        return Refusal(parameter->meaning, text, parameter->quantity, parameter->expected);
    }
    return {};
}

// Collects the parameters in any order and then settles which combination was given: tau alone, or
// r and c together. The circuit is stored only when it is complete.
std::string ApplyRc(std::string_view value, Settings& settings) {
    constexpr const char* kForm =
        N_("it needs 'analog N from digital-output K supply V r R c C [gain G]', or tau T instead "
           "of r and c");
    Words words(value);
    if (!words.Take("analog")) return Translated(kForm);
    const auto channel = AnalogChannel(words);
    if (!channel) return Translated(kAnalogChannelProblem);
    if (!words.Take("from") || !words.Take("digital-output")) return Translated(kForm);
    const auto output = ParseNumber(words.Next(), kDigitalOutputs - 1);
    if (!output) return Translated(N_("the digital output is not a number from 0 to 3"));

    std::array<std::optional<double>, kRcParameters.size()> given;
    while (!words.AtEnd()) {
        std::string problem =
            ReadParameter(words, kRcParameters, given, N_("an rc circuit"), kForm);
        if (!problem.empty()) return problem;
    }
    // Even one of r and c beside tau is refused, so no value on the line is dropped silently.
    if (given[kTimeConstant] && (given[kResistance] || given[kCapacitance])) {
        return Translated(N_("the time constant is given both as tau and by r and c"));
    }
    // r without c, or c without r, does not give a time constant, and the line is then answered
    // with its form.
    const bool has_time_constant =
        given[kTimeConstant] || (given[kResistance] && given[kCapacitance]);
    if (!given[kSupply] || !has_time_constant) return Translated(kForm);

    RcCircuit circuit;
    circuit.digital_output = *output;
    circuit.supply = *given[kSupply];
    // Ohms times farads gives seconds: 4.7k and 100u make 4700 * 0.0001 = 0.47 s. Reading through
    // the optionals is valid because has_time_constant was checked above.
    circuit.tau =
        given[kTimeConstant] ? *given[kTimeConstant] : *given[kResistance] * *given[kCapacitance];
    // A product too small for a double would make the first instant 0/0.
    if (!(circuit.tau > 0)) return Translated(N_("r times c is too small a time"));
    circuit.gain = given[kRcGain].value_or(1);
    settings.card.analog_inputs[*channel].source = circuit;
    return {};
}

// Must keep the order of the rows in kDiodeParameters, for the same reason as RcParameterIndex.
enum DiodeParameterIndex : std::size_t {
    kDiodeResistance,
    kSaturationCurrent,
    kIdeality,
    kLedForwardVolts,
    kDiodeGain
};

const std::array<CircuitParameter, 5> kDiodeParameters{{
    {"r", N_("the resistance"), &kOhms,
     N_("a number of ohms above 0, such as 100, 470, 1k or 1k\u03A9"), true},
    {"is", N_("the saturation current"), &kAmperes,
     N_("a number of amperes above 0, such as 1e-14, 2.52nA or 10pA"), true},
    {"n", N_("the ideality"), nullptr, N_("a number above 0, such as 1 or 1.752"), true},
    {"led", N_("the forward voltage"), &kVolts,
     N_("a number of volts above 0, such as 1.8 or 1.8V"), true},
    {"gain", N_("the gain"), nullptr, N_("a number"), false},
}};

// A small signal diode of the 1N4148 kind, when no other is given.
constexpr double kDefaultSaturationCurrent = 2.52e-9;
// Goes with the saturation current above: the two together describe one diode.
constexpr double kDefaultIdeality = 1.752;

// Only r is required. The diode is described by is and n, by the forward voltage of an led, or by
// the defaults, and the words after "analog-output" may come in any order.
std::string ApplyDiode(std::string_view value, Settings& settings) {
    constexpr const char* kForm =
        N_("it needs 'analog N from analog-output r R [is I] [n N] [across diode|resistor] "
           "[gain G]', or led VF instead of is and n");
    Words words(value);
    if (!words.Take("analog")) return Translated(kForm);
    const auto channel = AnalogChannel(words);
    if (!channel) return Translated(kAnalogChannelProblem);
    if (!words.Take("from") || !words.Take("analog-output")) return Translated(kForm);

    std::optional<bool> across_resistor;
    std::array<std::optional<double>, kDiodeParameters.size()> given;
    while (!words.AtEnd()) {
        // The one parameter that is a word.
        if (words.Take("across")) {
            // The optional tells "not given" from "given as the diode", which is false: that is
            // how a second "across diode" is noticed.
            if (across_resistor) return Translated(N_("the side read is given twice"));
            const std::string_view side = words.Next();
            if (side != "diode" && side != "resistor") {
                return Translated(N_("it reads across the diode or the resistor"));
            }
            across_resistor = side == "resistor";
            continue;
        }
        std::string problem =
            ReadParameter(words, kDiodeParameters, given, N_("a diode circuit"), kForm);
        if (!problem.empty()) return problem;
    }
    // An led sets both the current and the ideality, so either of them beside it would be a
    // contradiction.
    if (given[kLedForwardVolts] && (given[kSaturationCurrent] || given[kIdeality])) {
        return Translated(N_("the diode is given both as an led and by is or n"));
    }
    if (!given[kDiodeResistance]) return Translated(kForm);

    DiodeCircuit circuit;
    circuit.resistance = *given[kDiodeResistance];
    if (given[kLedForwardVolts]) {
        // The current is derived for kLedIdeality, so the two must be set together.
        circuit.saturation_current = LedSaturationCurrent(*given[kLedForwardVolts]);
        circuit.ideality = kLedIdeality;
        // A forward voltage so high that its current underflows would make a diode that never
        // conducts.
        if (!(circuit.saturation_current > 0))
            return Translated(N_("the forward voltage is too high"));
    } else {
        // Each default applies on its own: "is 1e-14" alone keeps the ideality of 1.752.
        circuit.saturation_current = given[kSaturationCurrent].value_or(kDefaultSaturationCurrent);
        circuit.ideality = given[kIdeality].value_or(kDefaultIdeality);
    }
    // Without "across" the input reads the voltage across the diode.
    circuit.across_resistor = across_resistor.value_or(false);
    circuit.gain = given[kDiodeGain].value_or(1);
    settings.card.analog_inputs[*channel].source = circuit;
    return {};
}

// A gate's times, in whole microseconds of the card's clock, up to an hour.
enum GateParameterBit : unsigned {
    // Used as a set in the same way as SignalParameterBit.
    kGateAt = 1u << 0,
    kGatePeriod = 1u << 1,
    kGateBlocked = 1u << 2
};

// The fields are SimTime, not double: ApplyGate converts the seconds to microseconds before it
// stores them.
struct GateParameter {
    std::string_view name;
    const char* meaning;  // in a message
    unsigned bit;
    SimTime LightGate::*field;
    const char* expected;
};

constexpr const char* kGateTimeExpected =
    N_("a time from 1us up to 3600s with its unit (s, ms, us or \u00B5s)");

const std::array<GateParameter, 3> kGateParameters{{
    {"at", N_("the start"), kGateAt, &LightGate::at,
     N_("a time from 0 up to 3600s with its unit (s, ms, us or \u00B5s)")},
    {"period", N_("the period"), kGatePeriod, &LightGate::period, kGateTimeExpected},
    {"blocked", N_("the time blocked"), kGateBlocked, &LightGate::blocked, kGateTimeExpected},
}};

// `passes` counts how often the beam is cut in a period. Its 0 also says that the shape has no
// period to check against.
struct GateShape {
    std::string_view name;
    unsigned passes;  // 0: once
    unsigned required;
    unsigned allowed;
    const char* form;  // what follows "digital-input M"
};

// The start is required only for "once"; the repeating shapes may leave it out and then keep the
// value LightGate starts with.
constexpr std::array<GateShape, 3> kGateShapes{{
    {"once", 0, kGateAt | kGateBlocked, kGateAt | kGateBlocked, "once at T blocked D"},
    {"pulse", 1, kGatePeriod | kGateBlocked, kGateAt | kGatePeriod | kGateBlocked,
     "pulse period P blocked D [at T]"},
    {"pendulum", 2, kGatePeriod | kGateBlocked, kGateAt | kGatePeriod | kGateBlocked,
     "pendulum period P blocked D [at T]"},
}};

// Words of the settings themselves, so they are put into the translated messages unchanged.
constexpr const char* kGateRelease = "after digital-output K falls|rises";

// "digital-output K falls|rises", after the word "after".
std::string ReadRelease(Words& words, LightGate& gate) {
    const std::string it_needs = Translated(N_("it needs '%s'"), {kGateRelease});
    if (!words.Take("digital-output")) return it_needs;
    const auto output = ParseNumber(words.Next(), kDigitalOutputs - 1);
    if (!output) return Translated(N_("the digital output is not a number from 0 to 3"));
    const std::string_view switching = words.Next();
    if (switching != "falls" && switching != "rises") return it_needs;
    // The second member is true for a falling output and false for a rising one.
    gate.release = LightGate::Release{*output, switching == "falls"};
    return {};
}

// Works like ApplySignal, with a set of bits for the parameters given, but it stores whole
// microseconds and takes an "after" clause anywhere among the parameters. The gate replaces a wire
// set earlier on the same digital input.
std::string ApplyGate(std::string_view value, Settings& settings) {
    constexpr double kLongestSeconds = 3600;
    Words words(value);
    if (!words.Take("digital-input")) return Translated(N_("it needs 'digital-input M SHAPE ...'"));
    const auto input = ParseNumber(words.Next(), kDigitalInputs - 1);
    if (!input) return Translated(N_("the digital input is not a number from 0 to 15"));
    const std::string_view shape_name = words.Next();
    const GateShape* shape = nullptr;
    for (const GateShape& candidate : kGateShapes) {
        if (candidate.name == shape_name) shape = &candidate;
    }
    if (!shape) return Translated(N_("the shape is none of once, pulse, pendulum"));
    const std::string form =
        Translated(N_("it needs 'digital-input M %s [%s]'"), {shape->form, kGateRelease});

    LightGate gate;
    // A gate that is cut once still has one pass, although its shape says 0; the check of the
    // period below therefore looks at the shape and not at the gate.
    gate.passes = std::max(shape->passes, 1u);
    unsigned given = 0;
    while (!words.AtEnd()) {
        const std::string_view name = words.Next();
        if (name == "after") {
            if (gate.release) return Translated(N_("the release is given twice"));
            std::string problem = ReadRelease(words, gate);
            if (!problem.empty()) return problem;
            continue;
        }
        const GateParameter* parameter = nullptr;
        for (const GateParameter& candidate : kGateParameters) {
            if (candidate.name == name && (candidate.bit & shape->allowed)) parameter = &candidate;
        }
        if (!parameter) {
            return Translated(N_("a %s gate has no parameter '%s'; %s"),
                              {std::string(shape->name), std::string(name), form});
        }
        if (given & parameter->bit) return GivenTwice(parameter->meaning);
        given |= parameter->bit;
        const std::string_view text = words.Next();
        const auto seconds = ParseQuantity(text, kSeconds);
        // The clamp comes before the rounding so that a huge number cannot overflow llround. Its
        // bounds, -1 and 3601 s, lie outside the accepted range, so a clamped value is still
        // refused below; 20ms becomes 0.02 * 1e6 = 20000. A value that could not be read becomes
        // -1, which is refused too.
        const SimTime time =
            seconds ? SimTime(std::llround(std::clamp(*seconds, -1.0, kLongestSeconds + 1) * 1e6))
                    : SimTime(-1);
        const bool may_be_zero = parameter->bit == kGateAt;
        // The lower limit is tested on the rounded time: a blocked time of 0.4us rounds to 0 and
        // is refused, where a test on the seconds would let it through as a gate that never cuts
        // the beam.
        if (!seconds || *seconds > kLongestSeconds || time < SimTime(may_be_zero ? 0 : 1)) {
            return Refusal(parameter->meaning, text, &kSeconds, parameter->expected);
        }
        gate.*(parameter->field) = time;
    }
    if ((given & shape->required) != shape->required) return form;
    // All passes must fit into the period with some time left between them. A pendulum with a
    // period of 2s and 1s blocked gives 2 * 1 >= 2 and is refused, while 0.9s gives 1.8 and is
    // accepted. It comes after the check of the required parameters, so both times are known to be
    // set.
    if (shape->passes != 0 && gate.blocked * gate.passes >= gate.period) {
        return shape->passes == 2
                   ? Translated(N_("a pendulum cuts the beam twice a period: the time blocked "
                                   "must be shorter than half the period"))
                   : Translated(N_("the time blocked must be shorter than the period"));
    }
    settings.card.digital_sources[*input] = gate;
    return {};
}

// The noise is kept beside the channel's source, not in place of it, so it adds to whatever
// another line connects there, in either order. An amplitude of 0 is accepted, a negative one is
// not.
std::string ApplyNoise(std::string_view value, Settings& settings) {
    constexpr const char* kForm = N_("it needs 'analog N AMPLITUDE seed S'");
    Words words(value);
    if (!words.Take("analog")) return Translated(kForm);
    const auto channel = AnalogChannel(words);
    if (!channel) return Translated(kAnalogChannelProblem);
    const std::string_view text = words.Next();
    const auto amplitude = ParseQuantity(text, kVolts);
    if (!amplitude || *amplitude < 0) {
        return Refusal(N_("the amplitude"), text, &kVolts,
                       N_("a number of volts from 0, such as 0.01, 0.01V or 10mV"));
    }
    if (!words.Take("seed")) return Translated(kForm);
    const auto seed = ParseNumber(words.Next(), std::numeric_limits<std::uint32_t>::max());
    if (!seed) return Translated(N_("the seed is not a number from 0 to 4294967295"));
    if (!words.AtEnd()) return words.Rest();
    settings.card.analog_inputs[*channel].noise.emplace(*amplitude, *seed);
    return {};
}

std::string ApplyClock(std::string_view value, Settings& settings) {
    // An hour a step keeps a run of billions of accesses within the clock's range.
    constexpr double kLongestStep = 3600;
    Words words(value);
    if (words.Take("real")) {
        if (!words.AtEnd()) return words.Rest();
        // Back to the defaults, so a later "clock real" undoes an earlier step or row.
        settings.clock = {};
        return {};
    }
    ClockSetting clock;
    if (words.Take("step")) {
        clock.kind = ClockSetting::Kind::kStep;
    } else if (words.Take("row")) {
        clock.kind = ClockSetting::Kind::kRow;
    }
    // A kind still at kReal means that neither "step" nor "row" was found, since "real" has
    // already returned above. This relies on ClockSetting starting as kReal.
    if (clock.kind == ClockSetting::Kind::kReal || !words.Take("=")) {
        return Translated(N_("it needs 'real', 'step=D' or 'row=P'"));
    }
    const bool is_step = clock.kind == ClockSetting::Kind::kStep;
    const std::string_view text = words.Next();
    const auto seconds = ParseQuantity(text, kSeconds);
    // A row of no time would stand still; a step of none makes every access the same instant.
    if (!seconds || *seconds < 0 || (!is_step && *seconds == 0) || *seconds > kLongestStep) {
        return Refusal(is_step ? N_("the step") : N_("the period"), text, &kSeconds,
                       is_step
                           ? N_("a time from 0 to 3600s with its unit (s, ms, us or \u00B5s)")
                           : N_("a time above 0 up to 3600s with its unit (s, ms, us or \u00B5s)"));
    }
    if (!words.AtEnd()) return words.Rest();
    // Rounded to whole microseconds: 10us is 0.00001 * 1e6 = 10. The range check above keeps the
    // product far below the limit of llround.
    clock.interval = SimTime(std::llround(*seconds * 1e6));
    settings.clock = clock;
    return {};
}

// The value is taken whole and not cut into words, so a file name may contain blanks or "=".
std::string ApplyLog(std::string_view value, Settings& settings) {
    if (value.empty()) return Translated(N_("no file name"));
    settings.log_path = value;
    return {};
}

std::string ApplyFault(std::string_view value, Settings& settings) {
    const ParsedFault parsed = ParseFault(value);
    if (!parsed.fault) return parsed.problem;
    // Faults add up, one for each line, whereas the other settings replace what was there.
    settings.faults.push_back(*parsed.fault);
    return {};
}

// All the functions share one signature, so a new setting needs only its function and a row in
// kSettingRules.
struct SettingRule {
    const char* name;
    std::string (*apply)(std::string_view value, Settings& settings);
};

constexpr std::array<SettingRule, 13> kSettingRules{{
    {"analog", ApplyAnalog},
    {"digital-inputs", ApplyDigitalInputs},
    {"digital-output-port", ApplyDigitalOutputPort},
    {"digital-outputs", ApplyDigitalOutputs},
    {"wire", ApplyWire},
    {"signal", ApplySignal},
    {"rc", ApplyRc},
    {"diode", ApplyDiode},
    {"gate", ApplyGate},
    {"noise", ApplyNoise},
    {"clock", ApplyClock},
    {"log", ApplyLog},
    {"fault", ApplyFault},
}};

// Built from the rules at compile time, so the list of names cannot differ from what FindRule
// accepts. It has static storage, which keeps the span returned by SettingNames valid for the
// whole run.
constexpr auto kSettingNames = [] {
    std::array<const char*, kSettingRules.size()> names{};
    for (std::size_t index = 0; index < names.size(); ++index) {
        names[index] = kSettingRules[index].name;
    }
    return names;
}();

// Null for an unknown name; the match is exact, including case.
const SettingRule* FindRule(std::string_view name) {
    for (const SettingRule& rule : kSettingRules) {
        if (std::string_view(rule.name) == name) return &rule;
    }
    return nullptr;
}

// A line holding only a carriage return comes out empty, so a blank line of a Windows file is
// skipped. Once a first character is found, the search from the end finds one too, so the length
// is always valid.
std::string_view Trimmed(std::string_view text) {
    const auto start = text.find_first_not_of(kBlanks);
    if (start == std::string_view::npos) return {};
    return text.substr(start, text.find_last_not_of(kBlanks) - start + 1);
}

// A comment starts with '#' at the start of a line or after a blank, as in a shell: a fault's
// "read#2:EIO" keeps its '#'.
std::string_view WithoutComment(std::string_view line) {
    for (std::size_t index = 0; index < line.size(); ++index) {
        // The test for index 0 must come first, as it keeps line[index - 1] from reading before
        // the line.
        if (line[index] == '#' && (index == 0 || kBlanks.find(line[index - 1]) != kBlanks.npos)) {
            return line.substr(0, index);
        }
    }
    return line;
}

// Sets errno when it fails.
bool ReadWholeFile(const std::string& path, std::string& contents) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    char buffer[4096];
    ssize_t length = 0;
    while ((length = read(file, buffer, sizeof buffer)) != 0) {
        // A signal that arrives before any data makes read fail with EINTR; nothing was lost, so
        // it is simply tried again.
        if (length < 0 && errno == EINTR) continue;
        if (length < 0) break;
        contents.append(buffer, static_cast<std::size_t>(length));
    }
    // close may change errno, and the caller prints the reason from it, so the error of read is
    // kept across the call.
    const int error = errno;
    close(file);
    errno = error;
    // 0 means that the end of the file was reached; a failed read leaves the loop with a negative
    // length, and `contents` may then hold a part of the file.
    return length == 0;
}

}  // namespace

std::span<const char* const> SettingNames() { return kSettingNames; }

std::string ApplySetting(std::string_view name, std::string_view value, Settings& settings) {
    // The name must be one of SettingNames(): the rule is used without a check for null.
    // ApplySettingsFile, which reads names from a file, calls FindRule itself for that reason.
    return FindRule(name)->apply(value, settings);
}

// Call it once all settings are applied: the port may come on a later line than the circuit or
// gate that needs it, so the Apply functions cannot check this themselves. It reports the first
// problem only, analog inputs before digital ones.
std::string BenchProblem(const Settings& settings) {
    if (settings.card.digital_output_port) return {};
    for (unsigned channel = 0; channel < kAnalogChannels; ++channel) {
        // get_if gives null when the channel's source is of another kind.
        const auto* circuit = std::get_if<RcCircuit>(&settings.card.analog_inputs[channel].source);
        if (circuit) {
            return Translated(N_("the rc circuit on analog input %s is switched by digital output "
                                 "%s, which no program reaches without a digital-output-port: "
                                 "give the port the programs were built with"),
                              {std::to_string(channel), std::to_string(circuit->digital_output)});
        }
    }
    for (unsigned input = 0; input < kDigitalInputs; ++input) {
        const auto* gate = std::get_if<LightGate>(&settings.card.digital_sources[input]);
        // A gate without a release depends on no digital output, so it works without the port.
        if (gate && gate->release) {
            return Translated(N_("the gate on digital input %s is released by digital output %s, "
                                 "which no program reaches without a digital-output-port: give "
                                 "the port the programs were built with"),
                              {std::to_string(input), std::to_string(gate->release->output)});
        }
    }
    return {};
}

// Goes on after a bad line, so that one run reports all of them. The good lines are applied even
// when it returns false, so the caller should not use the settings then.
bool ApplySettingsFile(const std::string& path, Settings& settings) {
    std::string text;
    if (!ReadWholeFile(path, text)) {
        std::fprintf(
            stderr, "esao3-sim: %s\n",
            Translated(N_("cannot read the settings file %s: %s"), {path, std::strerror(errno)})
                .c_str());
        return false;
    }
    bool valid = true;
    unsigned line_number = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        // The comment is cut off before trimming, so the blanks in front of the "#" go as well. On
        // a last line without a newline `end` is npos, and substr then takes all that is left.
        const std::string_view line = Trimmed(WithoutComment(rest.substr(0, end)));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        // Counted before empty lines are skipped, so that the number in a message matches the line
        // in an editor.
        ++line_number;
        if (line.empty()) continue;

        const auto name_end = line.find_first_of(kBlanks);
        const std::string_view name = line.substr(0, name_end);
        // A setting without a value gets an empty one, and its own function decides whether to
        // refuse it.
        const std::string_view value = name_end == std::string_view::npos
                                           ? std::string_view()
                                           : Trimmed(line.substr(name_end));
        const SettingRule* rule = FindRule(name);
        // An unknown name leaves the problem empty as well, so the tests below look at `rule`
        // first to tell it from success.
        const std::string problem = rule ? rule->apply(value, settings) : std::string();
        const std::string where = path + ":" + std::to_string(line_number);
        if (!rule) {
            std::fprintf(stderr, "esao3-sim: %s: %s\n", where.c_str(),
                         Translated(N_("unknown setting '%s'"), {std::string(name)}).c_str());
        } else if (!problem.empty()) {
            std::fprintf(stderr, "esao3-sim: %s: %s\n", where.c_str(),
                         Translated(N_("invalid %s '%s': %s"),
                                    {std::string(name), std::string(value), problem})
                             .c_str());
        }
        // Once false it stays false, whatever the later lines hold.
        valid = valid && rule && problem.empty();
    }
    return valid;
}
