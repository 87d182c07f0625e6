/*
 * Parses and prints the schedule periods of Config.ini and decides which recording mode a local
 * time wants. ParseSchedulePeriod splits a line into three words and hands them to ParseDays,
 * ParseClock and ParseMode. ScheduleText and ScheduleDaysText turn a period back into that form.
 * ScheduledModeAt tests every period with Covers and keeps the strongest mode.
 * TScheduleFollower::Check turns the std::tm into WallMinutes, derives the weekday from the date,
 * and reports only changes of the wanted mode; it holds still while a clock set back replays
 * minutes already passed.
 */
#include "config/Schedule.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace talvane {
namespace {

constexpr int MinutesPerDay = 1440;

// Day numbers as written (1 = Monday .. 7 = Sunday) and std::tm's weekdays.
int WeekdayOfNumber(int number) { return number % 7; }

// Characters are tested as unsigned char, so bytes above 127 never reach std::isspace as negative
// values.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// The next word (up to a blank) of `text`, taken off it.
std::string_view TakeWord(std::string_view& text) {
    // Leading blanks are dropped first, so words may be separated by any run of blanks. Once only
    // blanks remain, the word comes back empty, and the parsers below refuse it.
    text = Trim(text);
    size_t end = 0;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    return word;
}

// Exactly one digit 1..7 after trimming; "07", "8" or an empty part give nothing.
std::optional<int> DayNumber(std::string_view text) {
    text = Trim(text);
    if (text.size() != 1 || text[0] < '1' || text[0] > '7') return std::nullopt;
    return text[0] - '0';
}

// Builds a tm_wday bit mask from a comma list of single days and first-last ranges. Example: "6-1"
// walks 6, 7, 1 and sets bits 6, 0 and 1, which gives 64 + 1 + 2 = 67.
std::optional<uint8_t> ParseDays(std::string_view text) {
    uint8_t days = 0;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        // A trailing comma leaves an empty rest and is refused here. An empty item in the middle
        // ("1,,2") fails in DayNumber instead.
        if (comma != std::string_view::npos && text.empty()) return std::nullopt;  // "1,"
        const size_t dash = item.find('-');
        const auto first = DayNumber(item.substr(0, dash));
        const auto last = dash == std::string_view::npos ? first : DayNumber(item.substr(dash + 1));
        if (!first || !last) return std::nullopt;
        // A range may run over the week's end ("6-1": Saturday to Monday).
        for (int number = *first;; number = number % 7 + 1) {
            // The step number % 7 + 1 turns 7 into 1, so a range whose last day comes before its
            // first wraps through Sunday; equal ends ("3-3") give the one day.
            days |= static_cast<uint8_t>(1u << WeekdayOfNumber(number));
            if (number == *last) break;
        }
    }
    // Each item sets at least one bit, so only an empty word reaches this with no day and is
    // refused; a parsed period always names a day.
    if (days == 0) return std::nullopt;
    return days;
}

// "hh:mm" as a minute of the day; 24:00 only when `endOfDay` is allowed.
std::optional<int32_t> ParseClock(std::string_view text, bool endOfDay) {
    text = Trim(text);
    // Exactly two digits, a colon and two digits; "8:00" and "08:00:00" are refused.
    if (text.size() != 5 || text[2] != ':') return std::nullopt;
    for (size_t i : {0u, 1u, 3u, 4u})
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    const int hour = (text[0] - '0') * 10 + (text[1] - '0');
    const int minute = (text[3] - '0') * 10 + (text[4] - '0');
    if (minute > 59) return std::nullopt;
    const int32_t value = hour * 60 + minute;
    // Hours up to 99 pass the digit test, so the range is checked on the total: 23:59 gives 1439
    // and is accepted, 24:00 gives 1440 and is accepted only as an end, and 24:01 gives 1441 and
    // is refused.
    if (value < MinutesPerDay || (endOfDay && value == MinutesPerDay)) return value;
    return std::nullopt;
}

