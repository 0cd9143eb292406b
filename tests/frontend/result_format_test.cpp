/*
 * Checks the exact text, newline included, that FormatResultLine gives for integer, real and text
 * results, from one table of pairs.
 */
#include "result_format.hpp"

#include <gtest/gtest.h>

namespace {

TEST(FormatResultLine, EachKindHasItsLine) {
    // The literal's type picks the kind: 0 gives "0", but 0.0 gives a real padded on the left to
    // ten characters. The lowest int is written as a difference because 2147483648 does not fit an
    // int. "\xE9" ends its literal so that the next "e" is not read as a hex digit.
    const std::pair<esao3::Result, std::string> cases[] = {
        {512, "512\n"},
        {-777, "-777\n"},
        {0, "0\n"},
        {-2147483647 - 1, "-2147483648\n"},
        {0.512, "   0.51200\n"},
        {1.023, "   1.02300\n"},
        {-777.0, "-777.00000\n"},
        {0.015625, "   0.01563\n"},  // half up, not half even
        {0.123455, "   0.12346\n"},  // just below the half, but 0.12345500000000000 at 17 decimals
        {2.000005, "   2.00000\n"},  // 2.00000499999999981 at 17 decimals
        {-0.000001, "  -0.00000\n"},
        {-0.0, "  -0.00000\n"},
        {0.0, "   0.00000\n"},
        {123.4567891, " 123.45679\n"},
        {9999.999995, "10000.00000\n"},
        {9.999995, "  10.00000\n"},
        {-999.99999, "-999.99999\n"},
        {-1000.0, "-1000.00000\n"},
        {12345.678, "12345.67800\n"},
        {1e20, "100000000000000000000.00000\n"},
        {2.675, "   2.67500\n"},
        {1.000005, "   1.00001\n"},
        {1.0000049999999999, "   1.00000\n"},
        {esao3::TextResult(""), "\n"},
        {esao3::TextResult("entr\xE9" "e logique 3"), "entr\xE9" "e logique 3\n"},
        {esao3::TextResult(std::string("ab\0cd", 5)), "ab\n"},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch.
    for (const auto& [result, line] : cases) EXPECT_EQ(esao3::FormatResultLine(result), line);
}

}  // namespace
