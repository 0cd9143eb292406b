/*
 * Holds the help text and turns the arguments into a CommandLine, whose outcome main switches on.
 * Parsing runs from left to right and stops at the first --help or the first error. Problems are
 * translated here, so the message catalog has to be opened before parsing.
 */
#include "options.hpp"

#include "messages.hpp"

namespace doctor {

// The option names and exit statuses are repeated here by hand, so a change to ParseCommandLine or
// to main's return values needs one here too.
const char* const Usage =
    N_("Usage: esao3-doctor [--help]\n"
       "Tells why brenval and brenvalfile can or cannot reach the ESAO3 card, and how\n"
       "to fix it: the port device /dev/port, its owner, group and mode, your groups,\n"
       "the rights of the installed programs (file capability or setuid bit) and the\n"
       "C library they use, kernel lockdown and Secure Boot, the Debian release and\n"
       "the digital-output port of the build, whether it runs in the PC's own user\n"
       "namespace, whether a card answers, and the copies of brenvalfile in the Wine\n"
       "prefix (WINEPREFIX, else ~/.wine) that lack the rights of the installed one.\n"
       "Run it as the user whose runs fail, with no special rights.\n"
       "It only reads: it never writes to a port.\n"
       "\n"
       "The programs are looked for beside the doctor and along PATH.\n"
       "\n"
       "Exit status: 0 when a run of the programs would open /dev/port, 1 when it\n"
       "would fail, 2 for a wrong command line.\n"
       "\n"
       "For testing only (refused when the doctor runs with raised rights):\n"
       "  --root DIR       read every system file below DIR instead of /\n"
       "                   (DIR/dev/port, DIR/sys/..., DIR/proc/cmdline)\n"
       "  --programs DIR   look for brenval, brenvalfile and esao3-record in DIR only\n");

CommandLine ParseCommandLine(const std::vector<std::string_view>& arguments, bool raised_rights) {
    // The outcome starts as Invalid, so the error paths below set only the problem and return.
    CommandLine command_line;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string_view argument = arguments[at];
        // Position counts: "--root /a --help" shows the usage, while "--bogus --help" is invalid.
        if (argument == "--help") {
            command_line.outcome = CommandLine::Outcome::ShowUsage;
            return command_line;
        }
        if (argument != "--root" && argument != "--programs") {
            command_line.problem =
                esao3::Translated(N_("unknown argument '%s'"), {std::string(argument)});
            return command_line;
        }
        // Tested before the directory is looked at, so with raised rights even a bare "--root"
        // gets this refusal.
        if (raised_rights) {
            command_line.problem = esao3::Translated(
                N_("%s is refused to a process with raised rights"), {std::string(argument)});
            return command_line;
        }
        // The size test comes first and keeps arguments[at + 1] from reading past the end.
        if (at + 1 == arguments.size() || arguments[at + 1].empty()) {
            command_line.problem =
                esao3::Translated(N_("%s needs a directory"), {std::string(argument)});
            return command_line;
        }
        // Advancing here skips the directory in the next round: with "--root /a --programs /b",
        // index 0 takes 1 and the loop goes on at 2. A repeated option overwrites the earlier
        // directory.
        const std::string directory(arguments[++at]);
        if (argument == "--root")
            command_line.paths.root = directory;
        else
            command_line.paths.programs_directory = directory;
    }
    // An empty argument list gets here too, with the paths at their defaults.
    command_line.outcome = CommandLine::Outcome::Run;
    return command_line;
}

}  // namespace doctor
