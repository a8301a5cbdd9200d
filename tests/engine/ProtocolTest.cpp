// SPDX-License-Identifier: GPL-3.0-or-later
// Whole protocols against hand-written ones: every line, its length, dates, times and decimals.
#include "Protocol.h"

#include "RegionalCases.h"
#include "Scoring.h"
#include "SessionClock.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace vzp {
namespace {

using test::americanSettings;
using test::russianSettings;

// Month and day are given as printed, counted from one: month 3 comes out as 03 in the protocol.
WallTime at(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
    WallTime w;
    w.year = year;
    w.month = month;
    w.day = day;
    w.hour = hour;
    w.minute = minute;
    w.second = second;
    w.millisecond = ms;
    return w;
}

// The session of the fixture: a repeat and a wrong number, only wrong numbers, nothing, all nine
// backwards, and answers with gaps; halves in the times.
struct FixedSession {
    // Members are initialised in the order they are declared, so sessionStartMs has to stay above
    // the two marks computed from it.
    AnswerMatrix answers;
    AnswerTimeList times;
    std::int64_t sessionStartMs = 40'000'000;
    // 1186.5 s after the start, a tie on purpose: the printed instruction time depends on halves
    // going up.
    std::int64_t testStartMs = sessionStartMs + 1'186'500;
    // 1222.5 s after the start. The wall times below span the same stretch, 09:05:03.250 to
    // 09:25:25.750, so change both together.
    std::int64_t finishMs = sessionStartMs + 1'222'500;
    WallTime start = at(2024, 3, 5, 9, 5, 3, 250);
    WallTime end = at(2024, 3, 5, 9, 25, 25, 750);

    FixedSession() {
        // One row per task in typing order. 0 stands for an empty field, and a row shorter than
        // PositionCount is filled with zeros, so {11, 22} means two answers and seven blanks.
        const std::array<std::array<std::int32_t, PositionCount>, TaskCount> rows{{
            {97, 14, 25, 14, 38, 43, 57, 69, 11},
            {11, 22},
            {},
            {98, 85, 73, 61, 52, 47, 35, 31, 15},
            {18, 0, 61, 79, 96},
        }};
        for (int t = 1; t <= TaskCount; ++t) {
            for (int p = 1; p <= PositionCount; ++p) {
                // Tasks and positions count from one in the matrix but from zero in the array,
                // hence the two subtractions.
                answers(t, p) = rows[t - 1][p - 1];
            }
        }
        // These give S = 20.233, so a mean of 4.0466 printed as 4.0, with a deviation of 1.133 and
        // a variation of 28 %. Changing one time also changes the expected lines in the tests
        // below and in the fixture.
        times[1] = 5.016;
        times[2] = 4.5;
        times[3] = 5.0;
        times[4] = 2.5;
        times[5] = 3.217;
    }

