/*
 * Turns the command line into settings and the command to run, or prints the help or what is
 * wrong. getopt_long first collects the options without applying them; then the settings files are
 * applied, then the options in the order given, and last the settings are checked together. The
 * outcome starts as invalid, so a return on an error needs to set nothing, and the run outcome is
 * set once every check has passed. The scan position lives in getopt's global optind, so parsing
 * is meant for one call a process.
 */
#include "options.hpp"

#include <getopt.h>

#include <cstdio>
#include <string_view>
#include <utility>

#include "messages.hpp"

namespace {

// The help as it prints, a line each.
// clang-format off
constexpr const char* kUsage = N_(
    "Usage: esao3-sim run [OPTIONS] [--] COMMAND [ARG...]\n"
    "Runs COMMAND with a simulated ESAO3 card as /dev/port; 'run' may be left out.\n"
    "\n"
    "  --analog N=COUNT            analog input N (0-7) reads COUNT (0-1023); default 0\n"
    "  --wire 'analog-output -> analog N [gain G]'\n"
    "                              analog input N reads the analog output (0.04 V per\n"
    "                              code) times G (default 1)\n"
    "  --wire 'digital-output K -> digital-input M'\n"
    "                              digital input M (0-15) reads digital output K (0-3)\n"
    "  --signal 'analog N SHAPE PARAMETERS'\n"
    "                              a source of volts on analog input N, one of:\n"
    "                                constant VOLTS\n"
    "                                sine|square|ramp amplitude A period P [offset O]\n"
    "                                charge to VOLTS tau T [from VOLTS]\n"
    "                              each with [gain G] (default 1); volts such as 0.5,\n"
    "                              0.5V or 500mV; times such as 2s, 500ms, 100us, 100\u00B5s\n"
    "  --rc 'analog N from digital-output K supply V r R c C [gain G]'\n"
    "                              analog input N reads, times G (default 1), a capacitor\n"
    "                              C charged through R by a supply of V volts while\n"
    "                              digital output K is on, discharged while it is off\n"
    "                              (needs --digital-output-port);\n"
    "                              'tau T' may stand for 'r R c C'; R such as 10k or\n"
    "                              10k\u03A9, C such as 100u, 100\u00B5 or 100\u00B5F\n"
    "  --diode 'analog N from analog-output r R [is I] [n N] [across diode|resistor]\n"
    "          [gain G]'\n"
    "                              analog input N reads, times G (default 1), the volts\n"
    "                              across a diode (Shockley: saturation current I, ideality\n"
    "                              N; a 1N4148 by default) or across R in series with it,\n"
    "                              driven by the analog output; 'led VF' (the volts at\n"
    "                              20 mA) may stand for 'is I n N'\n"
    "  --gate 'digital-input M once at T blocked D'\n"
    "  --gate 'digital-input M pulse|pendulum period P blocked D [at T]'\n"
    "                              digital input M reads 1 while a light gate is blocked:\n"
    "                              from T for D; or from T (default 0) every P, or twice\n"
    "                              every P for a pendulum; 'after digital-output K falls'\n"
    "                              (or 'rises') counts them from output K switching off\n"
    "                              (or on), the beam free until then\n"
    "  --noise 'analog N AMPLITUDE seed S'\n"
    "                              add to each conversion of input N a value drawn\n"
    "                              evenly from -AMPLITUDE to AMPLITUDE volts\n"
    "  --clock real|step=D|row=P   the time of the log and the signals: the real time\n"
    "                              (default); D more at each access (step=1ms), when a\n"
    "                              recording's period must be D times the accesses of\n"
    "                              one of its rows; or P more at each row, a row starting\n"
    "                              where the run's first read or write comes again\n"
    "                              (row=20ms for esao3-record --rate 50)\n"
    "  --settings FILE             read settings from FILE: a line 'NAME VALUE' each, for\n"
    "                              the options here but --settings and --help; '#' starts\n"
    "                              a comment; the other options are taken after the files\n"
    "  --digital-inputs VALUE      digital inputs 0-15 as a 16-bit value, bit k = input k;\n"
    "                              default 0; a wired input reads its output instead\n"
    "  --digital-output-port PORT  port (1-0xFFFF) of the digital-output register;\n"
    "                              default none\n"
    "  --digital-outputs BYTE      first value of the digital-output register; default 0\n"
    "  --log FILE                  write the access log to FILE too, a line per access\n"
    "  --fault OP[@PORT][#N]:RESULT\n"
    "                              make the accesses OP (open, read, write, close), at PORT,\n"
    "                              or only the N-th of them, fail with the error RESULT (a\n"
    "                              number or a name such as EIO), or move no byte (none)\n"
    "  --help                      show this text\n"
    "\n"
    "An analog input reads 1 mV per count: count = volts x 1000, rounded, within 0-1023.\n"
    "A value in the unit of another quantity (supply 5s) is refused.\n"
    "The last setting of an input replaces the earlier ones. Numbers are decimal, or\n"
    "hexadecimal after 0x. While COMMAND runs, $ESAO3_SIM is the directory of the card's\n"
    "control files.\n"
    "\n"
    "Exit status: that of COMMAND, 128+N if a signal N ended it; 2 for invalid options;\n"
    "125 if the simulation cannot be set up; 126 if COMMAND cannot be run, 127 if it is\n"
    "not found.\n");
// clang-format on

constexpr std::string_view kRunWord = "run";

// getopt_long's ids: a setting's is kFirstSettingId plus its index in SettingNames().
enum OptionId {
    // Starts far above any character code, so that no id here can be taken for the '?' that
    // getopt_long returns on an error.
    kSettingsFileId = 1000,
    kHelpId,
    // Stays last: the settings' ids run on upwards from here, and an id added after it would equal
    // that of the second setting.
    kFirstSettingId,
};

// The table keeps the name pointers, not copies of the text, so the names must outlive the local
// list they are read from.
std::vector<option> LongOptions() {
    std::vector<option> options;
    const auto names = SettingNames();
    for (std::size_t index = 0; index < names.size(); ++index) {
        // With a null flag, getopt_long returns the last field as the option's id rather than
        // storing it somewhere.
        options.push_back(
            {names[index], required_argument, nullptr, kFirstSettingId + static_cast<int>(index)});
    }
    options.push_back({"settings", required_argument, nullptr, kSettingsFileId});
    options.push_back({"help", no_argument, nullptr, kHelpId});
    // getopt_long finds the end of the table by this all-zero entry, as it is given no length.
    options.push_back({nullptr, 0, nullptr, 0});
    return options;
}

void TryHelp() {
    std::fprintf(stderr, "%s\n", esao3::Translated(N_("Try 'esao3-sim --help'.")).c_str());
}

// The problem is passed as an argument and not as the format, because it may quote what the user
// typed, percent signs included.
void TellWhatIsWrong(const std::string& problem) {
    std::fprintf(stderr, "esao3-sim: %s\n", problem.c_str());
}

}  // namespace

