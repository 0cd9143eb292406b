/*
 * Watches digital inputs by polling and writes a CSV row for each change that passes the filter
 * and the debounce. A first burst of polls gives both the poll time and the reference states; the
 * loop then compares each poll with that reference, updates it and drives the digital outputs.
 * Every row time and limit is counted from the end of the burst. All clocks, output and stop
 * requests go through the RecordingIo that the caller supplies.
 */
#include "edges.hpp"

#include "csv_format.hpp"
#include "driven_outputs.hpp"
#include "messages.hpp"

namespace recorder {
namespace {

constexpr int ResolutionPolls = 16;
constexpr Nanoseconds ProgressInterval = 250'000'000;

bool Printed(EdgeFilter filter, int state) {
    switch (filter) {
        case EdgeFilter::Rising: return state == 1;
        case EdgeFilter::Falling: return state == 0;
        case EdgeFilter::Both: return true;
    }
    return false;
}

}  // namespace

EdgeSummary RecordEdges(const Options& options, const RecordingIo& io) {
    const std::vector<int>& inputs = options.channels.digital;
    const CsvStyle style = StyleFor(options.spreadsheet, options.decimal_comma);

    const Nanoseconds first_poll = io.now();
    std::vector<int> reference;
    for (int poll = 0; poll < ResolutionPolls; ++poll) reference = ReadDigitalInputs(inputs);
    const Nanoseconds start = io.now();
    // The mean over the burst: 16 polls in 80000 ns give 5000 ns. Adding 500 before the division
    // by 1000 rounds the note to the nearest microsecond.
    const Nanoseconds resolution = (start - first_poll) / ResolutionPolls;
    io.write_note("esao3-record: " +
                  esao3::Translated(N_("resolution %s us"), {std::to_string((resolution + 500) / 1000)}) + "\n");
    const Nanoseconds utc_at_start = io.now_utc();
    EdgeSummary summary;
    summary.output_error = io.write_line(EdgeHeader(options.wall_clock, style));

    // Until then an input's changes are ignored: the end of its debounce.
    // The drives count from the start of the watch, as the rows' times do; after the first poll,
    // so that a row clock's row is a poll.
    std::vector<int> driven;
    DriveDigitalChanges(options, 0, driven);
    std::vector<Nanoseconds> ignored_until(inputs.size(), start);
    Nanoseconds last_printed = start;
    Nanoseconds next_progress = start + ProgressInterval;
    bool done = false;
    while (!done && summary.output_error == 0 && !io.stop_requested()) {
        const std::vector<int> states = ReadDigitalInputs(inputs);
        const Nanoseconds now = io.now();
        // Checked before the comparison, so changes seen by the poll that reaches the duration are
        // not written.
        if (options.duration && now - start >= *options.duration) break;
        DriveDigitalChanges(options, now - start, driven);
        for (std::size_t at = 0; at < inputs.size() && !done; ++at) {
            // A change seen during the debounce does not move the reference: if it lasts, it is
            // reported once the time is over, and if it reverts, it leaves no row.
            if (states[at] == reference[at] || now < ignored_until[at]) continue;
            // Moved even for a change the filter drops; with rising edges only, the fall must be
            // recorded here for the next rise to count as a change.
            reference[at] = states[at];
            if (!Printed(options.edge_filter, states[at])) continue;
            const std::string time =
                options.wall_clock ? FormatUtc(utc_at_start + (now - start)) : FormatTime(now - start, style);
            summary.output_error = io.write_line(EdgeLine(time, inputs[at], states[at], style));
            if (summary.output_error != 0) break;
            ++summary.events;
            // Set per input, and only after a written row, so other inputs are still reported
            // meanwhile.
            ignored_until[at] = now + options.debounce;
            last_printed = now;
            done = options.events && summary.events >= *options.events;
        }
        // Quiet from the first written change on: an object may come late.
        if (options.quiet && summary.events > 0 && now - last_printed >= *options.quiet) done = true;
        if (io.show_progress && now >= next_progress) {
            io.show_progress("esao3-record: " + std::to_string(summary.events) + " events, " +
                             FormatSeconds(now - start, 1, '.') + " s; " +
                             NamedValues(ColumnNames({{}, inputs}, false), ColumnValues({{}, states}, false, '.')));
            next_progress = now + ProgressInterval;
        }
    }
    // Reached from each way out of the loop, a failed write included.
    LeaveOutputs(options);
    summary.elapsed = io.now() - start;
    return summary;
}

std::string EdgeSummaryLine(const EdgeSummary& summary) {
    return "esao3-record: " +
           esao3::Translated(N_("%s events in %s s"),
                             {std::to_string(summary.events),
                              FormatSeconds(summary.elapsed, 3, esao3::MessageDecimalMark())}) +
           "\n";
}

}  // namespace recorder
