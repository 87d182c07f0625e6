// The place and name of a recording file, read back:
//   <drive folder>/DVRDAT/<yyyymmdd>/<channel 1..16>/CC|AC/<channel-1>-1-<yyyymmddhhnnss>[_n].MPG
// (the recorder's layout; "_n" is the clash suffix of a second file started
// within the same second).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace talvane::player {

enum class TRecordKind { Continuous, Motion };  // CC, AC

inline constexpr int MaxChannels = 16;

struct TRecordingName {
    int Channel = 0;        // 1-based, as users and the folder names count
    TRecordKind Kind = TRecordKind::Continuous;
    // The local time in the name as an instant, ms since the epoch. In the
    // hour a fall-back repeats, the same local time names two instants:
    // StartMs is the first (summer time), SecondStartMs the second; else
    // they are equal. The index decides which one a file means.
    int64_t StartMs = 0;
    int64_t SecondStartMs = 0;
    int Attempt = 1;        // 1: the name itself, n: "_n"
};

// The folder texts and the file name of one file. Nothing when they do not
// follow the layout (wrong channel in the name, bad date, other extension).
// Letters of "CC"/"AC" and ".MPG" match in either case.
std::optional<TRecordingName> ParseRecordingName(const std::string& dayFolder, const std::string& channelFolder,
                                                 const std::string& kindFolder, const std::string& fileName);

// "yyyymmdd" -> a valid date, or nothing.
std::optional<int> ParseDayFolder(const std::string& text);  // yyyymmdd as a number
// 1..16 from a channel folder name, or nothing.
std::optional<int> ParseChannelFolder(const std::string& text);
std::optional<TRecordKind> ParseKindFolder(const std::string& text);

// Local time is turned into instants here, once, by the zone's rules (the
// TZ of the process). A local time of the hour a fall-back repeats names
// two instants; which one is wanted, the caller says. A local time the
// clocks skipped (spring forward) is read as the instant after the change
// that it would be had the clocks not moved (02:30 -> 03:30 summer time).
enum class TRepeatedHour { First, Second };

// Local broken-down time -> ms since the epoch (mktime, cached by hour).
std::optional<int64_t> LocalTimeMs(int year, int month, int day, int hour, int minute, int second,
                                   TRepeatedHour pick = TRepeatedHour::First);
// "yyyy-mm-dd hh:nn:ss" of a time in ms (the seconds truncated).
std::string FormatLocalTime(int64_t ms);
// Parses "yyyy-mm-dd hh:nn:ss" (also "yyyy-mm-dd hh:nn" and "yyyy-mm-dd");
// nothing for any other text or an impossible date or time.
std::optional<int64_t> ParseLocalTime(const std::string& text, TRepeatedHour pick = TRepeatedHour::First);
// The day of a time as yyyymmdd, and the start of that day.
int DayOf(int64_t ms);
int64_t DayStartMs(int day);

}  // namespace talvane::player