ParsedOptions ParseOptions(int argc, char** argv) {
    ParsedOptions parsed;
    Settings& settings = parsed.options.settings;
    // Skips the word as the first argument alone: in 'run run' the second is the command, and '--
    // run' runs a command of that name.
    if (argc > 1 && argv[1] == kRunWord) optind = 2;

    const std::vector<option> long_options = LongOptions();
    std::vector<std::string> settings_files;
    // Views suffice, as optarg points into argv. Repeated options are all kept, in order, so a
    // later one is applied after an earlier one.
    std::vector<std::pair<std::string_view, std::string_view>> options_given;  // name, value
    // '+': the first word that is not an option is the command; its own options are its own.
    int id = 0;
    while ((id = getopt_long(argc, argv, "+", long_options.data(), nullptr)) != -1) {
        // Help ends the scan at once: no settings file has been read yet, and the options after it
        // are not looked at.
        if (id == kHelpId) {
            std::fputs(esao3::Translated(kUsage).c_str(), stdout);
            parsed.outcome = ParsedOptions::Outcome::kHelpShown;
            return parsed;
        }
        // getopt_long has told what is wrong when it returns '?'.
        if (id == '?') {
            TryHelp();
            return parsed;
        }
        if (id == kSettingsFileId) {
            settings_files.emplace_back(optarg);
        } else {
            // The optstring has no short options, so an id that gets here is a setting's: 1004
            // less 1002 is index 2. Taking the name from the list gives the full one even where
            // the user typed an abbreviation that getopt_long accepts.
            options_given.emplace_back(SettingNames()[id - kFirstSettingId], optarg);
        }
    }

    // The files first, so that the options given with them win whatever their order.
    bool valid = true;
    for (const std::string& file : settings_files) {
        // The call stands before '&& valid' so that a file is still applied after an earlier one
        // failed; the other way round, the first failure would skip the rest.
        valid = ApplySettingsFile(file, settings) && valid;
    }
    for (const auto& [name, value] : options_given) {
        const std::string problem = ApplySetting(name, value, settings);
        // An empty text means that the setting was accepted. A refused one does not end the loop,
        // so one run tells about all the wrong options.
        if (!problem.empty()) {
            TellWhatIsWrong(
                esao3::Translated(N_("invalid %s '%s': %s"),
                                  {"--" + std::string(name), std::string(value), problem}));
            valid = false;
        }
    }
    // Has to wait until files and options are all applied, since it judges the settings as a
    // whole. Its problem is told only if each of them was accepted, as a refused one could itself
    // be the cause.
    if (const std::string problem = BenchProblem(settings); valid && !problem.empty()) {
        TellWhatIsWrong(problem);
        valid = false;
    }
    // Comes before the check for a command, so wrong settings are told first and the hint about
    // the help is printed once.
    if (!valid) {
        TryHelp();
        return parsed;
    }
    // getopt_long leaves optind at the first word it did not take, past any '--'. For 'esao3-sim
    // run' both optind and argc are 2, so no word is left.
    if (optind == argc) {
        TellWhatIsWrong(esao3::Translated(N_("no command to run")));
        TryHelp();
        return parsed;
    }
    // For 'run --settings f ls -l' optind is 4, so the command is 'ls' and '-l', copied out of
    // argv.
    parsed.options.command.assign(argv + optind, argv + argc);
    parsed.outcome = ParsedOptions::Outcome::kRun;
    return parsed;
}
