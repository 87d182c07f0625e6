// What the recorder told its listeners during a test, read back from a
// subscription as the window or the MQTT client would.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "events/TEventBus.h"

namespace talvane::test {

class TEventLog {
public:
    TEventLog() : Listener(RecorderEvents().Subscribe(1000)) {}

    // Every event since the last call, in order.
    std::vector<TRecorderEvent> Taken() {
        std::vector<TRecorderEvent> events;
        while (auto event = Listener->Queue().TryPop()) events.push_back(std::move(*event));
        return events;
    }

    // "file_switched@0" per event ("file_switched" without the channel).
    static std::vector<std::string> Kinds(const std::vector<TRecorderEvent>& events, bool withChannel = true) {
        std::vector<std::string> kinds;
        for (const auto& event : events) {
            std::string kind = EventKindName(event.Kind);
            if (withChannel) kind += "@" + std::to_string(event.Channel);
            kinds.push_back(std::move(kind));
        }
        return kinds;
    }

private:
    std::unique_ptr<TEventSubscription> Listener;
};

}  // namespace talvane::test
