#include "events/TEventBus.h"

#include <algorithm>
#include <utility>

namespace talvane {

TEventSubscription::TEventSubscription(TEventBus& bus, std::shared_ptr<TEventQueue> queue)
    : Bus(bus), Events(std::move(queue)) {}

TEventSubscription::~TEventSubscription() { Bus.Unsubscribe(Events.get()); }

std::unique_ptr<TEventSubscription> TEventBus::Subscribe(size_t capacity, std::function<void()> wake) {
    auto queue = std::make_shared<TEventQueue>(capacity);
    std::unique_ptr<TEventSubscription> subscription(new TEventSubscription(*this, queue));
    std::lock_guard guard(Lock);
    Listeners.push_back({std::move(queue), std::move(wake)});
    return subscription;
}

void TEventBus::Unsubscribe(const TEventQueue* queue) {
    std::lock_guard guard(Lock);
    std::erase_if(Listeners, [queue](const TListener& listener) { return listener.Queue.get() == queue; });
}

void TEventBus::Emit(TRecorderEvent event) noexcept {
    if (event.Time == std::chrono::system_clock::time_point{})
        event.Time = std::chrono::system_clock::now();
    std::lock_guard guard(Lock);
    for (const TListener& listener : Listeners) {
        try {
            if (listener.Queue->Push(event) && listener.Wake) listener.Wake();
        } catch (...) {
            // No memory for the copy: this listener misses the event. The
            // recorder must go on whatever a listener's queue can take.
        }
    }
}

TEventBus& RecorderEvents() {
    static auto* bus = new TEventBus;  // never destroyed: see the header
    return *bus;
}

}  // namespace talvane
