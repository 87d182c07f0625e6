// How much of a motion channel's stream its pre-alarm buffer keeps.
//
// The history written at an alarm reaches back PreRecordSeconds (with
// PreRecord on; 5 s with it off) and one second more - the time motion
// takes to be found: two pictures 0.2 s apart compared, then delivered -
// from the key frame at or before that moment.
// So at an alarm the ring holds up to that time plus one key-frame interval.
//
// The ring starts sized for that many seconds at the channel's configured
// bit rate (Max_Bps, but never less than 4 Mbit/s) with a quarter to spare,
// and grows with the stream's real rate as it runs. It is bounded at 64 MB
// per channel (1 GB for 16): above that (a long time at a high rate) the ring
// keeps the newest 64 MB that begin at a key frame, so the history written at
// an alarm is shorter than asked, never the memory larger; the recorder
// counts and tells what it could not keep.
#pragma once

#include <cstdint>

#include "config/Config.h"

namespace talvane {

// History kept with pre-record off: about what 150 frame units (frames and
// motion packets, 30 a second at 25 fps) always held.
constexpr int32_t DefaultHistorySeconds = 5;
// The time motion takes to be found, kept on top of the history asked for.
constexpr int32_t DetectionAllowanceMs = 1000;

struct TPreAlarmSize {
    int32_t HistoryMs = DefaultHistorySeconds * 1000 + DetectionAllowanceMs;
    int32_t RingBytes = 524288;
};

TPreAlarmSize PreAlarmSizeOf(const TDSPConfig& config);

}  // namespace talvane
