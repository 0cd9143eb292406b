#include "record.hpp"

#include <cerrno>
#include <sys/prctl.h>
#include <unistd.h>

#include "command_line_error.hpp"
#include "csv_format.hpp"
#include "edges.hpp"
#include "failure_report.hpp"
#include "messages.hpp"
#include "port_device.hpp"
#include "port_rights.hpp"
#include "run.hpp"
#include "sample_cost.hpp"
#include "sampling.hpp"

namespace recorder {
namespace {

constexpr char ModuleName[] = "esao3-record";

// As for a wrong command line: the caller is told at once, and nothing was touched.
constexpr int CardInUseStatus = 2;

[[noreturn]] void ReportAndExit(const esao3::Failure& failure) { esao3::FailureReport(failure, ModuleName); }

std::string CardInUseMessage(const esao3::CardHolder& holder) {
    if (!holder.pid)
        return std::string(ModuleName) + ": " +
               esao3::Translated(N_("the card is in use by another recording; nothing was touched")) + "\n";
    return std::string(ModuleName) + ": " +
           esao3::Translated(N_("the card is in use: process %s is recording; nothing was touched"),
                             {std::to_string(*holder.pid)}) +
           "\n";
}

// Before anything is written: a run that ends here needs no rights, and one
// that goes on has given them up already (HoldPortDeviceOpen).
void OpenCatalogWithoutRights() {
    esao3::GiveUpRaisedRightsForGood();
    esao3::OpenMessageCatalog();
}

void WriteText(int descriptor, const std::string& text) {
    [[maybe_unused]] const ssize_t written = write(descriptor, text.data(), text.size());
}

}  // namespace

int RunRecorder(int argc, char** argv) {
    esao3::SetFailureHandler(ReportAndExit);
    const pid_t parent_at_start = getppid();
    // Before anything reads the caller's input: the locale, the options, a drive table.
    esao3::KeepOnlyPortDeviceRights();
    esao3::TakeLocaleFromEnvironment();

    Options options;
    try {
        options = ParseOptions(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
        if (!options.help && !options.edges) CheckRate(options);
        if (!options.help && options.spreadsheet && !options.decimal_comma) TakeSpreadsheetLocale();
    } catch (const CommandLineError& error) {
        OpenCatalogWithoutRights();
        WriteText(STDERR_FILENO, std::string(ModuleName) + ": " + error.Message() + "\n" +
                                     esao3::Translated(N_("Try 'esao3-record --help'.")) + "\n");
        return 2;
    }
    if (options.help) {
        OpenCatalogWithoutRights();
        WriteText(STDOUT_FILENO, UsageText());
        return 0;
    }

    // The kernel may end a sleep up to the timer slack late, 50 us by
    // default, at every settle pause and every deadline: a recording asks for
    // the least.
    prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);
    const std::optional<esao3::CardHolder> holder = esao3::HoldPortDeviceOpen();
    esao3::OpenMessageCatalog();
    if (holder) {
        WriteText(STDERR_FILENO, CardInUseMessage(*holder));
        return CardInUseStatus;
    }
    const RecordingIo io = SystemRecordingIo(options.status_lines);
    if (options.stop_with_parent) StopWithParent(parent_at_start);
    std::string summary_line;
    int output_error = 0;
    int status = 0;
    if (options.edges) {
        const EdgeSummary summary = RecordEdges(options, io);
        summary_line = EdgeSummaryLine(summary);
        output_error = summary.output_error;
    } else {
        const SamplingSummary summary = RecordSamples(options, io);
        summary_line = SamplingSummaryLine(summary);
        output_error = summary.output_error;
        if (summary.missed_trigger) status = TriggerMissedStatus;
    }
    // A reader that has gone stopped the recording; any other refusal is the
    // output's failure, told by the report once the outputs were left.
    if (output_error != 0 && output_error != EPIPE) esao3::RaiseInOutError(output_error);
    io.write_note(summary_line);
    return status;
}

}  // namespace recorder
