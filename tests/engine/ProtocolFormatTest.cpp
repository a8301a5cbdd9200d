// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol's number and text formats against a table of cases, printf's rounding among them.
#include "ProtocolFormat.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <limits>
#include <ostream>
#include <string>

namespace vzp {
namespace {

// One row of the formatFixed table. The rule text also becomes the test's name, so it must stay
// unique and use letters, digits and underscores alone.
struct FixedCase {
    const char* rule;
    double value;
    int width;
    int decimals;
    const char* decimalSymbol;
    const char* expected;
    bool printfDiffers; // the C library's %f gives something else here
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// FixedCase. Without it a failure would dump the struct's bytes instead of the rule.
void PrintTo(const FixedCase& c, std::ostream* os) {
    *os << c.rule;
}

class FormatFixedTest : public testing::TestWithParam<FixedCase> {};

TEST_P(FormatFixedTest, PrintsTheProtocolsText) {
    const FixedCase& c = GetParam();
    EXPECT_EQ(formatFixed(c.value, c.width, c.decimals, c.decimalSymbol), c.expected);
}

// An exact tie goes away from zero: 0.125 at two decimals gives 0.13, where printf's half-to-even
// gives 0.12. 5.015 is stored slightly below its written value, so it stays 5.01. Digits are first
// cut to eighteen: 1.065 becomes 1.06499999999999995, whose last 5 then carries up to
// 1.0650000000000000. The Arabic separator's literal is split before the 5 because a hex escape
// would otherwise swallow that digit; its two bytes count as one character, so width 5 adds two
// spaces.
const FixedCase fixedCases[] = {
    {"half_up_12_5_width_3", 12.5, 3, 0, ".", " 13", true},
    {"half_up_4_5_width_5", 4.5, 5, 0, ".", "    5", true},
    {"half_up_0_125_two_decimals", 0.125, 3, 2, ".", "0.13", true},
    {"half_up_2_5", 2.5, 1, 0, ".", "3", true},
    {"half_up_0_5_to_one", 0.5, 1, 0, ".", "1", true},
    {"half_away_from_zero_when_negative", -2.5, 1, 0, ".", "-3", true},
    {"odd_half_same_as_printf", 3.5, 1, 0, ".", "4", false},
    {"below_half_cut_off", 5.016, 5, 0, ".", "    5", false},
    {"binary_below_half_stays_below", 5.015, 1, 2, ".", "5.01", false},
    {"carry_through_nines", 9.96, 2, 1, ".", "10.0", false},
    {"carry_adds_integer_digit", 999.5, 3, 0, ".", "1000", false},
    {"no_minus_on_rounded_zero", -0.4, 1, 0, ".", "0", true},
    {"no_minus_on_rounded_zero_decimals", -0.004, 1, 2, ".", "0.00", true},
    {"no_minus_on_negative_zero", -0.0, 3, 2, ".", "0.00", true},
    {"minus_kept_when_not_zero", -0.05, 1, 1, ".", "-0.1", false},
    {"zero_decimals_no_separator", 1234.0, 1, 0, ",", "1234", false},
    {"width_is_minimum", 1234.5, 2, 1, ".", "1234.5", false},
    {"width_pads_left", 6.2, 6, 1, ".", "   6.2", false},
    {"russian_decimal_comma", 6.25, 2, 2, ",", "6,25", true},
    {"russian_comma_half_up", 0.125, 3, 2, ",", "0,13", true},
    {"multibyte_separator_counts_one_character", 1.5, 5, 1, "\xD9\xAB",
     "  1\xD9\xAB"
     "5",
     true},
    {"eighteen_digits_before_rounding", 1.065, 1, 16, ".", "1.0650000000000000", true},
    {"digits_after_eighteen_are_zero", 0.001, 1, 22, ".", "0.0010000000000000000200", true},
    {"large_value_eighteen_digits", 1e23, 1, 0, ".", "99999999999999991600000", true},
    {"small_value_rounds_to_zero", 1e-300, 1, 2, ".", "0.00", false},
    {"rounding_digit_above_first_significant", 0.0004, 1, 2, ".", "0.00", false},
    {"not_a_number", std::numeric_limits<double>::quiet_NaN(), 4, 1, ".", " NAN", true},
    {"minus_infinity", -std::numeric_limits<double>::infinity(), 1, 1, ".", "-INF", true},
};

INSTANTIATE_TEST_SUITE_P(Rules, FormatFixedTest, testing::ValuesIn(fixedCases),
                         [](const auto& info) { return std::string(info.param.rule); });

// Keeps the table honest: the rows that claim to catch printf-style rounding really do.
TEST(FormatFixedTableTest, MarkedRowsDifferFromPrintf) {
    int marked = 0;
    for (const FixedCase& c : fixedCases) {
        if (!c.printfDiffers) {
            continue;
        }
        ++marked;
        char buffer[512];
        // The asterisks take width and decimals from the row. The separator is not passed, so a
        // comma row can differ by its separator alone, and the not-a-number row by its letter
        // case.
        std::snprintf(buffer, sizeof buffer, "%*.*f", c.width, c.decimals, c.value);
        EXPECT_NE(std::string(buffer), c.expected) << c.rule;
    }
    // Guards against the flags being cleared row by row, which would leave the loop passing with
    // nothing compared.
    EXPECT_GE(marked, 10);
}

// The actual text is computed while the rows are built, so one test body serves both formatInt and
// formatText.
struct TextCase {
    const char* rule;
    std::string actual;
    const char* expected;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.rule;
}

class FormatIntAndTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(FormatIntAndTextTest, PrintsTheProtocolsText) {
    EXPECT_EQ(GetParam().actual, GetParam().expected);
}

// The smallest 64-bit value is written as a subtraction because its positive half does not fit in
// a long long literal. "Набор" is ten bytes but five characters, so width 7 adds two spaces.
INSTANTIATE_TEST_SUITE_P(
    Rules, FormatIntAndTextTest,
    testing::Values(
        TextCase{"int_right_aligned", formatInt(9, 2), " 9"},
        TextCase{"int_width_is_minimum", formatInt(123, 2), "123"},
        TextCase{"int_negative", formatInt(-5, 4), "  -5"},
        TextCase{"int_zero", formatInt(0, 6), "     0"},
        TextCase{"int_64_bit", formatInt(-9223372036854775807LL - 1, 1), "-9223372036854775808"},
        TextCase{"text_right_aligned", formatText("N[+]", 5), " N[+]"},
        TextCase{"text_width_counts_cyrillic_characters", formatText("Набор", 7), "  Набор"},
        TextCase{"text_width_is_minimum", formatText("Time", 2), "Time"},
        TextCase{"text_unchanged_without_width", formatText(" a  b ", 0), " a  b "},
        TextCase{"text_empty_pads", formatText("", 3), "   "}),
    [](const auto& info) { return std::string(info.param.rule); });

TEST(Utf8LengthTest, CountsCodePointsNotBytes) {
    EXPECT_EQ(utf8Length("Набор  1"), 8U);
    // The escape ends at the x, which is no hex digit, so this is one four-byte character plus one
    // letter.
    EXPECT_EQ(utf8Length("\xF0\x9F\x98\x80x"), 2U); // four-byte character
    EXPECT_EQ(utf8Length(""), 0U);
}

} // namespace
} // namespace vzp
