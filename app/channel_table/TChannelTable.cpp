#include "app/channel_table/TChannelTable.h"

#include <cstring>
#include <thread>

namespace talvane {

TChannelTable::TChannelTable(TTmSdk& sdk, TWindowPort& port)
    : Sdk(sdk), Port(port), Sleep([](std::chrono::milliseconds span) {
          std::this_thread::sleep_for(span);
      }) {
    for (auto& channel : Channel) {
        // Zero-filled, as the watchdog expects before the first packet; one
        // memset rather than a byte loop, which costs in unoptimised builds.
        channel.DataArea = std::make_unique_for_overwrite<uint8_t[]>(DataAreaBytes);
        std::memset(channel.DataArea.get(), 0, DataAreaBytes);
        channel.AlarmBuffer = std::make_unique<TAlarmFile>();
    }
}

TChannelTable::~TChannelTable() = default;

}  // namespace talvane