    // Hands over durations counted from sessionStartMs, not the raw marks, so the large starting
    // value must not show in the protocol. The code and name include spaces to see them carried
    // through unchanged.
    ProtocolSource source() const {
        return {"К-12 7", " Петрова Анна ", start, testStartMs - sessionStartMs,
                ProtocolSource::Completion{end, finishMs - sessionStartMs, answers, times}};
    }
    ProtocolLines protocol(const RegionalSettings& regional) const {
        return protocolOf(source(), regional);
    }
};

// Opened in binary so that a carriage return in the fixture stays in the line and shows up as a
// difference. A file that cannot be opened is reported and gives an empty list, which the caller's
// size check then stops on. A newline at the end of the file adds no extra line.
ProtocolLines readLines(const char* path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot open " << path;
    ProtocolLines lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Names the first line that differs, so a broken protocol is read at its first fault.
testing::AssertionResult sameLines(const ProtocolLines& expected, const ProtocolLines& actual) {
    // Only the shared part is compared at first, which keeps both indexes in range. A difference
    // in content is thus reported before a difference in length, since a dropped line usually
    // shows where the texts part.
    const std::size_t common = std::min(expected.size(), actual.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (expected[i] != actual[i]) {
            return testing::AssertionFailure()
                   << "line " << i + 1 << " differs\n  expected: \"" << expected[i]
                   << "\"\n    actual: \"" << actual[i] << "\"";
        }
    }
    // Reached when one protocol is a plain beginning of the other; the counts are then the whole
    // difference.
    if (expected.size() != actual.size()) {
        return testing::AssertionFailure()
               << expected.size() << " lines expected, " << actual.size() << " produced";
    }
    return testing::AssertionSuccess();
}

// Counted here on its own terms (bytes that start a UTF-8 character), not with the engine's.
std::size_t characters(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text) {
        // Bytes of the form 10xxxxxx continue a character and are skipped. "Ё" is D0 81: D0
        // counts, 81 does not, so it adds one.
        n += (c & 0xC0U) != 0x80U ? 1 : 0;
    }
    return n;
}

TEST(ProtocolTest, WholeSessionMatchesHandWrittenProtocol) {
    const ProtocolLines expected = readLines(VZP_PROTOCOL_FIXTURE);
    // Stops here if the fixture is missing or cut short, so that a broken file is not mistaken for
    // a broken protocol.
    ASSERT_EQ(expected.size(), 33U) << "fixture";
    EXPECT_TRUE(sameLines(expected, FixedSession().protocol(russianSettings())));
}

TEST(ProtocolTest, SessionCutShortKeepsTheBlocksItReached) {
    const ProtocolLines whole = FixedSession().protocol(russianSettings());
    ProtocolSource source = FixedSession().source();
    // Without a completion the three registration lines and the instruction time remain.
    source.completion.reset();
    const ProtocolLines started = protocolOf(source, russianSettings());
    // The size has to be asserted separately: std::equal walks just the lines of the shorter
    // protocol, so one that had lost its last line would still match the start of the whole.
    ASSERT_EQ(started.size(), 4u);
    EXPECT_TRUE(std::equal(started.begin(), started.end(), whole.begin()));
    // The completion is already gone at this point, so taking away the instruction time leaves the
    // registration block alone.
    source.instructionMs.reset();
    const ProtocolLines registered = protocolOf(source, russianSettings());
    ASSERT_EQ(registered.size(), 3u);
    EXPECT_TRUE(std::equal(registered.begin(), registered.end(), whole.begin()));
}

TEST(ProtocolTest, LinesHaveTheirFixedLengths) {
    // Both settings must give the same lengths, as neither the decimal symbol nor the date and
    // time style may shift the columns of the tables.
    for (const RegionalSettings& regional : {russianSettings(), americanSettings()}) {
        const ProtocolLines lines = FixedSession().protocol(regional);
        // Asserted before the indexing below, which would otherwise read past the end of a short
        // protocol. Lines are written as n - 1 so that n is the line's number in the protocol.
        ASSERT_EQ(lines.size(), 33U);
        EXPECT_EQ(characters(lines[15 - 1]), 22U) << lines[15 - 1];
        for (int n = 16; n <= 20; ++n) {
            EXPECT_EQ(characters(lines[n - 1]), 21U) << "line " << n << ": " << lines[n - 1];
        }
        EXPECT_EQ(characters(lines[23 - 1]), 70U) << lines[23 - 1];
        EXPECT_EQ(characters(lines[24 - 1]), 73U) << lines[24 - 1];
        for (int n = 25; n <= 33; ++n) {
            EXPECT_EQ(characters(lines[n - 1]), 72U) << "line " << n << ": " << lines[n - 1];
        }
    }
}

TEST(ProtocolTest, DecimalSymbolComesFromTheSettings) {
    RegionalSettings point = russianSettings();
    point.decimalSymbol = ".";
    const ProtocolLines lines = FixedSession().protocol(point);
    // From NPlus 7, 0, 0, 9, 4: the mean is 4, the deviation sqrt(16.5) = 4.062, and the variation
    // 101.55, which prints as 102.
    EXPECT_EQ(lines[8 - 1], "N[+] : Mean = 4.0,  SD = 4.1,  V = 102%");
    EXPECT_EQ(lines[9 - 1], "Time : Mean = 4.0,  SD = 1.1,  V = 28%");
    EXPECT_EQ(lines[10 - 1], "4.00");
    EXPECT_EQ(lines[11 - 1], "4.06");
    // Whole numbers carry no separator at all.
    EXPECT_EQ(lines[16 - 1], " 1   9    7    2    5");
}

TEST(ProtocolTest, InstructionTimeOfTwelveAndAHalfSecondsPrintsThirteen) {
    // 13,500 - 1,000 ms is 12.5 s. Rounding halves to even would print 12.
    const ProtocolLines lines = protocolBlockB(durationSeconds(1'000, 13'500), russianSettings());
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0], "Время изучения инструкции  13 сек");
}