// The inverse of ParseClock for 0..1440: 510 prints as "08:30" and 1440 as "24:00".
std::string ClockText(int32_t minute) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", minute / 60, minute % 60);
    return text;
}

// Lower-cases the word and compares it with ScheduleModeName of each mode, so reading and writing
// share one spelling; "Motion" and "MOTION" both give Motion.
std::optional<TScheduleMode> ParseMode(std::string_view text) {
    std::string lower(Trim(text));
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (TScheduleMode mode : {TScheduleMode::Off, TScheduleMode::Continuous, TScheduleMode::Motion})
        if (lower == ScheduleModeName(mode)) return mode;
    return std::nullopt;
}

bool HasDay(uint8_t days, int weekday) { return (days >> weekday) & 1u; }

// When the end is after the start, the period lies within one day. Otherwise it runs past
// midnight, and an end equal to the start covers 24 hours. Example: Friday only, 22:00 (1320) to
// 06:00 (360): Friday 23:00 matches the first test, and Saturday 05:00 matches the second.
bool Covers(const TSchedulePeriod& period, int weekday, int minute) {
    if (period.EndMinute > period.StartMinute)
        return HasDay(period.Days, weekday) && minute >= period.StartMinute && minute < period.EndMinute;
    // Past midnight: the evening of a listed day, or the morning after one.
    const int dayBefore = (weekday + 6) % 7;
    return (HasDay(period.Days, weekday) && minute >= period.StartMinute) ||
           (HasDay(period.Days, dayBefore) && minute < period.EndMinute);
}

// Off is strongest, then continuous, then motion.
int Strength(TScheduleMode mode) {
    switch (mode) {
    case TScheduleMode::Off: return 3;
    case TScheduleMode::Continuous: return 2;
    case TScheduleMode::Motion: return 1;
    }
    // Only a value outside the three enumerators gets 0, so every named mode outranks it.
    return 0;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
int64_t DaysFromCivil(int64_t year, int month, int day) {
    // Counting years from March puts February's leap day at the year's end, so no leap test is
    // needed; January and February count as the previous year.
    year -= month <= 2;
    // Eras of 400 years (146097 days) repeat the calendar; subtracting 399 makes the division
    // round down for negative years.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    // Days before the month within the March-based year: 1 March gives 0, and 1 January (shifted
    // month 10) gives (1530 + 2) / 5 = 306.
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // For 1970-01-01 the era part comes to 4 * 146097 + 135080 = 719468, so that date gives 0.
    return era * 146097 + dayOfEra - 719468;
}

}  // namespace

// ParseMode accepts exactly these strings, so changing one changes both reading and writing of a
// period.
const char* ScheduleModeName(TScheduleMode mode) {
    switch (mode) {
    case TScheduleMode::Off: return "off";
    case TScheduleMode::Continuous: return "continuous";
    case TScheduleMode::Motion: return "motion";
    }
    return "off";
}

// The line must have exactly three words; fewer or more make it invalid. Only the first dash
// splits the times, so "08:00-18:00-20:00" hands "18:00-20:00" to ParseClock, which refuses it by
// its length.
std::optional<TSchedulePeriod> ParseSchedulePeriod(std::string_view text) {
    std::string_view rest = text;
    const std::string_view days = TakeWord(rest);
    const std::string_view times = TakeWord(rest);
    const std::string_view mode = TakeWord(rest);
    if (!Trim(rest).empty()) return std::nullopt;
    const size_t dash = times.find('-');
    if (dash == std::string_view::npos) return std::nullopt;

    TSchedulePeriod period;
    const auto parsedDays = ParseDays(days);
    const auto start = ParseClock(times.substr(0, dash), false);
    const auto end = ParseClock(times.substr(dash + 1), true);
    const auto parsedMode = ParseMode(mode);
    // All four parts are parsed before any is checked, and the period is filled only when all
    // succeeded.
    if (!parsedDays || !start || !end || !parsedMode) return std::nullopt;
    period.Days = *parsedDays;
    period.StartMinute = *start;
    period.EndMinute = *end;
    period.Mode = *parsedMode;
    return period;
}

