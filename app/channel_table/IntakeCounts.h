// What a channel's stream intake took in since start-up: packets and bytes
// the board library handed over (read results other than "nothing read").
// Written by the board thread, read by any thread; relaxed counters, as
// readers only want rates and totals, never an order with other fields.
#pragma once

#include <atomic>
#include <cstdint>

namespace talvane {

struct TIntakeCounts {
    std::atomic<uint64_t> Packets{0};
    std::atomic<uint64_t> Bytes{0};

    void Add(int32_t length) {
        Packets.fetch_add(1, std::memory_order_relaxed);
        Bytes.fetch_add(static_cast<uint64_t>(length), std::memory_order_relaxed);
    }
};

}  // namespace talvane
