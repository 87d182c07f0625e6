// Recording schedules: per channel, periods of the week with the way the
// channel records in them, and the decision which mode a local time wants.
//
// Pure values and functions, no clock of their own: the caller hands in the
// local time (std::tm as localtime_r fills it), so tests drive any date,
// daylight-saving change or clock set back.
//
// A period as Config.ini stores it (`Schedule1=1-5 08:00-18:00 continuous`):
//   <days> <start>-<end> <mode>
//   days   1 = Monday .. 7 = Sunday, a comma list of days and ranges
//          ("1-5", "6,7", "1,3,5", "6-1" runs over the week's end);
//   start  hh:mm, 00:00 .. 23:59; end hh:mm, 00:00 .. 24:00. An end at or
//          before the start runs past midnight into the next day (for
//          day 7, into Monday): "5 22:00-06:00" is Friday 22:00 to
//          Saturday 06:00;
//   mode   continuous, motion or off.
// Where periods overlap, off wins over continuous, continuous over motion
// (so an "off" period cuts a hole into longer ones). Outside every period a
// channel with a schedule does not record.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvane {

enum class TScheduleMode : uint8_t { Off, Continuous, Motion };

struct TSchedulePeriod {
    uint8_t Days = 0;          // bit d for std::tm::tm_wday d (0 = Sunday .. 6 = Saturday)
    int32_t StartMinute = 0;   // minute of the day, 0 .. 1439
    int32_t EndMinute = 1440;  // 1 .. 1440; at or before StartMinute: on the next day
    TScheduleMode Mode = TScheduleMode::Continuous;

    bool operator==(const TSchedulePeriod&) const = default;
};

// A channel's periods, in the order they were stored; empty: no schedule.
using TSchedule = std::vector<TSchedulePeriod>;

// A channel keeps at most this many periods (Schedule1 .. Schedule32).
constexpr int32_t MaxSchedulePeriods = 32;

// Reads one period in the form above (blanks around the parts allowed,
// mode names in any case). Nothing for any other text.
std::optional<TSchedulePeriod> ParseSchedulePeriod(std::string_view text);
// The period in the form above, days Monday first with runs as ranges
// ("1-5 08:00-18:00 continuous").
std::string ScheduleText(const TSchedulePeriod& period);
// The days alone as ScheduleText writes them ("1-5", "6-7", "1,3").
std::string ScheduleDaysText(uint8_t days);
// "continuous", "motion" or "off".
const char* ScheduleModeName(TScheduleMode mode);

// The mode the schedule wants on weekday `weekday` (0 = Sunday) at minute
// `minuteOfDay` (0 .. 1439): the strongest of the periods covering it, Off
// when none does.
TScheduleMode ScheduledModeAt(const TSchedule& schedule, int weekday, int minuteOfDay);

// Local wall time as a count of minutes that grows with the calendar (days
// since 1970-01-01 of the shown date × 1440 + minute of the day). A clock
// set back, or the repeated hour at the end of daylight saving, shows as a
// smaller count.
int64_t WallMinutes(const std::tm& local);

// Follows one channel's schedule from check to check (about once a second)
// and says when the channel should change its mode:
//   - the first check takes the current period's mode;
//   - afterwards only a change of the wanted mode is acted on, so a manual
//     start or stop holds until the next border, and a clock jump forward
//     over borders is one change to the mode of where it lands;
//   - a clock set back (at most HoldBackMinutes, as daylight saving's end)
//     changes nothing until the wall clock is back where it was: the borders
//     in between were crossed once already, so a recording is never stopped
//     twice at the same border nor started again inside a period it left.
//     A clock set back further is a new time: the mode of its period is
//     taken at once.
class TScheduleFollower {
public:
    static constexpr int64_t HoldBackMinutes = 120;

    // The mode to take now, or nothing to do.
    std::optional<TScheduleMode> Check(const TSchedule& schedule, const std::tm& local);
    // Forget what was followed (the schedule was removed): the next check
    // acts as the first.
    void Reset();

private:
    std::optional<TScheduleMode> Followed;  // the last mode handed out
    int64_t ReachedMinutes = 0;             // the latest wall time seen; valid with Followed
};

}  // namespace talvane
