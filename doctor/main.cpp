#include <langinfo.h>
#include <sys/auxv.h>

#include <clocale>
#include <cstdio>
#include <string_view>

#include "checks.hpp"
#include "messages.hpp"
#include "options.hpp"
#include "report.hpp"
#include "system_state.hpp"

int main(int argc, char** argv) {
    // The programs word their reports in the locale's character set; so does the doctor.
    std::setlocale(LC_ALL, "");
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    // AT_SECURE: set for setuid, setgid and file-capability executables.
    const bool raised_rights = getauxval(AT_SECURE) != 0;
    // With rights above the caller's, it opens no file that the caller's environment chooses, and
    // speaks English.
    if (!raised_rights) esao3::OpenMessageCatalog();
    const doctor::CommandLine command_line = doctor::ParseCommandLine(arguments, raised_rights);
    switch (command_line.outcome) {
        case doctor::CommandLine::Outcome::ShowUsage:
            std::fputs(esao3::Translated(doctor::Usage).c_str(), stdout);
            return 0;
        case doctor::CommandLine::Outcome::Invalid:
            std::fprintf(stderr, "esao3-doctor: %s\n%s\n", command_line.problem.c_str(),
                         esao3::Translated(N_("Try 'esao3-doctor --help'.")).c_str());
            return 2;
        case doctor::CommandLine::Outcome::Run:
            break;
    }
    const doctor::Diagnosis diagnosis =
        doctor::Diagnose(doctor::ReadSystemState(command_line.paths));
    // The C locale tells nothing of the terminal, which is then most likely a UTF-8 one.
    const std::string_view codeset = nl_langinfo(CODESET);
    const doctor::Charset charset = codeset == "UTF-8" || codeset == "ANSI_X3.4-1968"
                                        ? doctor::Charset::Utf8
                                        : doctor::Charset::SingleByte;
    std::fputs(doctor::FormatReport(diagnosis, charset).c_str(), stdout);
    return diagnosis.run_would_work ? 0 : 1;
}
