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
    const int64_t frameRate = std::clamp(config.FrameRate, 1, 30);
    // One unit more than the seconds hold: the history is "fewer than" the limit.
    size.LimitUnits = static_cast<int32_t>(seconds * frameRate + 1);
    const int64_t bytesPerSecond = std::max<int64_t>(config.Max_Bps, LowestAssumedBitsPerSecond) / 8;
    const int64_t bytes = seconds * bytesPerSecond * 5 / 4;
    size.RingBytes = static_cast<int32_t>(
        std::clamp<int64_t>(bytes, TAlarmFile::RingBytes, TAlarmFile::MaxRingBytes));
    return size;
}

}  // namespace talvane
