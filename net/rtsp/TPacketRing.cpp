/*
 * Hands packets over through a ring of slots whose Sequence says whose turn it is. A slot equal to
 * a position is free for a producer, position+1 holds a packet for the consumer, and position plus
 * the ring size is free for the next round. Producers race for positions by compare-and-swap; the
 * single consumer advances its position without one.
 */
#include "net/rtsp/TPacketRing.h"

#include <cstring>
#include <new>

namespace talvane::net {

TPacketRing::TPacketRing(size_t slots) {
    // At least two slots, so Mask is never zero: 100 gives 128 and Mask 127; 0 or 1 gives 2.
    size_t size = 2;
    while (size < slots) size *= 2;
    Slots = std::make_unique<TSlot[]>(size);
    Mask = size - 1;
    for (size_t i = 0; i < size; ++i) Slots[i].Sequence.store(i, std::memory_order_relaxed);
}

bool TPacketRing::Push(int32_t kind, const uint8_t* data, size_t length) noexcept {
    size_t position = EnqueuePosition.load(std::memory_order_relaxed);
    TSlot* slot = nullptr;
    for (;;) {
        slot = &Slots[position & Mask];
        const size_t sequence = slot->Sequence.load(std::memory_order_acquire);
        // Negative means the consumer has not yet freed this slot from the previous round.
        const auto difference = static_cast<std::ptrdiff_t>(sequence) - static_cast<std::ptrdiff_t>(position);
        if (difference == 0) {
            if (EnqueuePosition.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) break;
        } else if (difference < 0) {
            return false;  // full
        } else {
            // Another producer took this position, so start again from the current one.
            position = EnqueuePosition.load(std::memory_order_relaxed);
        }
    }
    bool copied = true;
    try {
        slot->Packet.Kind = kind;
        slot->Packet.Data.assign(data, data + length);
    } catch (const std::bad_alloc&) {
        // The slot must still be released; an empty packet is skipped.
        slot->Packet.Data.clear();
        copied = false;
    }
    // Release makes the copied bytes visible to the Pop that acquires this value.
    slot->Sequence.store(position + 1, std::memory_order_release);
    return copied;
}

bool TPacketRing::Pop(TRingPacket& out) noexcept {
    const size_t position = DequeuePosition.load(std::memory_order_relaxed);
    TSlot& slot = Slots[position & Mask];
    if (slot.Sequence.load(std::memory_order_acquire) != position + 1) return false;
    DequeuePosition.store(position + 1, std::memory_order_relaxed);
    out.Kind = slot.Packet.Kind;
    out.Data.swap(slot.Packet.Data);
    // Frees the slot for the producer one full round later.
    slot.Sequence.store(position + Mask + 1, std::memory_order_release);
    return true;
}

}  // namespace talvane::net
