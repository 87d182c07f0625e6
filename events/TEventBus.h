// The recorder's one event interface: many listeners, an emitter that never
// waits for any of them.
//
// A listener subscribes and gets its own bounded queue (TEventQueue); Emit
// copies the event into every queue and, after that, calls each listener's
// wake function, if it gave one. A full queue drops the event for that
// listener only and counts it. The subscription is RAII: once it is
// destroyed no more events reach its queue and its wake function is not
// called again.
//
// Threads: Emit, Subscribe and the subscription's destructor may run on any
// thread (board threads, the UI thread, cleanup passes). A wake function
// runs on the emitter's thread: it must only hand a notice on (post to an
// event loop, notify a condition variable), never block and never Emit.
//
// RecorderEvents() is the program's bus. It lives until the process ends
// (past main), because detached cleanup passes may still emit at exit.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "events/TEventQueue.h"
#include "events/TRecorderEvent.h"

namespace talvane {

class TEventBus;

class TEventSubscription {
public:
    ~TEventSubscription();
    TEventSubscription(const TEventSubscription&) = delete;
    TEventSubscription& operator=(const TEventSubscription&) = delete;

    TEventQueue& Queue() { return *Events; }

private:
    friend class TEventBus;
    TEventSubscription(TEventBus& bus, std::shared_ptr<TEventQueue> queue);

    TEventBus& Bus;
    std::shared_ptr<TEventQueue> Events;
};

class TEventBus {
public:
    TEventBus() = default;
    TEventBus(const TEventBus&) = delete;
    TEventBus& operator=(const TEventBus&) = delete;

    // A new listener with room for `capacity` events waiting.
    std::unique_ptr<TEventSubscription> Subscribe(size_t capacity, std::function<void()> wake = {});

    // Stamps the time (system clock) when the event has none and hands a
    // copy to every listener. Never throws; an event that cannot be copied
    // (no memory) is lost for that listener only.
    void Emit(TRecorderEvent event) noexcept;

private:
    friend class TEventSubscription;
    void Unsubscribe(const TEventQueue* queue);

    struct TListener {
        std::shared_ptr<TEventQueue> Queue;
        std::function<void()> Wake;
    };
    std::mutex Lock;  // guards Listeners; held while an Emit hands out copies
    std::vector<TListener> Listeners;
};

TEventBus& RecorderEvents();

}  // namespace talvane
