// A listener to a channel's stream packets beyond the recorder (the network
// services). The intake hands each packet it read to the tap before the
// recording handles it.
//
// Contract for implementations: TapPacket runs on a board thread, inside the
// stream callback, for every packet of every channel. It must copy what it
// keeps and return at once: never wait for a lock another thread may hold
// long, never block on a client, never call into the board library or the
// channel table. The packet is valid only during the call.
#pragma once

#include <cstdint>

namespace talvane {

class TPacketTap {
public:
    virtual ~TPacketTap() = default;
    // `channel` 0..15; `kind` a TM_PACKET_* value; `length` 0..PacketRoomBytes.
    virtual void TapPacket(int32_t channel, const uint8_t* packet, int32_t length, int32_t kind) noexcept = 0;
};

}  // namespace talvane
