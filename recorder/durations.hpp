#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Times of a recording in nanoseconds, and the numbers of its command line,
// which are written with a point whatever the locale, or with a comma in its
// place, as a French user types them.
namespace recorder {

using Nanoseconds = std::int64_t;

inline constexpr Nanoseconds NanosecondsPerSecond = 1'000'000'000;

// A file's numbers take the point alone: a comma there separates fields.
enum class DecimalMark { PointOrComma, Point };

// A decimal number such as "100", "0.5", "0,5" or "-1.25"; nothing else may follow it.
std::optional<double> ParseDecimal(std::string_view text, DecimalMark mark = DecimalMark::PointOrComma);

// A bare number is seconds for the times that end a recording, as sleep(1)
// and timeout(1) read it; elsewhere it is refused, for 2 would as likely be
// meant in milliseconds there.
enum class BareNumber { Refused, Seconds };

// A time such as "10ms", "1.5s", "250us" or "5min", rounded to the
// nanosecond; never negative.
std::optional<Nanoseconds> ParseDuration(std::string_view text, BareNumber bare_number = BareNumber::Refused);

// The time in seconds with the given decimals (rounded to nearest, ties away
// from zero) and decimal mark: FormatSeconds(-1'500'000, 6, '.') is "-0.001500".
std::string FormatSeconds(Nanoseconds time, int decimals, char decimal_mark);

}  // namespace recorder
