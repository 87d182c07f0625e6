/*
 * Implements the bounded listener queue as a deque under one mutex. A condition variable wakes a
 * waiting WaitPop after each successful Push.
 */
#include "events/TEventQueue.h"

#include <utility>

namespace talvane {

// A capacity of 0 becomes 1, so every queue holds at least one event.
TEventQueue::TEventQueue(size_t capacity) : Room(capacity < 1 ? 1 : capacity) {}

bool TEventQueue::Push(TRecorderEvent event) {
    {
        std::lock_guard guard(Lock);
        if (Events.size() >= Room) {
            ++DroppedCount;
            return false;
        }
        Events.push_back(std::move(event));
    }
    // The waiter is notified after the lock is released, so it does not wake only to block on a
    // lock that Push still holds.
    Ready.notify_one();
    return true;
}

std::optional<TRecorderEvent> TEventQueue::TryPop() {
    std::lock_guard guard(Lock);
    if (Events.empty()) return std::nullopt;
    TRecorderEvent event = std::move(Events.front());
    Events.pop_front();
    return event;
}

std::optional<TRecorderEvent> TEventQueue::WaitPop(std::chrono::milliseconds timeout,
                                                   std::stop_token stop) {
    std::unique_lock guard(Lock);
    // The predicate is checked again on each wake, so spurious wake-ups are ignored. The result is
    // the predicate's, so a stop request still hands out an event already waiting.
    if (!Ready.wait_for(guard, stop, timeout, [this] { return !Events.empty(); })) return std::nullopt;
    TRecorderEvent event = std::move(Events.front());
    Events.pop_front();
    return event;
}

uint64_t TEventQueue::Dropped() const {
    std::lock_guard guard(Lock);
    return DroppedCount;
}

size_t TEventQueue::Size() const {
    std::lock_guard guard(Lock);
    return Events.size();
}

}  // namespace talvane
