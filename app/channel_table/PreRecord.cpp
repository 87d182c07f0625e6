/*
 * Sizes a motion channel's pre-alarm history and ring from its configuration, and leaves the
 * defaults when PreRecord is off.
 */
#include "app/channel_table/PreRecord.h"

#include <algorithm>

#include "Unit/AlarmFile.h"

namespace talvane {
namespace {

constexpr int64_t LowestAssumedBitsPerSecond = 4'000'000;

}  // namespace

TPreAlarmSize PreAlarmSizeOf(const TDSPConfig& config) {
    TPreAlarmSize size;
    if (!config.PreRecord) return size;
    const int64_t seconds = std::clamp(config.PreRecordSeconds, PreRecordSecondsLow, PreRecordSecondsHigh);
    size.HistoryMs = static_cast<int32_t>(seconds * 1000 + DetectionAllowanceMs);
    const int64_t bytesPerSecond = std::max<int64_t>(config.Max_Bps, LowestAssumedBitsPerSecond) / 8;
    // For example, 10 s at Max_Bps 2,000,000 is raised to 4,000,000 bit/s, giving 500,000 B/s × 10
    // × 5/4 = 6,250,000 bytes before the TAlarmFile bounds are applied.
    const int64_t bytes = seconds * bytesPerSecond * 5 / 4;
    size.RingBytes = static_cast<int32_t>(
        std::clamp<int64_t>(bytes, TAlarmFile::RingBytes, TAlarmFile::MaxRingBytes));
    return size;
}

}  // namespace talvane
