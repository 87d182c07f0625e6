/*
 * Turns the recorder's folder and file names into instants, and instants back into local text. The
 * name parsers check fixed-width digit fields with the small helpers. They then hand the date and
 * time to LocalTimeMs, which validates the ranges and looks up the start of that local hour in a
 * per-thread cache, emptied whenever TZ changes. HourStart asks mktime for the hour with the
 * summer flag set and then cleared, and keeps the readings that round-trip through localtime_r.
 * That gives two instants for a repeated hour, one for an ordinary hour, and the moved instant for
 * a skipped one.
 */
#include "player/library/RecordingName.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unordered_map>

namespace talvane::player {
namespace {

// Returns false when the range runs past the end, so callers can ask for 14 digits of a short name
// without checking its length first.
bool AllDigits(const std::string& text, size_t from, size_t count) {
    if (from + count > text.size()) return false;
    for (size_t i = from; i < from + count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// Reads `count` decimal digits with no checks of its own; callers confirm them first with
// AllDigits. Example: "1234" from 1, count 2 gives 23.
int Number(const std::string& text, size_t from, size_t count) {
    int value = 0;
    for (size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

// Matches against an upper-case literal, upper-casing each letter of `text` first. The final check
// refuses text longer than the literal, so "ac" matches "AC" but "ACX" does not.
bool SameLetters(const std::string& text, const char* upper) {
    size_t i = 0;
    for (; upper[i]; ++i)
        if (i >= text.size() || std::toupper(static_cast<unsigned char>(text[i])) != upper[i]) return false;
    return i == text.size();
}

}  // namespace

namespace {

// The instants where an hour of local time starts: two for the hour a
// fall-back repeats, else one.
struct THourStart {
    int64_t FirstMs = 0;
    int64_t SecondMs = 0;
};

// mktime reads the time zone anew on every call (a stat of /etc/localtime);
// an index of tens of thousands of file names asks for few distinct hours.
// Clocks change only at whole hours, so the start of an hour is enough.
// Kept per zone: a process that changes TZ (tests do) starts over.
struct THourCache {
    std::string Zone;
    std::unordered_map<int64_t, std::optional<THourStart>> Hours;
};

std::optional<THourStart> HourStart(int year, int month, int day, int hour);

}  // namespace

std::optional<int64_t> LocalTimeMs(int year, int month, int day, int hour, int minute, int second,
                                   TRepeatedHour pick) {
    // Day 31 passes here for every month; HourStart later refuses dates that mktime had to move
    // into the next month.
    if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    // Each thread has its own cache, so no locking is needed. The zone text is compared on every
    // call, and a change empties the cache.
    thread_local THourCache cache;
    const char* zone = std::getenv("TZ");
    if (cache.Zone != (zone ? zone : "")) {
        cache.Zone = zone ? zone : "";
        cache.Hours.clear();
    }
    // Packs the fields as the decimal digits yyyymmddhh. Month, day and hour are each below 100,
    // so two distinct hours never share a key.
    const int64_t key = ((int64_t(year) * 100 + month) * 100 + day) * 100 + hour;
    auto found = cache.Hours.find(key);
    if (found == cache.Hours.end()) {
        // Past 100000 hours the whole map is dropped rather than evicted entry by entry. A refused
        // hour is stored as nothing too, so an impossible date is worked out only once.
        if (cache.Hours.size() > 100000) cache.Hours.clear();
        found = cache.Hours.emplace(key, HourStart(year, month, day, hour)).first;
    }
    if (!found->second) return std::nullopt;
    // Outside a repeated hour FirstMs equals SecondMs, so `pick` only matters there. Minutes and
    // seconds add linearly: 5 min 7 s gives start + (5*60+7)*1000 = start + 307000.
    const int64_t start = pick == TRepeatedHour::First ? found->second->FirstMs : found->second->SecondMs;
    return start + (int64_t(minute) * 60 + second) * 1000;
}

namespace {

// mktime of the hour's start with the given summer-time flag; the instant
// when the local clock really shows that hour then, else nothing.
std::optional<int64_t> HourStartWithFlag(int year, int month, int day, int hour, int isDst) {
    // Zero-initialised, so minutes and seconds are 0 and mktime gives the very start of the hour.
    std::tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    // A forced flag that does not hold on that date makes mktime shift the result by the zone's
    // summer offset. The round trip below catches that shift.
    when.tm_isdst = isDst;
    const std::time_t seconds = std::mktime(&when);
    if (seconds == std::time_t(-1)) return std::nullopt;
    std::tm back{};
    localtime_r(&seconds, &back);
    // The wall clock must show the same hour, day and month again; otherwise this flag does not
    // fit the date and the reading is dropped.
    if (back.tm_hour != hour || back.tm_mday != day || back.tm_mon != month - 1) return std::nullopt;
    return int64_t(seconds) * 1000;
}

std::optional<THourStart> HourStart(int year, int month, int day, int hour) {
    // In a repeated hour both flags round-trip, an hour apart, and the smaller one is the first
    // pass. In an ordinary hour only one flag round-trips, and its instant fills both fields.
    const auto summer = HourStartWithFlag(year, month, day, hour, 1);
    const auto standard = HourStartWithFlag(year, month, day, hour, 0);
    if (summer && standard) return THourStart{std::min(*summer, *standard), std::max(*summer, *standard)};
    if (summer || standard) {
        const int64_t ms = summer ? *summer : *standard;
        return THourStart{ms, ms};
    }
    // An hour the clocks skipped: mktime moves it past the change.
    std::tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    // With -1, mktime decides summer time itself; this is what yields the instant past the change
    // for a skipped hour.
    when.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&when);
    // mktime normalises 31 February into March: refuse what it had to move.
    if (seconds == std::time_t(-1) || when.tm_mday != day || when.tm_mon != month - 1) return std::nullopt;
    // A skipped hour has a single instant, so both fields hold it.
    return THourStart{int64_t(seconds) * 1000, int64_t(seconds) * 1000};
}

}  // namespace

std::string FormatLocalTime(int64_t ms) {
    // Rounds toward minus infinity for times before the epoch: -1 ms gives (-1-999)/1000 = -1 s,
    // not 0, so the text shows the second before the epoch.
    std::time_t seconds = std::time_t(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm when{};
    localtime_r(&seconds, &when);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", when.tm_year + 1900, when.tm_mon + 1,
                  when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
    return text;
}

std::optional<int64_t> ParseLocalTime(const std::string& text, TRepeatedHour pick) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char tail = 0;
    int n = 0;
    // The length selects the shape: 19 with seconds, 16 with minutes, 10 with the date only. The
    // trailing %c makes the count one too high when anything follows, and fields left unread stay
    // 0, so a bare date means midnight.
    if (text.size() == 19 && std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &year, &month, &day, &hour,
                                         &minute, &second, &tail) == 6)
        n = 6;
    else if (text.size() == 16 &&
             std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d%c", &year, &month, &day, &hour, &minute, &tail) == 5)
        n = 5;
    else if (text.size() == 10 && std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &tail) == 3)
        n = 3;
    if (n == 0) return std::nullopt;
    // %d also accepts a sign or a space, such as "+1" in a two-digit field. So every position is
    // checked: separators at 4, 7, 10, 13 and 16, and digits everywhere else.
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i]));
        const char expected = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : 0;
        if (expected ? text[i] != expected : !digit) return std::nullopt;
    }
    return LocalTimeMs(year, month, day, hour, minute, second, pick);
}

