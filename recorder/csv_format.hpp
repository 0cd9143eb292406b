#pragma once

#include <string>
#include <vector>

#include "driven_outputs.hpp"
#include "durations.hpp"
#include "input_row.hpp"

// The CSV text of a recording: one header line, then one line per row.
namespace recorder {

struct CsvStyle {
    char separator = ',';
    char decimal_mark = '.';
};

// The numbers' locale from the environment, for StyleFor to take its decimal
// separator; CommandLineError, naming it, where it is not installed.
void TakeSpreadsheetLocale();

// "," and "." by default; for a spreadsheet ";" and the locale's decimal
// separator; with decimal_comma ";" and "," whatever the locale.
CsvStyle StyleFor(bool spreadsheet, bool decimal_comma);

// eaN (eaN_V in volts), then ebN, in the channel set's order.
std::vector<std::string> ColumnNames(const ChannelSet& channels, bool in_volts);
// Counts as integers, volts with 5 decimals, states as 0 or 1.
std::vector<std::string> ColumnValues(const InputRow& row, bool in_volts, char decimal_mark);
// For a progress line: "ea0 512, eb3 1".
std::string NamedValues(const std::vector<std::string>& names, const std::vector<std::string>& values);

// A sampled row's columns after the time: sa_V where the analog output is
// driven, sbN for each driven digital output, then the inputs'.
std::vector<std::string> SampledColumnNames(const Options& options);
// sa_V with 5 decimals (empty on a row that left the output as it was), sbN
// as 0 or 1, then the inputs' values.
std::vector<std::string> SampledColumnValues(const Options& options, const DrivenRow& driven, const InputRow& inputs,
                                             char decimal_mark);

// time_s, the driven outputs' columns, then the inputs'.
std::string SampledHeader(const Options& options, const CsvStyle& style);
// The time with 6 decimals, what the row drove, then what it read.
std::string SampledLine(const Options& options, Nanoseconds time, const DrivenRow& driven, const InputRow& inputs,
                        const CsvStyle& style);

std::string EdgeHeader(bool wall_clock, const CsvStyle& style);
// The time as FormatTime gives it, the input as ebN, its state.
std::string EdgeLine(const std::string& time, int input, int state, const CsvStyle& style);

// Seconds with 6 decimals.
std::string FormatTime(Nanoseconds time, const CsvStyle& style);
// ISO 8601 UTC with microseconds: "2026-12-22T08:55:01.123456Z".
std::string FormatUtc(Nanoseconds since_epoch);

}  // namespace recorder
