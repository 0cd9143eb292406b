#include "record.hpp"

#include <sys/prctl.h>
#include <unistd.h>

#include "command_line_error.hpp"
#include "csv_format.hpp"
#include "edges.hpp"
#include "failure_report.hpp"
#include "port_device.hpp"
#include "port_rights.hpp"
#include "run.hpp"
#include "sample_cost.hpp"
#include "sampling.hpp"

namespace recorder {
namespace {

constexpr char ModuleName[] = "esao3-record";

[[noreturn]] void ReportAndExit(const esao3::Failure& failure) { esao3::FailureReport(failure, ModuleName); }

void WriteText(int descriptor, const std::string& text) {
    [[maybe_unused]] const ssize_t written = write(descriptor, text.data(), text.size());
}

}  // namespace

int RunRecorder(int argc, char** argv) {
    esao3::SetFailureHandler(ReportAndExit);
    // Before anything reads the caller's input: the locale, the options, a drive table.
    esao3::KeepOnlyPortDeviceRights();
    esao3::TakeLocaleFromEnvironment();

    Options options;
    try {
        options = ParseOptions(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
        if (!options.help && !options.edges) CheckRate(options);
        if (!options.help && options.spreadsheet && !options.decimal_comma) TakeSpreadsheetLocale();
    } catch (const CommandLineError& error) {
        WriteText(STDERR_FILENO, std::string(ModuleName) + ": " + error.message + "\nTry 'esao3-record --help'.\n");
        return 2;
    }
    if (options.help) {
        WriteText(STDOUT_FILENO, UsageText());
        return 0;
    }

    // The kernel may end a sleep up to the timer slack late, 50 us by
    // default, at every settle pause and every deadline: a recording asks for
    // the least.
    prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);
    esao3::HoldPortDeviceOpen();
    const RecordingIo io = SystemRecordingIo(options.status_lines);
    if (options.edges) {
        io.write_note(EdgeSummaryLine(RecordEdges(options, io)));
        return 0;
    }
    const SamplingSummary summary = RecordSamples(options, io);
    io.write_note(SamplingSummaryLine(summary));
    return summary.missed_trigger ? TriggerMissedStatus : 0;
}

}  // namespace recorder