int DayOf(int64_t ms) {
    std::time_t seconds = std::time_t(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm when{};
    localtime_r(&seconds, &when);
    // The result is year*10000 + month*100 + day, the same shape as a day folder.
    return (when.tm_year + 1900) * 10000 + (when.tm_mon + 1) * 100 + when.tm_mday;
}

int64_t DayStartMs(int day) {
    // Splits yyyymmdd back into its fields and returns local midnight, taking the first reading if
    // midnight repeats. An invalid day gives 0 rather than nothing.
    return LocalTimeMs(day / 10000, day / 100 % 100, day % 100, 0, 0, 0).value_or(0);
}

std::optional<int> ParseDayFolder(const std::string& text) {
    if (text.size() != 8 || !AllDigits(text, 0, 8)) return std::nullopt;
    // The date has to be valid at midnight, so month 13 or day 00 fails. The number returned is
    // the whole folder text read as digits.
    if (!LocalTimeMs(Number(text, 0, 4), Number(text, 4, 2), Number(text, 6, 2), 0, 0, 0)) return std::nullopt;
    return Number(text, 0, 8);
}

std::optional<int> ParseChannelFolder(const std::string& text) {
    // One or two digits with no leading zero, so "0" and "01" are refused.
    if (text.empty() || text.size() > 2 || !AllDigits(text, 0, text.size()) || text[0] == '0') return std::nullopt;
    const int channel = Number(text, 0, text.size());
    if (channel < 1 || channel > MaxChannels) return std::nullopt;
    return channel;
}

std::optional<TRecordKind> ParseKindFolder(const std::string& text) {
    if (SameLetters(text, "CC")) return TRecordKind::Continuous;
    if (SameLetters(text, "AC")) return TRecordKind::Motion;
    return std::nullopt;
}

std::optional<TRecordingName> ParseRecordingName(const std::string& dayFolder, const std::string& channelFolder,
                                                 const std::string& kindFolder, const std::string& fileName) {
    const auto day = ParseDayFolder(dayFolder);
    const auto channel = ParseChannelFolder(channelFolder);
    const auto kind = ParseKindFolder(kindFolder);
    if (!day || !channel || !kind) return std::nullopt;

    // "<channel-1>-1-" then 14 digits, an optional "_n", then ".MPG".
    const std::string prefix = std::to_string(*channel - 1) + "-1-";
    // compare clamps at the end of a short name, which then just fails. For example, channel 3
    // needs the prefix "2-1-".
    if (fileName.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const size_t stamp = prefix.size();
    if (!AllDigits(fileName, stamp, 14)) return std::nullopt;
    size_t at = stamp + 14;
    int attempt = 1;
    // The suffix is "_" followed by 1 to 4 digits, with no leading zero and a value of at least 2.
    // "_1" and "_01" are refused, since the plain name already stands for attempt 1.
    if (at < fileName.size() && fileName[at] == '_') {
        size_t digits = 0;
        while (at + 1 + digits < fileName.size() && std::isdigit(static_cast<unsigned char>(fileName[at + 1 + digits])))
            ++digits;
        if (digits == 0 || digits > 4 || fileName[at + 1] == '0') return std::nullopt;
        attempt = Number(fileName, at + 1, digits);
        if (attempt < 2) return std::nullopt;
        at += 1 + digits;
    }
    // When nothing follows the stamp, substr gives empty text and the match fails, so the
    // extension is required.
    if (!SameLetters(fileName.substr(at), ".MPG")) return std::nullopt;

    const int fields[6] = {Number(fileName, stamp, 4),     Number(fileName, stamp + 4, 2),
                           Number(fileName, stamp + 6, 2), Number(fileName, stamp + 8, 2),
                           Number(fileName, stamp + 10, 2), Number(fileName, stamp + 12, 2)};
    // Nothing here means the stamp holds an impossible date or time.
    const auto start = LocalTimeMs(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
    if (!start) return std::nullopt;
    const auto second = LocalTimeMs(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5],
                                    TRepeatedHour::Second);
    TRecordingName name;
    name.Channel = *channel;
    name.Kind = *kind;
    name.StartMs = *start;
    // Outside a repeated hour this equals StartMs.
    name.SecondStartMs = second.value_or(*start);
    name.Attempt = attempt;
    return name;
}

}  // namespace talvane::player
