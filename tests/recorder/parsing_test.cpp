/*
 * Checks the text conversions that the options rest on: durations read into nanoseconds,
 * nanoseconds written as seconds, and channel lists expanded. The parsers answer nullopt for text
 * they refuse, and each table mixes accepted and refused spellings so that a looser or stricter
 * parser fails.
 */
#include <gtest/gtest.h>

#include "channel_list.hpp"
#include "durations.hpp"

using namespace recorder;

namespace {

TEST(Durations, TimesTakeAUnitAndRoundToTheNanosecond) {
    // Zero is read as a time: refusing it is left to the options. The exponent of 1e3ms is refused
    // although its value would fit, and 1.0000004us, or 1000.0004 ns, rounds to 1000.
    const std::pair<const char*, std::optional<Nanoseconds>> cases[] = {
        {"10ms", 10'000'000},  {"1s", 1'000'000'000}, {"250us", 250'000}, {"0.5s", 500'000'000},
        {"1.0000004us", 1000}, {"0s", 0},             {"2.5ms", 2'500'000},
        {"10", std::nullopt},  {"ms", std::nullopt},  {"-1s", std::nullopt}, {"1e3ms", std::nullopt},
        {"1 s", std::nullopt}, {"+1s", std::nullopt}, {"1min", 60'000'000'000}, {"1e30s", std::nullopt},
        {"", std::nullopt},    {"1.5min", 90'000'000'000}, {"min", std::nullopt}, {"2m", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ParseDuration(text), expected) << text;
}

TEST(Durations, ACommaIsTheDecimalPointAsAFrenchUserWritesIt) {
    // Digits may be missing on one side of the mark, but a second mark is refused, so 1.000,5s is
    // not read as a thousand.
    const std::pair<const char*, std::optional<Nanoseconds>> cases[] = {
        {"0,5s", 500'000'000}, {"2,5ms", 2'500'000}, {",5s", 500'000'000}, {"1,5min", 90'000'000'000},
        {"1,5.2s", std::nullopt}, {"1,,5s", std::nullopt}, {"1.000,5s", std::nullopt}, {"1,s", 1'000'000'000},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ParseDuration(text), expected) << text;
}

TEST(Durations, ABareNumberIsSecondsWhereItIsAllowed) {
    const std::pair<const char*, std::optional<Nanoseconds>> cases[] = {
        {"10", 10'000'000'000}, {"0.5", 500'000'000}, {"5min", 300'000'000'000}, {"10ms", 10'000'000},
        {"0", 0},               {"-1", std::nullopt}, {"1e3", std::nullopt},     {"", std::nullopt},
        {"1,5", 1'500'000'000}, {"1e30", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ParseDuration(text, BareNumber::Seconds), expected) << text;
}

TEST(Durations, SecondsAreWrittenWithTheirSignAndRoundedDecimals) {
    struct Case { Nanoseconds time; int decimals; char mark; const char* text; };
    // A half rounds away from the even digit: 10,024.5 us gives 0.010025. A negative time that
    // rounds to zero loses its sign, and 999.5 ms carries over to 1.000.
    const Case cases[] = {
        {0, 6, '.', "0.000000"},          {10'024'400, 6, '.', "0.010024"},
        {10'024'500, 6, '.', "0.010025"}, {-20'013'000, 6, ',', "-0,020013"},
        {-400, 6, '.', "0.000000"},       {3'600'000'000'000, 6, '.', "3600.000000"},
        {1'011'499'999, 3, '.', "1.011"}, {999'500'000, 3, '.', "1.000"},
        {970'873'000'000, 3, '.', "970.873"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatSeconds(c.time, c.decimals, c.mark), c.text) << c.time;
}

TEST(ChannelLists, ListsAndRangesGiveEachChannelOnceInOrder) {
    using Channels = std::optional<std::vector<int>>;
    // The highest channel allowed is 7, so 8 is refused. Repeats are merged and sorted, but a
    // range written backwards is an error, not an empty list.
    const std::pair<const char*, Channels> cases[] = {
        {"0,3", std::vector{0, 3}},   {"0-7", std::vector{0, 1, 2, 3, 4, 5, 6, 7}},
        {"1,4-6", std::vector{1, 4, 5, 6}}, {"5,1,5", std::vector{1, 5}}, {"3-3", std::vector{3}},
        {"7", std::vector{7}},        {"8", std::nullopt},    {"", std::nullopt},  {"1,", std::nullopt},
        {"3-1", std::nullopt},        {"-1", std::nullopt},   {"1-", std::nullopt}, {"a", std::nullopt},
        {"1;2", std::nullopt},        {" 1", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ParseChannelList(text, 7), expected) << text;
    // The limit comes from the caller: with 15, channels above 7 are accepted.
    EXPECT_EQ(ParseChannelList("8-15", 15), (std::vector{8, 9, 10, 11, 12, 13, 14, 15}));
}

}  // namespace
