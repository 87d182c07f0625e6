// The MQTT client: one more listener of the recorder's events, reporting
// them and every channel's health to a broker.
//
// Everything the client does runs on its own network thread, which owns
// the libmosquitto object (connect, publish, the library's network loop and
// its callbacks). The recorder only ever meets the client's event queue:
// a bounded queue (QueueLength events) that drops and counts when the
// broker is away or slow, so no board thread and no window ever waits for
// the network, and memory stays bounded.
//
// Messages (MqttJson.h for their texts), all QoS 1:
//   <Topic>/online      "1" retained once connected; "0" retained as the
//                       last will (the broker tells it when the recorder
//                       vanishes) and when the client stops cleanly;
//   <Topic>/event       one JSON object per event, in the order emitted;
//   <Topic>/channel/<n> retained health, every Interval seconds and when a
//                       channel's state, mode, file or drive changes.
//
// Flow control: at most MaxInFlight messages are handed to the library
// without the broker's acknowledgement; beyond that events wait in the
// queue. A broker that stops reading (frozen) therefore holds the client at
// that bound, never the recorder.
//
// Connection: attempts back off from 1 s doubling to 30 s. A failure is
// reported on standard error once, until a connection succeeds again (a
// refused log-in says so clearly). The password never appears in a message.
//
// Lifetime: the constructor starts the thread; the destructor sends what is
// queued (at most about two seconds), publishes online "0", disconnects and
// joins. The health source is called on the network thread about once a
// second and must stay valid until the destructor returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include "app/channel_table/ChannelHealth.h"
#include "events/TEventBus.h"
#include "config/MqttSettings.h"

namespace talvane {

class TMqttClient {
public:
    using THealthSource = std::function<std::vector<TChannelHealth>()>;

    static constexpr int MaxInFlight = 64;

    // Subscribes to `bus` at once, so no event emitted after construction is
    // missed; `settings` must be enabled (a Host).
    TMqttClient(TMqttSettings settings, THealthSource health, TEventBus& bus = RecorderEvents());
    ~TMqttClient();
    TMqttClient(const TMqttClient&) = delete;
    TMqttClient& operator=(const TMqttClient&) = delete;

    // Any thread.
    bool Connected() const { return IsConnected.load(); }
    // Events lost so far: queue overflow plus publishes the library refused.
    uint64_t DroppedEvents() const;

private:
    struct TSession;  // the network thread's state, libmosquitto included
    void Run(std::stop_token stop);

    const TMqttSettings Settings;
    const THealthSource Health;
    std::unique_ptr<TEventSubscription> Events;
    std::atomic<bool> IsConnected{false};
    std::atomic<uint64_t> LostOnSend{0};
    std::jthread Network;  // last: joined before the members it uses go
};

}  // namespace talvane