TEST(ProtocolTest, CodeAndNameAreCopiedVerbatim) {
    const ProtocolLines lines =
        protocolBlockA("%s %d", "100% \"Ё\"", at(2024, 3, 5, 9, 5, 3), russianSettings());
    ASSERT_EQ(lines.size(), 3U);
    // The WallTime here leaves its milliseconds at zero, and the code appears a second time,
    // alone, on the next line.
    EXPECT_EQ(lines[1], "Код: %s %d  Имя: 100% \"Ё\"  Дата ПФО: 05.03.2024 09:05:03");
    EXPECT_EQ(lines[2], "%s %d");
}

TEST(ProtocolTest, EndOfTestUnderTwelveHourSetting) {
    const ProtocolLines lines =
        protocolBlockCHead(at(2024, 3, 5, 14, 7, 9), 47.5, americanSettings());
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0], "Время окончания теста : 2:07:09 PM");
    EXPECT_EQ(lines[1], "Общее время выполнения :  48 сек");
}

TEST(ProtocolTest, TaskWithoutAnswersHasBlankMarksAndZeros) {
    AnswerTimeList times;
    // The matrix and the times are left at their defaults, so scoring and printing both meet a
    // session with nothing in it.
    const ProtocolLines lines = protocolBlockCRest(scoreSession(AnswerMatrix{}, times),
                                                   AnswerMatrix{}, times, russianSettings());
    ASSERT_EQ(lines.size(), 27U);
    EXPECT_EQ(lines[8 - 7], "N[+] : Mean = 0,0,  SD = 0,0,  V = 0%");
    EXPECT_EQ(lines[16 - 7], " 1   0    0    0    0");
    // Each task shows its empty answer as 0 beside its first number, 14 for task 1, and leaves the
    // mark's place blank. The blanks at the end belong to the line and keep its length.
    EXPECT_EQ(lines[25 - 7],
              " 1     0   14        0   12        0   17        0   15        0   18   ");
}

struct DateTimeCase {
    const char* rule;
    WallTime when;
    RegionalSettings regional;
    const char* expected;
};

void PrintTo(const DateTimeCase& c, std::ostream* os) {
    *os << c.rule;
}

class DateTimeTextTest : public testing::TestWithParam<DateTimeCase> {};

TEST_P(DateTimeTextTest, FollowsTheRegionalSettings) {
    EXPECT_EQ(dateTimeText(GetParam().when, GetParam().regional), GetParam().expected);
}

// Takes the settings by value, so each case alters its own copy and the rest of the region's
// settings stay in force.
RegionalSettings with(RegionalSettings r, std::string pattern) {
    r.shortDatePattern = std::move(pattern);
    return r;
}

// Starts from default settings, not a region's. The cases that use it are set at midnight, where
// no time is printed, so the time settings do not matter to them.
RegionalSettings withMonthNames(std::string pattern) {
    RegionalSettings r;
    r.shortDatePattern = std::move(pattern);
    r.shortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The long names are in the genitive, the form Russian uses after a day number: "22 декабря".
    r.longMonthNames = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                        "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
    return r;
}

// Covers a region that writes the half of the day before the time: 21:05:03 becomes "오후 9:05:03".
RegionalSettings korean() {
    RegionalSettings r;
    r.shortDatePattern = "yyyy-MM-dd";
    r.twelveHour = true;
    r.amDesignator = "오전";
    r.pmDesignator = "오후";
    r.designatorBeforeTime = true;
    r.hourLeadingZero = false;
    return r;
}

RegionalSettings noLeadingZero(RegionalSettings r, std::string separator) {
    r.hourLeadingZero = false;
    r.timeSeparator = std::move(separator);
    return r;
}

