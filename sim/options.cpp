#include "options.hpp"

#include <getopt.h>

#include <cstdio>
#include <string_view>

#include "numbers.hpp"

namespace {

constexpr const char* kUsage =
    "Usage: esao3-sim [OPTIONS] [--] COMMAND [ARG...]\n"
    "Runs COMMAND with a simulated ESAO3 card as /dev/port.\n"
    "\n"
    "  --analog N=COUNT            analog input N (0-7) reads COUNT (0-1023); default 0\n"
    "  --digital-inputs VALUE      digital inputs 0-15 as a 16-bit value, bit k = input k;\n"
    "                              default 0\n"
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
    "Numbers are decimal, or hexadecimal after 0x. While COMMAND runs, $ESAO3_SIM is the\n"
    "directory of the card's control files.\n"
    "\n"
    "Exit status: that of COMMAND, 128+N if a signal N ended it; 2 for invalid options;\n"
    "125 if the simulation cannot be set up; 126 if COMMAND cannot be run, 127 if it is\n"
    "not found.\n";

enum OptionId {
    kAnalog = 1000,
    kDigitalInputs,
    kDigitalOutputPort,
    kDigitalOutputs,
    kLog,
    kFaultOption,
    kHelp,
};

constexpr option kLongOptions[] = {
    {"analog", required_argument, nullptr, kAnalog},
    {"digital-inputs", required_argument, nullptr, kDigitalInputs},
    {"digital-output-port", required_argument, nullptr, kDigitalOutputPort},
    {"digital-outputs", required_argument, nullptr, kDigitalOutputs},
    {"log", required_argument, nullptr, kLog},
    {"fault", required_argument, nullptr, kFaultOption},
    {"help", no_argument, nullptr, kHelp},
    {nullptr, 0, nullptr, 0},
};

bool Reject(const char* option, std::string_view value, std::string_view problem) {
    std::fprintf(stderr, "esao3-sim: invalid %s '%.*s': %.*s\n", option,
                 static_cast<int>(value.size()), value.data(), static_cast<int>(problem.size()),
                 problem.data());
    return false;
}

bool SetAnalog(std::string_view value, Card& card) {
    const auto equals = value.find('=');
    const auto channel = equals == std::string_view::npos
                             ? std::nullopt
                             : ParseNumber(value.substr(0, equals), kAnalogChannels - 1);
    if (!channel) return Reject("--analog", value, "it needs N=COUNT with N from 0 to 7");
    const auto count = ParseNumber(value.substr(equals + 1), kMaxCount);
    if (!count) return Reject("--analog", value, "the count is not a number from 0 to 1023");
    card.analog_counts[*channel] = static_cast<std::uint16_t>(*count);
    return true;
}

bool SetOption(int id, std::string_view value, SimOptions& options) {
    Card& card = options.card;
    switch (id) {
        case kAnalog:
            return SetAnalog(value, card);
        case kDigitalInputs:
            if (const auto inputs = ParseNumber(value, 0xFFFF)) {
                card.digital_inputs = static_cast<std::uint16_t>(*inputs);
                return true;
            }
            return Reject("--digital-inputs", value, "not a number from 0 to 0xFFFF");
        case kDigitalOutputPort: {
            const auto port = ParseNumber(value, 0xFFFF);
            if (!port || *port == 0) {
                return Reject("--digital-output-port", value, "not a port from 1 to 0xFFFF");
            }
            if (IsFixedRegister(static_cast<std::uint16_t>(*port))) {
                return Reject("--digital-output-port", value,
                              "another register of the card is there");
            }
            card.digital_output_port = static_cast<std::uint16_t>(*port);
            return true;
        }
        case kDigitalOutputs:
            if (const auto outputs = ParseNumber(value, 0xFF)) {
                card.digital_outputs = static_cast<std::uint8_t>(*outputs);
                return true;
            }
            return Reject("--digital-outputs", value, "not a number from 0 to 0xFF");
        case kLog:
            if (value.empty()) return Reject("--log", value, "no file name");
            options.log_path = value;
            return true;
        case kFaultOption: {
            const ParsedFault parsed = ParseFault(value);
            if (!parsed.fault) return Reject("--fault", value, parsed.problem);
            options.faults.push_back(*parsed.fault);
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

ParsedOptions ParseOptions(int argc, char** argv) {
    ParsedOptions parsed;
    // '+': the first word that is not an option is the command; its own options are its own.
    int id = 0;
    while ((id = getopt_long(argc, argv, "+", kLongOptions, nullptr)) != -1) {
        if (id == kHelp) {
            std::fputs(kUsage, stdout);
            parsed.outcome = ParsedOptions::Outcome::kHelpShown;
            return parsed;
        }
        // getopt_long has told what is wrong when it returns '?'.
        if (id == '?' || !SetOption(id, optarg, parsed.options)) {
            std::fputs("Try 'esao3-sim --help'.\n", stderr);
            return parsed;
        }
    }
    if (optind == argc) {
        std::fputs("esao3-sim: no command to run\nTry 'esao3-sim --help'.\n", stderr);
        return parsed;
    }
    parsed.options.command.assign(argv + optind, argv + argc);
    parsed.outcome = ParsedOptions::Outcome::kRun;
    return parsed;
}
