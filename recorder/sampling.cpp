/*
 * Samples the chosen channels at a fixed period, drives the outputs along the way and writes each
 * recorded row as a line of CSV through RecordingIo. Each pass of the loop waits for its deadline,
 * drives the outputs, reads the inputs, and then either holds the row back while a trigger waits
 * or writes it. When the trigger fires, the held rows go out first, followed by the firing one.
 * The summary gathered on the way ends up as the closing line.
 */
#include "sampling.hpp"

#include <deque>

#include "csv_format.hpp"
#include "driven_outputs.hpp"
#include "messages.hpp"

namespace recorder {
namespace {

constexpr Nanoseconds ProgressInterval = 250'000'000;

// Holds the raw clock time rather than time_s, because the origin is unknown until the trigger
// fires.
struct TakenRow {
    Nanoseconds measured;
    DrivenRow driven;  // kept with the inputs, for a row from before the trigger
    InputRow inputs;
    bool late;
};

std::string ProgressLine(const SamplingSummary& summary, Nanoseconds elapsed, const Options& options,
                         const TakenRow& latest) {
    return "esao3-record: " + std::to_string(summary.rows) + " samples, " + FormatSeconds(elapsed, 1, '.') + " s, " +
           std::to_string(summary.late) + " late; " +
           NamedValues(SampledColumnNames(options), SampledColumnValues(options, latest.driven, latest.inputs, '.'));
}

std::string WaitingLine(const Trigger& trigger, Nanoseconds elapsed, const Options& options, const InputRow& latest) {
    // Analog columns come first, so a digital trigger's column is shifted past them: with 2 analog
    // channels, digital column 1 is column 3 of the row.
    const std::size_t column = IsAnalog(trigger) ? trigger.column : options.channels.analog.size() + trigger.column;
    const std::vector<std::string> names = ColumnNames(options.channels, options.volts);
    const std::vector<std::string> values = ColumnValues(latest, options.volts, '.');
    return "esao3-record: waiting for " + trigger.text + ", " + FormatSeconds(elapsed, 1, '.') + " s; " +
           names[column] + " " + values[column];
}

}  // namespace

SamplingSummary RecordSamples(const Options& options, const RecordingIo& io) {
    if (io.defer_stop_requests) io.defer_stop_requests();
    const CsvStyle style = StyleFor(options.spreadsheet, options.decimal_comma);

    SamplingSummary summary;
    // A header that is refused keeps the loop from starting, so no output is driven.
    summary.output_error = io.write_line(SampledHeader(options, style));
    std::deque<TakenRow> before_trigger;
    std::optional<InputRow> previous_inputs;
    bool triggered = !options.trigger;
    Nanoseconds origin = 0;            // the time of time_s 0
    long long origin_index = 0;        // the sample taken then
    // A row counts, also as late, only once its line was taken; after the first refusal nothing
    // more is written.
    const auto write_row = [&](const TakenRow& row) {
        if (summary.output_error != 0) return;
        summary.output_error = io.write_line(SampledLine(options, row.measured - origin, row.driven, row.inputs, style));
        if (summary.output_error != 0) return;
        ++summary.rows;
        if (row.late) ++summary.late;
    };

    const Nanoseconds start = io.now();
    Nanoseconds next_progress = start + ProgressInterval;
    const auto show_progress = [&](const TakenRow& latest) {
        const auto& show = triggered ? io.show_progress : io.show_waiting;
        if (!show || latest.measured < next_progress) return;
        show(triggered ? ProgressLine(summary, latest.measured - start, options, latest)
                       : WaitingLine(*options.trigger, latest.measured - start, options, latest.inputs));
        next_progress = latest.measured + ProgressInterval;
    };
    for (long long index = 0; summary.output_error == 0; ++index) {
        // A sample due exactly at the timeout is no longer taken. With a period of 100 ms and a
        // timeout of 250 ms, samples are taken at 0, 100 and 200 ms; index 3 waits until 250 ms
        // and ends the loop.
        if (!triggered && options.trigger_timeout && index * options.period >= *options.trigger_timeout) {
            io.sleep_until(start + *options.trigger_timeout);
            break;
        }
        // Counted from the start, not from the previous sample, so that delays do not add up.
        const Nanoseconds deadline = start + index * options.period;
        const bool late = index > 0 && io.now() > deadline;
        // Returns at once for a late sample, after taking a pending stop request.
        io.sleep_until(deadline);
        if (io.stop_requested()) break;
        const Nanoseconds measured = io.now();
        // Driven before the inputs are read, so that a row shows the inputs under its own outputs.
        // The waveform follows the nominal time since the start, not the trigger or the measured
        // time.
        DrivenRow driven = DriveOutputs(options, index * options.period);
        TakenRow row{measured, std::move(driven), ReadInputs(options.channels, options.volts), late};

        if (!triggered) {
            // Firing takes two successive samples, so the first one cannot fire.
            const bool fires =
                previous_inputs && TriggerFires(*options.trigger, options.volts, *previous_inputs, row.inputs);
            previous_inputs = row.inputs;
            if (!fires) {
                show_progress(row);
                before_trigger.push_back(std::move(row));
                // With a pretrigger of 0 the row just added is dropped again.
                if (static_cast<long long>(before_trigger.size()) > options.pretrigger) before_trigger.pop_front();
                continue;
            }
            triggered = true;
            origin = measured;
            origin_index = index;
            // Needs the origin set above: these rows were measured earlier and get negative times.
            for (const TakenRow& kept : before_trigger) write_row(kept);
            before_trigger.clear();
        } else if (summary.rows == 0) {
            origin = measured;
            origin_index = index;
        }
        write_row(row);
        show_progress(row);

        // Rows from before the trigger count too.
        if (options.samples && summary.rows >= *options.samples) break;
        // Asks whether the next sample would fall at or past the end: 1 s at 100 ms stops after
        // index 9, with ten rows when the origin is index 0.
        if (options.duration && (index + 1 - origin_index) * options.period >= *options.duration) break;
    }
    // A stop request during the wait counts as a missed trigger as well.
    if (!triggered && summary.output_error == 0) summary.missed_trigger = options.trigger->text;
    LeaveOutputs(options);
    summary.elapsed = io.now() - start;
    return summary;
}

std::string SamplingSummaryLine(const SamplingSummary& summary) {
    if (summary.missed_trigger)
        return "esao3-record: " +
               esao3::Translated(N_("the trigger %s did not fire in %s s; nothing recorded"),
                                 {*summary.missed_trigger,
                                  FormatSeconds(summary.elapsed, 3, esao3::MessageDecimalMark())}) +
               "\n";
    return "esao3-record: " +
           esao3::Translated(N_("%s samples in %s s, %s late"), {std::to_string(summary.rows),
                                                                  FormatSeconds(summary.elapsed, 3,
                                                                                esao3::MessageDecimalMark()),
                                                                  std::to_string(summary.late)}) +
           "\n";
}

}  // namespace recorder
