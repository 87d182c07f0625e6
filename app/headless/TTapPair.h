// Hands each stream packet to two taps (the RTSP and the web service), so
// the channel table keeps its single tap. Either may be null. Same contract
// as TPacketTap: runs on board threads and returns at once.
#pragma once

#include "app/channel_table/PacketTap.h"

namespace talvane {

class TTapPair final : public TPacketTap {
public:
    TTapPair(TPacketTap* first, TPacketTap* second) : First(first), Second(second) {}
    void TapPacket(int32_t channel, const uint8_t* packet, int32_t length, int32_t kind) noexcept override {
        if (First) First->TapPacket(channel, packet, length, kind);
        if (Second) Second->TapPacket(channel, packet, length, kind);
    }

private:
    TPacketTap* const First;
    TPacketTap* const Second;
};

}  // namespace talvane
