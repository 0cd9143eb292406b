/*
 * Turns the command line into an Options, or throws a CommandLineError that names the option at
 * fault. ParseOptions first goes through the arguments in order, checking each name and value by
 * itself and noting the names in a set. Once all are read, it checks what depends on several
 * options: the mode, the channels, the pace and the trigger. The small parsers above it convert
 * one value each and refuse it through Refuse, so a value they return is already within its range.
 */
#include "options.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "channel_list.hpp"
#include "command_line_error.hpp"
#include "register_map.hpp"

namespace recorder {
namespace {

// The subject reads like "--rate 'abc'", and why stays untranslated until the message is written.
// As it never returns, callers can use the parsed value right after the test that leads here.
[[noreturn]] void Refuse(const std::string& option, const std::string& value, const char* why,
                         std::vector<std::string> arguments = {}) {
    throw CommandLineError{option + " '" + value + "'", why, std::move(arguments)};
}

// ParseDuration is called with its default, which refuses a bare number: "10" fails here and
// "10ms" passes. Zero is tested after rounding to the nanosecond, so "0.0001us", a tenth of a
// nanosecond, counts as zero.
Nanoseconds Duration(const std::string& option, const std::string& value, bool may_be_zero) {
    const std::optional<Nanoseconds> time = ParseDuration(value);
    if (!time || (*time == 0 && !may_be_zero))
        Refuse(option, value, may_be_zero ? N_("a time is a number with min, s, ms or us (10ms)")
                                          : N_("a time is a number above 0 with min, s, ms or us (10ms)"));
    return *time;
}

// A time that ends a recording or its wait: a bare number is seconds.
Nanoseconds EndTime(const std::string& option, const std::string& value) {
    const std::optional<Nanoseconds> time = ParseDuration(value, BareNumber::Seconds);
    if (!time || *time == 0)
        Refuse(option, value,
               N_("a time is a number of seconds above 0, or one with min, s, ms or us (10, 5min, 500ms)"));
    return *time;
}

long long Count(const std::string& option, const std::string& value, long long least) {
    long long count = 0;
    // from_chars takes no leading space or plus sign and reports overflow as an error. It stops at
    // the first character it cannot use, so the test that end reached the end of the value is what
    // refuses "10x".
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
    if (value.empty() || error != std::errc() || end != value.data() + value.size() || count < least)
        Refuse(option, value, N_("it must be a whole number from %s"), {std::to_string(least)});
    return count;
}

// Gives the time between rows in whole nanoseconds: a rate of 100 becomes 10000000, and a rate of
// 3 becomes 333333333, rounded.
Nanoseconds PeriodOfRate(const std::string& value) {
    const std::optional<double> rate = ParseDecimal(value);
    if (!rate || *rate <= 0) Refuse("--rate", value, N_("a rate is a number of samples per second above 0 (100, 0.5)"));
    const double period = std::round(NanosecondsPerSecond / *rate);
    // A rate of 3e9 gives a third of a nanosecond, which rounds to 0. A zero period must not get
    // out, as ParseOptions reads it as no pace given.
    if (period < 1) Refuse("--rate", value, N_("the rate is beyond a sample per nanosecond"));
    // Tested while still a double, since converting one beyond the 64-bit range is undefined.
    if (period > 1e18) Refuse("--rate", value, N_("the rate is too low"));
    return static_cast<Nanoseconds>(period);
}

// Returns the whole file, unparsed; an empty file gives an empty string, which is left to
// ParseDriveTable to judge.
std::string ReadDriveTableFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw CommandLineError{"--drive-table '" + path + "'", N_("cannot be read")};
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// Options of one mode that the other cannot follow.
struct ModeOption {
    const char* name;
    // True for an option that needs --edges, false for one that --edges excludes.
    bool edge_mode;
};
// An option that works in both modes, such as --duration or --drive-digital, has no entry here,
// and CheckModes lets it through.
constexpr ModeOption ModeOptions[] = {
    {"--rate", false},      {"--period", false},     {"--trigger-timeout", false},
    {"--samples", false},   {"--trigger", false},    {"--pretrigger", false},
    {"--drive", false},     {"--drive-table", false}, {"--volts", false},
    {"--analog", false},
    {"--edge", true},       {"--debounce", true},    {"--events", true},
    {"--status-lines", false},
    {"--quiet", true},      {"--wall-clock", true},
};

// A name must be in this list or the next to be known at all. A new option needs its entry here, a
// branch in ParseOptions, a line in UsageText and, if it belongs to one mode, an entry in
// ModeOptions.
constexpr const char* FlagOptions[] = {"--help",  "--volts",      "--spreadsheet",
                                       "--edges", "--wall-clock", "--decimal-comma",
                                       "--status-lines", "--stop-with-parent"};
constexpr const char* ValueOptions[] = {
    "--analog",  "--digital",     "--rate",          "--period",   "--duration", "--samples",
    "--trigger", "--pretrigger",  "--trigger-timeout", "--edge",   "--debounce", "--events",
    "--quiet",   "--drive",       "--drive-table",   "--drive-digital", "--leave"};

// The name is a std::string, so comparing it with the list's const char* compares the text, not
// the pointers.
bool IsOneOf(const std::string& name, const auto& list) {
    return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

// Runs on the names alone, after the loop, because --edges may come after the options it excludes.
// With several misplaced options, the first in the table's order is reported, not the first typed.
void CheckModes(const std::set<std::string>& given, bool edges) {
    for (const ModeOption& option : ModeOptions) {
        if (option.edge_mode == edges || !given.contains(option.name)) continue;
        throw CommandLineError{option.name, edges ? N_("not with --edges") : N_("only with --edges")};
    }
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& arguments) {
    Options options;
    // Names as given, without their values. It tells an option that was typed from one left at its
    // default, which the Options fields alone cannot always do.
    std::set<std::string> given;
    // Kept aside until all channels are known, as --trigger may come before --analog or --digital.
    std::optional<Trigger> trigger;
    std::set<int> driven_outputs;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        std::string name = arguments[at];
        std::optional<std::string> value;
        // Splits "--rate=100" at the first equals sign, so a value may hold others. An argument
        // without the two dashes is left whole and refused below.
        if (const std::size_t equals = name.find('='); name.starts_with("--") && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        const bool takes_value = IsOneOf(name, ValueOptions);
        if (!takes_value && !IsOneOf(name, FlagOptions)) {
            if (!name.starts_with("-")) throw CommandLineError{"'" + name + "'", N_("no argument is expected, only options")};
            throw CommandLineError{name, N_("unknown option")};
        }
        // Even "--volts=" is refused: an empty value is still a value here.
        if (!takes_value && value) throw CommandLineError{name, N_("takes no value")};
        if (takes_value && !value) {
            // The next argument is taken as the value whatever it looks like: in "--rate --volts",
            // "--volts" becomes the rate and is then refused as a number. The increment also makes
            // the loop skip it.
            if (++at == arguments.size()) throw CommandLineError{name, N_("needs a value")};
            value = arguments[at];
        }
        // --drive-digital may be repeated, once per output; a second one for the same output is
        // caught further down.
        if (given.contains(name) && name != "--drive-digital") throw CommandLineError{name, N_("given twice")};
        given.insert(name);

        if (name == "--help") options.help = true;
        else if (name == "--volts") options.volts = true;
        else if (name == "--spreadsheet") options.spreadsheet = true;
        else if (name == "--decimal-comma") options.decimal_comma = true;
        else if (name == "--edges") options.edges = true;
        else if (name == "--status-lines") options.status_lines = true;
        else if (name == "--stop-with-parent") options.stop_with_parent = true;
        else if (name == "--wall-clock") options.wall_clock = true;
        else if (name == "--analog" || name == "--digital") {
            // Both lists share this branch and differ in the highest input, 7 or 15, and in the
            // field they fill.
            const bool analog = name == "--analog";
            const std::optional<std::vector<int>> channels = ParseChannelList(*value, analog ? 7 : 15);
            if (!channels)
                Refuse(name, *value, analog ? N_("a list of inputs from 0 to 7, like 0,3 or 1,4-6")
                                            : N_("a list of inputs from 0 to 15, like 0,3 or 1,4-6"));
            (analog ? options.channels.analog : options.channels.digital) = *channels;
        } else if (name == "--rate" || name == "--period") {
            // Whichever of the two comes second finds the other in the set, so the order typed
            // does not matter.
            if (given.contains(name == "--rate" ? "--period" : "--rate"))
                throw CommandLineError{"", N_("--rate and --period: give only one")};
            options.period = name == "--rate" ? PeriodOfRate(*value) : Duration(name, *value, false);
            // The pace as typed, kept beside the nanoseconds it was converted to.
            options.period_option = name + " " + *value;
        } else if (name == "--duration") options.duration = EndTime(name, *value);
        else if (name == "--samples") options.samples = Count(name, *value, 1);
        else if (name == "--trigger") trigger = ParseTrigger(*value);
        else if (name == "--pretrigger") options.pretrigger = Count(name, *value, 0);
        else if (name == "--trigger-timeout") options.trigger_timeout = EndTime(name, *value);
        else if (name == "--edge") {
            if (*value == "rising") options.edge_filter = EdgeFilter::Rising;
            else if (*value == "falling") options.edge_filter = EdgeFilter::Falling;
            else if (*value == "both") options.edge_filter = EdgeFilter::Both;
            else Refuse(name, *value, N_("it must be rising, falling or both"));
        } else if (name == "--debounce") options.debounce = Duration(name, *value, true);
        else if (name == "--events") options.events = Count(name, *value, 1);
        else if (name == "--quiet") options.quiet = EndTime(name, *value);
        else if (name == "--drive" || name == "--drive-table") {
            // Both options fill the same field, so without this test the later one would silently
            // replace the earlier.
            if (given.contains(name == "--drive" ? "--drive-table" : "--drive"))
                throw CommandLineError{"", N_("--drive and --drive-table: give only one")};
            options.drive = name == "--drive" ? ParseAnalogDrive(*value)
                                              : ParseDriveTable(ReadDriveTableFile(*value), *value);
        } else if (name == "--drive-digital") {
            // Tested before the value is parsed, so a build without the register gives this reason
            // even for a malformed wave.
            if (!esao3::DigitalOutputPort)
                throw CommandLineError{name, N_("this build has no digital-output register (DIGITAL_OUTPUT_PORT)")};
            const DigitalDrive drive = ParseDigitalDrive(*value);
            // insert reports false when the output is already in the set. Each output thus has one
            // drive at most, which also leaves no ties for the sort after the loop.
            if (!driven_outputs.insert(drive.output).second)
                Refuse(name, *value, N_("that output is already driven"));
            options.digital_drives.push_back(drive);
        } else if (name == "--leave") {
            if (*value == "keep") options.leave = LeaveOutputs::Keep;
            else if (*value == "off") options.leave = LeaveOutputs::Off;
            else Refuse(name, *value, N_("it must be keep or off"));
        }
    }
    // Help skips the checks across options, so --help alone is enough. An unknown option or a bad
    // value anywhere on the line has already thrown by now.
    if (options.help) return options;
    // Their columns, like the inputs', in increasing number.
    std::sort(options.digital_drives.begin(), options.digital_drives.end(),
              [](const DigitalDrive& a, const DigitalDrive& b) { return a.output < b.output; });

    // Comes before the checks of either mode, so an option of the other mode is named first,
    // rather than a missing channel or pace.
    CheckModes(given, options.edges);
    if (options.edges) {
        if (options.channels.digital.empty()) throw CommandLineError{"--edges", N_("needs --digital inputs to watch")};
        // Edge mode needs no more: the checks below concern the sampled mode's pace, rows and
        // trigger.
        return options;
    }
    if (options.channels.analog.empty() && options.channels.digital.empty())
        throw CommandLineError{"", N_("give the channels to record: --analog LIST, --digital LIST or both")};
    // Zero can only mean that neither option was given, since both parsers refuse it.
    if (options.period == 0) throw CommandLineError{"", N_("give the pace of the samples: --rate HZ or --period T")};
    // Looks at the name, not the number: "--pretrigger 0" equals the default but is still refused
    // without a trigger.
    if (given.contains("--pretrigger") && !trigger) throw CommandLineError{"--pretrigger", N_("only with --trigger")};
    if (options.trigger_timeout && !trigger) throw CommandLineError{"--trigger-timeout", N_("only with --trigger")};
    if (options.status_lines && !trigger) throw CommandLineError{"--status-lines", N_("only with --trigger")};
    // At least one row must remain for the trigger onwards: with --samples 10, a pretrigger of 9
    // passes and 10 is refused.
    if (options.samples && options.pretrigger >= *options.samples)
        throw CommandLineError{"--pretrigger", N_("the rows kept from before the trigger must be fewer than --samples")};
    if (trigger) {
        // The channel set is complete at this point, and the trigger enters the options only after
        // it has been placed.
        PlaceTrigger(*trigger, options.channels);
        options.trigger = trigger;
    }
    return options;
}

// The ranges, defaults and units in this text are written by hand, not taken from the parsers, so
// a change to either has to be carried over to the other.
std::string UsageText() {
    return esao3::Translated(N_(R"(Usage: esao3-record [OPTION...]
Records the inputs of an ESAO3 card as CSV on standard output.

Channels (at least one of --analog/--digital):
  --analog LIST       analog inputs 0-7, LIST like 0,3 or 0-7 or 1,4-6
  --digital LIST      digital inputs 0-15, same form
  --volts             analog values in volts (columns eaN_V)
Sampled mode (exactly one of --rate/--period):
  --rate HZ           rows per second (100, 0.5)
  --period T          time between rows (10ms, 1s, 250us)
  --duration T        stop after T from the first row or the trigger
  --samples N         stop after N rows
  --trigger WHEN      start at eaN:rising:LEVEL, eaN:falling:LEVEL (counts, or volts
                      with V: 0.5V), ebN:change, ebN:rising or ebN:falling
  --pretrigger N      rows kept from before the trigger (default 0)
  --trigger-timeout T  end with status 3 when the trigger has not fired in T
                      (default: wait until stopped)
  --status-lines      while the trigger waits, its waiting line as a line of its
                      own on standard error, 4 a second, even for a pipe
  --drive WAVE        analog output, 0 to 10.2 V: "constant V", "step V0 V1 at T",
                      "ramp V0 V1 over T", "square low V0 high V1 period T",
                      "sine amplitude A offset O period T"
  --drive-table FILE  analog output from a CSV "time_s,volts"
  --drive-digital WAVE  digital output: "N square period T" or "N step at T"
  --leave keep|off    the driven outputs at the end (default keep)
  A row has what it drove after time_s: sa_V, the volts of the code written,
  then sbN, each digital output's state; then the inputs.
Edge mode:
  --edges             one row time_s,input,state per change of the --digital inputs
  --edge rising|falling|both   which changes (default both)
  --debounce T        ignore an input's changes for T after a printed one
  --events N          stop after N rows
  --quiet T           stop when no change has been printed for T since the last one
  --duration T        stop after T
  --wall-clock        time_utc (ISO 8601 UTC) instead of time_s
  --drive-digital WAVE, --leave keep|off  as above, from the start of the watch
                      (an electromagnet that lets go of a flag); the rows show
                      the inputs alone
Format:
  --spreadsheet       ";" between fields and the locale's decimal separator
  --decimal-comma     ";" between fields and the decimal comma, whatever the locale
Other:
  --stop-with-parent  stop when the process that started it ends, however it ends
  --help              this text
A time T is a number with min, s, ms or us (10ms, 5min); for --duration,
--trigger-timeout and --quiet a bare number is seconds (10).
A number takes a decimal point or a decimal comma (0.5 or 0,5).
A wave or a trigger takes its French words too (échelon 0 5 à 1s, ea0:montant:0,5V).
Without --duration, --samples, --events or --quiet: until stopped. SIGINT,
SIGTERM, SIGHUP and a closed standard output stop the recording: the outputs
are left as --leave says.
Exit status: 0 done or stopped, 1 port device or output failure, 2 wrong
command line or the card in use by another recording, 3 the trigger did not
fire before its wait ended.
)"));
}

}  // namespace recorder
