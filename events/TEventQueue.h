// One listener's queue of recorder events: bounded, never blocking the
// emitter.
//
// Push (any thread, the emitter's side) takes the queue's own lock only for
// the few instructions of a move into a ring; when the queue is full the
// event is dropped and counted, so a listener that stalls costs the
// recorder nothing and holds at most Capacity events. The listener takes
// events out on its own thread with TryPop or WaitPop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

#include "events/TRecorderEvent.h"

namespace talvane {

class TEventQueue {
public:
    // At least one event of room.
    explicit TEventQueue(size_t capacity);

    // False, and the event counted as dropped, when the queue is full.
    bool Push(TRecorderEvent event);

    std::optional<TRecorderEvent> TryPop();
    // Waits up to `timeout` for an event; nothing on timeout or on a stop
    // request of `stop`.
    std::optional<TRecorderEvent> WaitPop(std::chrono::milliseconds timeout, std::stop_token stop = {});

    // Events refused because the queue was full, since it was made.
    uint64_t Dropped() const;
    size_t Size() const;
    size_t Capacity() const { return Room; }

private:
    const size_t Room;
    mutable std::mutex Lock;
    std::condition_variable_any Ready;
    std::deque<TRecorderEvent> Events;
    uint64_t DroppedCount = 0;
};

}  // namespace talvane
