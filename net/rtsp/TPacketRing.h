// A bounded hand-over of packet copies from board threads to the service's
// fan-out thread that never waits: Push claims a slot with one atomic
// compare-and-swap and copies the packet; a full ring refuses the packet
// (the caller counts it) instead of waiting for room.
//
// Several producers (board threads) and one consumer (the fan-out thread).
// Slots keep their buffers, so a steady stream allocates nothing after the
// first round. The bounded queue of Dmitry Vyukov.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace talvane::net {

struct TRingPacket {
    int32_t Kind = 0;
    std::vector<uint8_t> Data;
};

class TPacketRing {
public:
    // `slots` is rounded up to a power of two.
    explicit TPacketRing(size_t slots);
    TPacketRing(const TPacketRing&) = delete;
    TPacketRing& operator=(const TPacketRing&) = delete;

    // Any thread. False when the ring is full (nothing copied).
    bool Push(int32_t kind, const uint8_t* data, size_t length) noexcept;
    // The consumer thread only. Swaps the oldest packet into `out` (its old
    // buffer goes back to the slot for reuse); false when empty.
    bool Pop(TRingPacket& out) noexcept;

private:
    struct TSlot {
        std::atomic<size_t> Sequence{0};
        TRingPacket Packet;
    };
    std::unique_ptr<TSlot[]> Slots;
    size_t Mask = 0;
    alignas(64) std::atomic<size_t> EnqueuePosition{0};
    alignas(64) std::atomic<size_t> DequeuePosition{0};
};

}  // namespace talvane::net