// The time is left out when hour, minute and second are all zero; milliseconds do not count, so
// 00:00:00.999 still prints the date alone. On the twelve-hour clock hours 0 and 12 both print as
// 12, with AM and PM. In a pattern, text between single quotes is copied as it stands, even dd/MM,
// and two quotes in a row give one. MMM without month names falls back to the two-digit number,
// 03.
INSTANTIATE_TEST_SUITE_P(
    Rules, DateTimeTextTest,
    testing::Values(DateTimeCase{"date_blank_long_time", at(2024, 3, 5, 9, 5, 3, 250),
                                 russianSettings(), "05.03.2024 09:05:03"},
                    DateTimeCase{"midnight_date_only", at(2024, 3, 5, 0, 0, 0), russianSettings(),
                                 "05.03.2024"},
                    DateTimeCase{"midnight_milliseconds_not_counted", at(2024, 3, 5, 0, 0, 0, 999),
                                 russianSettings(), "05.03.2024"},
                    DateTimeCase{"second_after_midnight_has_time", at(2024, 3, 5, 0, 0, 1),
                                 russianSettings(), "05.03.2024 00:00:01"},
                    DateTimeCase{"minute_after_midnight_has_time", at(2024, 3, 5, 0, 1, 0),
                                 russianSettings(), "05.03.2024 00:01:00"},
                    DateTimeCase{"twelve_hour_afternoon", at(2024, 3, 5, 14, 7, 9),
                                 americanSettings(), "3/5/2024 2:07:09 PM"},
                    DateTimeCase{"twelve_hour_midnight_date_only", at(2024, 3, 5, 0, 0, 0),
                                 americanSettings(), "3/5/2024"},
                    DateTimeCase{"twelve_hour_after_midnight_is_twelve_am",
                                 at(2024, 3, 5, 0, 30, 0), americanSettings(),
                                 "3/5/2024 12:30:00 AM"},
                    DateTimeCase{"twelve_hour_noon_is_twelve_pm", at(2024, 3, 5, 12, 0, 0),
                                 americanSettings(), "3/5/2024 12:00:00 PM"},
                    DateTimeCase{"twelve_hour_last_minute_of_morning", at(2024, 11, 25, 11, 59, 59),
                                 americanSettings(), "11/25/2024 11:59:59 AM"},
                    DateTimeCase{"designator_before_time", at(2024, 3, 5, 21, 5, 3), korean(),
                                 "2024-03-05 오후 9:05:03"},
                    DateTimeCase{"hour_without_leading_zero_own_separator", at(2024, 3, 5, 9, 5, 3),
                                 noLeadingZero(russianSettings(), "."), "05.03.2024 9.05.03"},
                    DateTimeCase{"short_tokens_and_two_digit_year", at(2009, 3, 5, 10, 0, 0),
                                 with(russianSettings(), "d.M.yy"), "5.3.09 10:00:00"},
                    DateTimeCase{"short_tokens_keep_two_digits", at(2024, 11, 25, 10, 0, 0),
                                 with(russianSettings(), "d.M.yy"), "25.11.24 10:00:00"},
                    DateTimeCase{"quoted_text_verbatim", at(2024, 3, 5, 0, 0, 0),
                                 with(russianSettings(), "dd.MM.yyyy' г. (dd/MM)'"),
                                 "05.03.2024 г. (dd/MM)"},
                    DateTimeCase{"doubled_quote_is_a_quote", at(2024, 3, 5, 0, 0, 0),
                                 with(russianSettings(), "dd''MM''yy"), "05'03'24"},
                    DateTimeCase{"year_pads_to_four_digits", at(987, 3, 5, 0, 0, 0),
                                 with(russianSettings(), "yyyy"), "0987"},
                    DateTimeCase{"abbreviated_month_name", at(2026, 3, 5, 0, 0, 0),
                                 withMonthNames("d MMM yyyy"), "5 Mar 2026"},
                    DateTimeCase{"full_month_name", at(2026, 12, 22, 0, 0, 0),
                                 withMonthNames("d MMMM yyyy"), "22 декабря 2026"},
                    DateTimeCase{"month_without_a_name_is_its_number", at(2026, 3, 5, 0, 0, 0),
                                 with(russianSettings(), "d MMM yyyy"), "5 03 2026"}),
    [](const auto& info) { return std::string(info.param.rule); });

} // namespace
} // namespace vzp
