// How much of a motion channel's stream its pre-alarm buffer keeps.
//
// Without pre-record: fewer than 150 frame units in the ring's 512 KB, as
// always. With it (PreRecord, PreRecordSeconds): the frame units of that
// many seconds at the channel's frame rate, in a ring sized for that many
// seconds at the channel's bit rate - Max_Bps, but never less than 4 Mbit/s,
// since the stream's real rate is not known before it runs - with a quarter
// to spare. The ring is bounded at 64 MB per channel (1 GB for 16): above
// that (a long time at a high rate) the ring keeps the newest 64 MB, so the
// history written at an alarm is shorter than asked, never the memory larger.
#pragma once

#include <cstdint>

#include "config/Config.h"

namespace talvane {

struct TPreAlarmSize {
    int32_t LimitUnits = 150;
    int32_t RingBytes = 524288;
};

TPreAlarmSize PreAlarmSizeOf(const TDSPConfig& config);

}  // namespace talvane