std::string ScheduleDaysText(uint8_t days) {
    std::string text;
    // Monday first; a run of two or more days as a range.
    for (int number = 1; number <= 7;) {
        if (!HasDay(days, WeekdayOfNumber(number))) {
            ++number;
            continue;
        }
        // The run is extended only up to Sunday (7) and never wraps, so days read as "6-1" print
        // as "1,6-7".
        int last = number;
        while (last < 7 && HasDay(days, WeekdayOfNumber(last + 1))) ++last;
        if (!text.empty()) text += ',';
        text += std::to_string(number);
        if (last > number) text += '-' + std::to_string(last);
        number = last + 1;
    }
    return text;
}

// Gives a line that ParseSchedulePeriod reads back to an equal period, e.g. Monday to Friday,
// 480..1080, continuous gives "1-5 08:00-18:00 continuous".
std::string ScheduleText(const TSchedulePeriod& period) {
    return ScheduleDaysText(period.Days) + ' ' + ClockText(period.StartMinute) + '-' +
           ClockText(period.EndMinute) + ' ' + ScheduleModeName(period.Mode);
}

// The first covering period sets the mode whatever its strength, and later ones replace it only
// when stronger. The order of periods thus never changes the result, and a minute no period covers
// gives Off.
TScheduleMode ScheduledModeAt(const TSchedule& schedule, int weekday, int minuteOfDay) {
    TScheduleMode wanted = TScheduleMode::Off;
    bool covered = false;
    for (const TSchedulePeriod& period : schedule) {
        if (!Covers(period, weekday, minuteOfDay)) continue;
        if (!covered || Strength(period.Mode) > Strength(wanted)) wanted = period.Mode;
        covered = true;
    }
    return wanted;
}

// tm_year counts from 1900 and tm_mon from 0; tm_wday and tm_isdst are not read, so the count
// follows the displayed date and time alone.
int64_t WallMinutes(const std::tm& local) {
    return DaysFromCivil(int64_t{local.tm_year} + 1900, local.tm_mon + 1, local.tm_mday) * MinutesPerDay +
           local.tm_hour * 60 + local.tm_min;
}

std::optional<TScheduleMode> TScheduleFollower::Check(const TSchedule& schedule, const std::tm& local) {
    const int64_t wall = WallMinutes(local);
    // While the clock is behind the latest time seen by at most HoldBackMinutes, nothing happens
    // and ReachedMinutes is not lowered, so the hold lasts until the clock passes it again.
    // Example: 03:00 was reached and the clock goes back to 02:00; the difference of 60 is within
    // 120, so nothing changes. A difference of 121 would be taken as a new time.
    if (Followed && wall < ReachedMinutes && ReachedMinutes - wall <= HoldBackMinutes) return std::nullopt;
    ReachedMinutes = wall;
    // The weekday from the date itself (1970-01-01 was a Thursday).
    const int64_t day = wall / MinutesPerDay - (wall % MinutesPerDay < 0 ? 1 : 0);
    // Day 0 was a Thursday (4); the double remainder keeps negative days in 0..6.
    const int weekday = static_cast<int>(((day + 4) % 7 + 7) % 7);
    const TScheduleMode wanted = ScheduledModeAt(schedule, weekday, static_cast<int>(wall - day * MinutesPerDay));
    // Followed is empty on the first check, so any mode is handed out then; afterwards an
    // unchanged wanted mode gives nothing, and a manual change holds.
    if (Followed == wanted) return std::nullopt;
    Followed = wanted;
    return wanted;
}

void TScheduleFollower::Reset() {
    Followed.reset();
    // ReachedMinutes is only compared while Followed is set, so clearing Followed already makes
    // the next Check act as the first.
    ReachedMinutes = 0;
}

}  // namespace talvane
