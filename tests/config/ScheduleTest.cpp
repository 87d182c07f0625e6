// Recording schedules: the period text, the mode a local time wants, and
// how a channel follows its schedule from check to check when the clock
// jumps (daylight saving, a clock set back).
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "config/Schedule.h"

namespace talvane {

// It is declared in talvane beside TScheduleMode so gtest finds it through argument-dependent
// lookup, and failures print the mode's name rather than its number.
std::ostream& operator<<(std::ostream& out, TScheduleMode mode) { return out << ScheduleModeName(mode); }

namespace {

using M = TScheduleMode;

// Weekdays as std::tm counts them.
constexpr int Sun = 0, Mon = 1, Fri = 5, Sat = 6;

// ---- the text form ----

struct TTextCase {
    const char* Name;
    const char* Text;
    const char* Written;  // nullptr: not a period
    // One bit per weekday in std::tm numbering, with bit 0 for Sunday. In the text, day 7 is
    // Sunday, so "6,7" sets bits 6 and 0, giving 0b1000001.
    uint8_t Days;
    // Minutes after midnight: 22:30 is 22*60+30 = 1350. An end of 24:00 is 1440, and an end of
    // 00:00 is 0.
    int32_t Start, End;
    M Mode;
};
// Failures show the row's name instead of its fields.
void PrintTo(const TTextCase& c, std::ostream* out) { *out << c.Name; }

class ScheduleTextTest : public testing::TestWithParam<TTextCase> {};

// The text is parsed and each field checked, then the period is written back. The written form is
// normalized: lower-case mode, single blanks, days sorted and runs joined into ranges. Parsing
// that form again must give an equal period.
TEST_P(ScheduleTextTest, ReadsAndWritesBack) {
    const TTextCase& c = GetParam();
    const auto period = ParseSchedulePeriod(c.Text);
    if (!c.Written) {
        // gtest builds the message only when the assertion fails, which is when period holds a
        // value, so the dereference only happens with one.
        EXPECT_FALSE(period) << ScheduleText(*period);
        return;
    }
    ASSERT_TRUE(period);
    EXPECT_EQ(period->Days, c.Days);
    EXPECT_EQ(period->StartMinute, c.Start);
    EXPECT_EQ(period->EndMinute, c.End);
    EXPECT_EQ(period->Mode, c.Mode);
    EXPECT_EQ(ScheduleText(*period), c.Written);
    EXPECT_EQ(ParseSchedulePeriod(ScheduleText(*period)), period) << "written text reads back the same";
}

// Masks as Days holds them: Weekdays sets bits 1 to 5, Monday to Friday; Weekend sets bits 0 and
// 6.
constexpr uint8_t Weekdays = 0b0111110, Weekend = 0b1000001, Everyday = 0b1111111;

// "6-1" wraps past Sunday: Saturday, Sunday and Monday are bits 6, 0 and 1, written back as
// "1,6-7". Rows with nullptr must not parse: no mode or an unknown one, a day outside 1 to 7, a
// trailing comma, minute 60, a start of 24:00, an end past 24:00, a one-digit hour, a trailing
// word, or empty text.
INSTANTIATE_TEST_SUITE_P(
    Periods, ScheduleTextTest,
    testing::Values(
        TTextCase{"WorkingDays", "1-5 08:00-18:00 continuous", "1-5 08:00-18:00 continuous", Weekdays, 480, 1080, M::Continuous},
        TTextCase{"BlanksAndCase", "  6,7   22:30-06:15  MOTION ", "6-7 22:30-06:15 motion", Weekend, 1350, 375, M::Motion},
        TTextCase{"RangeOverWeekEnd", "6-1 00:00-24:00 off", "1,6-7 00:00-24:00 off", Weekend | 0b10, 0, 1440, M::Off},
        TTextCase{"ListOfDays", "5,1,3 12:00-13:00 motion", "1,3,5 12:00-13:00 motion", 0b0101010, 720, 780, M::Motion},
        TTextCase{"EveryDayToMidnight", "1-7 20:00-00:00 continuous", "1-7 20:00-00:00 continuous", Everyday, 1200, 0, M::Continuous},
        TTextCase{"NoMode", "1-5 08:00-18:00", nullptr, 0, 0, 0, M::Off},
        TTextCase{"UnknownMode", "1-5 08:00-18:00 always", nullptr, 0, 0, 0, M::Off},
        TTextCase{"DayZero", "0-5 08:00-18:00 off", nullptr, 0, 0, 0, M::Off},
        TTextCase{"DayEight", "8 08:00-18:00 off", nullptr, 0, 0, 0, M::Off},
        TTextCase{"TrailingComma", "1, 08:00-18:00 off", nullptr, 0, 0, 0, M::Off},
        TTextCase{"MinuteSixty", "1 08:60-18:00 off", nullptr, 0, 0, 0, M::Off},
        TTextCase{"StartAt24", "1 24:00-06:00 off", nullptr, 0, 0, 0, M::Off},
        TTextCase{"EndAfter24", "1 08:00-24:01 off", nullptr, 0, 0, 0, M::Off},
        TTextCase{"OneDigitHour", "1 8:00-18:00 off", nullptr, 0, 0, 0, M::Off},
        TTextCase{"ExtraWord", "1 08:00-18:00 off now", nullptr, 0, 0, 0, M::Off},
        TTextCase{"Empty", "", nullptr, 0, 0, 0, M::Off}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- the mode a local time wants ----

struct TWantedCase {
    const char* Name;
    std::vector<const char*> Periods;
    int Weekday;
    const char* Clock;  // "hh:mm"
    M Wanted;
};
void PrintTo(const TWantedCase& c, std::ostream* out) { *out << c.Name; }

class ScheduledModeTest : public testing::TestWithParam<TWantedCase> {};

// Every row's period text is assumed to parse. The clock text is turned into minutes after
// midnight, so 17:59 becomes 1079.
TEST_P(ScheduledModeTest, ModeAt) {
    const TWantedCase& c = GetParam();
    TSchedule schedule;
    for (const char* line : c.Periods) schedule.push_back(*ParseSchedulePeriod(line));
    int hour = 0, minute = 0;
    ASSERT_EQ(std::sscanf(c.Clock, "%d:%d", &hour, &minute), 2);
    EXPECT_EQ(ScheduledModeAt(schedule, c.Weekday, hour * 60 + minute), c.Wanted);
}

// The end minute lies outside its period. A period whose end is not after its start runs on into
// the next morning, and Sunday's runs into Monday's. A start equal to the end covers a full 24
// hours. No periods means Off. In the orders listed here, Off beats the other modes and Continuous
// beats Motion.
INSTANTIATE_TEST_SUITE_P(
    Times, ScheduledModeTest,
    testing::Values(
        TWantedCase{"NoPeriods", {}, Mon, "12:00", M::Off},
        TWantedCase{"AtStart", {"1-5 08:00-18:00 continuous"}, Mon, "08:00", M::Continuous},
        TWantedCase{"BeforeStart", {"1-5 08:00-18:00 continuous"}, Mon, "07:59", M::Off},
        TWantedCase{"LastMinute", {"1-5 08:00-18:00 continuous"}, Fri, "17:59", M::Continuous},
        TWantedCase{"EndIsOutside", {"1-5 08:00-18:00 continuous"}, Fri, "18:00", M::Off},
        TWantedCase{"DayNotListed", {"1-5 08:00-18:00 continuous"}, Sat, "12:00", M::Off},
        TWantedCase{"WholeDayLastMinute", {"6 00:00-24:00 motion"}, Sat, "23:59", M::Motion},
        TWantedCase{"WholeDayEndsAtMidnight", {"6 00:00-24:00 motion"}, Sun, "00:00", M::Off},
        TWantedCase{"PastMidnightEvening", {"5 22:00-06:00 continuous"}, Fri, "23:30", M::Continuous},
        TWantedCase{"PastMidnightMorningAfter", {"5 22:00-06:00 continuous"}, Sat, "05:59", M::Continuous},
        TWantedCase{"PastMidnightEnds", {"5 22:00-06:00 continuous"}, Sat, "06:00", M::Off},
        TWantedCase{"PastMidnightNotTheMorningOfTheDay", {"5 22:00-06:00 continuous"}, Fri, "05:00", M::Off},
        TWantedCase{"WeekWrapIntoMonday", {"7 22:00-06:00 motion"}, Mon, "03:00", M::Motion},
        TWantedCase{"WeekWrapNotIntoSunday", {"1 22:00-06:00 motion"}, Sun, "03:00", M::Off},
        TWantedCase{"ToMidnightEndsThere", {"7 20:00-00:00 continuous"}, Mon, "00:00", M::Off},
        TWantedCase{"StartEqualsEndIsADay", {"3 08:00-08:00 continuous"}, 4, "07:59", M::Continuous},
        TWantedCase{"ContinuousOverMotion", {"1-7 00:00-24:00 motion", "1 09:00-10:00 continuous"}, Mon, "09:30",
                    M::Continuous},
        TWantedCase{"MotionOutsideTheOverlap", {"1-7 00:00-24:00 motion", "1 09:00-10:00 continuous"}, Mon, "10:00",
                    M::Motion},
        TWantedCase{"OffCutsAHole", {"1 09:00-10:00 off", "1-7 00:00-24:00 continuous"}, Mon, "09:00", M::Off},
        TWantedCase{"OffOverMotion", {"1-7 00:00-24:00 motion", "1-7 12:00-13:00 off"}, Sun, "12:59", M::Off}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- following a schedule from check to check ----

// "yyyy-mm-dd hh:mm" as local time; the weekday left wrong on purpose (the
// follower takes it from the date, not from a clock that may not set it).
std::tm Local(const char* text) {
    // tm_isdst stays 0: no step tells the follower whether daylight saving is in force, so it
    // works from the wall clock alone.
    std::tm local{};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions
    // returning void.
    EXPECT_EQ(std::sscanf(text, "%d-%d-%d %d:%d", &year, &month, &day, &hour, &minute), 5) << text;
    // std::tm counts years from 1900 and months from 0.
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_wday = 3;
    return local;
}

struct TStep {
    const char* At;              // the wall clock at this check
    // A step without a mode means the follower must stay quiet.
    std::optional<M> Expected;  // what the follower says: a mode to take, or nothing
};
struct TFollowCase {
    const char* Name;
    std::vector<const char*> Periods;
    std::vector<TStep> Steps;
};
void PrintTo(const TFollowCase& c, std::ostream* out) { *out << c.Name; }

class ScheduleFollowerTest : public testing::TestWithParam<TFollowCase> {};

TEST_P(ScheduleFollowerTest, ActsOnceAtEachBorder) {
    const TFollowCase& c = GetParam();
    TSchedule schedule;
    for (const char* line : c.Periods) schedule.push_back(*ParseSchedulePeriod(line));
    // One follower lives through all of a row's steps, so each Check sees the state the earlier
    // checks left. In every row the first Check names the current mode, even when it is Off.
    TScheduleFollower follower;
    for (const TStep& step : c.Steps) {
        SCOPED_TRACE(step.At);
        // For the Friday period 08:00-18:00, the answers are Off at 07:59, Continuous at 08:00,
        // nothing at 17:59, and Off at 18:00. Two adjacent Continuous periods meeting at 12:00
        // produce nothing there, since the wanted mode does not change. On the daylight-saving
        // days, the clock jumps from 01:59 to 03:00 or replays 02:00 to 02:59. Each border is
        // acted on once, and a period skipped by the jump is never started. Stepping back from
        // 18:10 to 17:40 does not restart the finished period, while 20:00 to 10:00 counts as a
        // new time.
        const auto said = follower.Check(schedule, Local(step.At));
        if (step.Expected) {
            ASSERT_TRUE(said) << "expected " << *step.Expected;
            EXPECT_EQ(*said, *step.Expected);
        } else {
            // As above, *said is only read when the assertion fails, that is when said holds a
            // value.
            EXPECT_FALSE(said) << "said " << *said;
        }
    }
}

// 2026-03-27 is a Friday; 2026-03-29 and 2026-10-25 are the Sundays that
// daylight saving starts (02:00 -> 03:00) and ends (03:00 -> 02:00) in
// much of Europe.
INSTANTIATE_TEST_SUITE_P(
    Clocks, ScheduleFollowerTest,
    testing::Values(
        TFollowCase{"FirstCheckTakesTheCurrentPeriod",
                    {"1-5 08:00-18:00 continuous"},
                    {{"2026-03-27 12:00", M::Continuous}, {"2026-03-27 12:01", {}}, {"2026-03-27 17:59", {}}}},
        TFollowCase{"FirstCheckOutsideSaysOff", {"1-5 08:00-18:00 continuous"}, {{"2026-03-27 07:00", M::Off}}},
        TFollowCase{"StartAndStopAtTheBorders",
                    {"1-5 08:00-18:00 continuous"},
                    {{"2026-03-27 07:59", M::Off},
                     {"2026-03-27 08:00", M::Continuous},
                     {"2026-03-27 17:59", {}},
                     {"2026-03-27 18:00", M::Off},
                     {"2026-03-27 18:01", {}}}},
        TFollowCase{"AdjacentPeriodsOfOneModeAreNoBorder",
                    {"5 08:00-12:00 continuous", "5 12:00-18:00 continuous"},
                    {{"2026-03-27 11:59", M::Continuous}, {"2026-03-27 12:00", {}}, {"2026-03-27 18:00", M::Off}}},
        TFollowCase{"ModeChangeInsideTheDay",
                    {"5 08:00-12:00 continuous", "5 12:00-18:00 motion"},
                    {{"2026-03-27 11:59", M::Continuous}, {"2026-03-27 12:00", M::Motion}}},
        TFollowCase{"OverMidnightAndTheWeekEnd",
                    {"7 22:00-06:00 motion"},
                    {{"2026-03-29 21:59", M::Off},
                     {"2026-03-29 22:00", M::Motion},
                     {"2026-03-30 00:00", {}},
                     {"2026-03-30 05:59", {}},
                     {"2026-03-30 06:00", M::Off}}},
        TFollowCase{"DaylightSavingStartsInsideAPeriodStart",
                    // 02:30 never shows on this day: the jump lands in the period.
                    {"7 02:30-05:00 continuous"},
                    {{"2026-03-29 01:59", M::Off}, {"2026-03-29 03:00", M::Continuous}, {"2026-03-29 05:00", M::Off}}},
        TFollowCase{"DaylightSavingStartsOverAWholePeriod",
                    // 02:15-02:45 does not exist on this day: nothing to record.
                    {"7 02:15-02:45 continuous"},
                    {{"2026-03-29 01:59", M::Off}, {"2026-03-29 03:00", {}}}},
        TFollowCase{"DaylightSavingEndsAfterAStop",
                    // 02:00-02:59 comes twice: the stop at 02:30 happens once.
                    {"7 00:00-02:30 continuous"},
                    {{"2026-10-25 02:29", M::Continuous},
                     {"2026-10-25 02:30", M::Off},
                     {"2026-10-25 02:59", {}},
                     {"2026-10-25 02:00", {}},
                     {"2026-10-25 02:29", {}},
                     {"2026-10-25 02:30", {}},
                     {"2026-10-25 03:00", {}}}},
        TFollowCase{"DaylightSavingEndsAfterAStart",
                    {"7 02:30-04:00 continuous"},
                    {{"2026-10-25 02:29", M::Off},
                     {"2026-10-25 02:30", M::Continuous},
                     {"2026-10-25 02:59", {}},
                     {"2026-10-25 02:00", {}},
                     {"2026-10-25 02:30", {}},
                     {"2026-10-25 04:00", M::Off}}},
        TFollowCase{"ClockSetBackOverAStopAndABorderLater",
                    {"5 08:00-18:00 continuous", "5 18:30-20:00 motion"},
                    {{"2026-03-27 18:10", M::Off},
                     {"2026-03-27 17:40", {}},
                     {"2026-03-27 18:00", {}},
                     {"2026-03-27 18:29", {}},
                     {"2026-03-27 18:30", M::Motion}}},
        TFollowCase{"ClockSetBackFarIsANewTime",
                    {"5 08:00-18:00 continuous"},
                    {{"2026-03-27 20:00", M::Off}, {"2026-03-27 10:00", M::Continuous}, {"2026-03-27 18:00", M::Off}}},
        TFollowCase{"ClockSetForwardOverAWholeDay",
                    {"1-5 08:00-18:00 continuous"},
                    {{"2026-03-26 12:00", M::Continuous}, {"2026-03-27 12:00", {}}, {"2026-03-28 12:00", M::Off}}},
        TFollowCase{"EmptyScheduleIsOff", {}, {{"2026-03-27 12:00", M::Off}, {"2026-03-27 13:00", {}}}}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace talvane
