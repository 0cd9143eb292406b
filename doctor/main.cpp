#include <sys/auxv.h>

#include <clocale>
#include <cstdio>

#include "checks.hpp"
#include "options.hpp"
#include "report.hpp"
#include "system_state.hpp"

int main(int argc, char** argv) {
    // The programs word their reports in the locale's character set; so does the doctor.
    std::setlocale(LC_ALL, "");
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    // AT_SECURE: set for setuid, setgid and file-capability executables.
    const doctor::CommandLine command_line =
        doctor::ParseCommandLine(arguments, getauxval(AT_SECURE) != 0);
    switch (command_line.outcome) {
        case doctor::CommandLine::Outcome::ShowUsage:
            std::fwrite(doctor::Usage.data(), 1, doctor::Usage.size(), stdout);
            return 0;
        case doctor::CommandLine::Outcome::Invalid:
            std::fprintf(stderr, "esao3-doctor: %s\nTry 'esao3-doctor --help'.\n",
                         command_line.problem.c_str());
            return 2;
        case doctor::CommandLine::Outcome::Run:
            break;
    }
    const doctor::Diagnosis diagnosis =
        doctor::Diagnose(doctor::ReadSystemState(command_line.paths));
    std::fputs(doctor::FormatReport(diagnosis).c_str(), stdout);
    return diagnosis.run_would_work ? 0 : 1;
}
