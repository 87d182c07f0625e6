#include "app/channel_table/TChannelTable.h"

#include <thread>

namespace talvane {

TChannelTable::TChannelTable(TTmSdk& sdk, TWindowPort& port)
    : Sdk(sdk), Port(port), Sleep([](std::chrono::milliseconds span) {
          std::this_thread::sleep_for(span);
      }) {
    for (auto& channel : Channel) {
        // Value-initialised: the areas start zero-filled, as the watchdog
        // expects before the first packet.
        channel.DataArea = std::make_unique<uint8_t[]>(DataAreaBytes);
        channel.AlarmBuffer = std::make_unique<TAlarmFile>();
    }
}

TChannelTable::~TChannelTable() = default;

}  // namespace talvane
