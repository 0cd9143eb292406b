#include "run.hpp"

#include "command_table.hpp"
#include "failure_report.hpp"
#include "parameter_conversion.hpp"
#include "port_rights.hpp"

namespace esao3 {
namespace {

// The report ends the process where a failure arises: nothing is left to unwind for.
const char* program_path = nullptr;

[[noreturn]] void Report(const Failure& failure) { FailureReport(failure, program_path); }

// A failed run needs /dev/port no more: the report's conversion, which loads
// the character set's module, runs with the caller's rights alone. A failure
// to give them up is reported in place of the first.
[[noreturn]] void ReportAndExit(const Failure& failure) {
    SetFailureHandler(Report);
    GiveUpRaisedRightsForGood();
    Report(failure);
}

constexpr double DefaultFirstParameter = 11.0;
constexpr double DefaultSecondParameter = 22.0;

}  // namespace

int Run(int argc, char** argv, const ResultSink& sink) {
    const char decimal_separator = TakeLocaleFromEnvironment();
    const std::string_view command_name = argc > 1 ? argv[1] : "";
    double first_parameter = DefaultFirstParameter;
    double second_parameter = DefaultSecondParameter;
    if (argc > 2) first_parameter = ParseParameter(argv[2], decimal_separator);
    if (argc > 3) second_parameter = ParseParameter(argv[3], decimal_separator);

    sink.open(argc > 0 ? argv[0] : "");
    if (const CommandRow* row = FindCommand(command_name))
        sink.write(FormatResultLine(PerformCommand(*row, first_parameter, second_parameter)));
    sink.close();
    return 0;
}

int RunProgram(int argc, char** argv, const ResultSink& sink) {
    program_path = argc > 0 ? argv[0] : nullptr;
    SetFailureHandler(ReportAndExit);
    // Before anything reads the caller's input: the locale, the numbers, the program path.
    KeepOnlyPortDeviceRights();
    return Run(argc, argv, sink);
}

}  // namespace esao3
