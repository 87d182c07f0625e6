/*
 * Collects what a broker delivers under <topic>/#. The constructor creates a libmosquitto client
 * with this object as userdata, connects asynchronously and starts its network thread, and the
 * callbacks run on that thread. OnConnect clears Subscribed and subscribes again on each
 * connection. OnSubscribe sets Subscribed, and OnMessage appends to Received. Lock guards this
 * state against readers on the test thread. Fence and ReceivedOnSubscribing build on these
 * readers.
 */
#include "tests/e2e_mqtt/TMqttSubscriber.h"

#include <mosquitto.h>

#include "tests/e2e/TProgramRun.h"

namespace talvane::e2e {

TMqttSubscriber::TMqttSubscriber(int port, const std::string& topic, const std::string& user,
                                 const std::string& password)
    : Base(topic), Filter(topic + "/#") {
    mosquitto_lib_init();
    // If creation fails, nothing else is set up: Fence returns false and WaitSubscribed only times
    // out.
    Handle = mosquitto_new(nullptr, true, this);
    if (!Handle) return;
    if (!user.empty()) mosquitto_username_pw_set(Handle, user.c_str(), password.c_str());
    mosquitto_connect_callback_set(Handle, &OnConnect);
    mosquitto_subscribe_callback_set(Handle, &OnSubscribe);
    mosquitto_message_callback_set(Handle, &OnMessage);
    // Retries every second with no backoff, so the client comes back soon after a broker restart.
    mosquitto_reconnect_delay_set(Handle, 1, 1, false);
    (void)mosquitto_connect_async(Handle, "127.0.0.1", port, 5);
    mosquitto_loop_start(Handle);
}

TMqttSubscriber::~TMqttSubscriber() {
    if (!Handle) return;
    mosquitto_disconnect(Handle);
    // Disconnecting first lets the non-forced loop_stop end the thread, so no callback touches
    // this object after it is destroyed.
    mosquitto_loop_stop(Handle, false);
    mosquitto_destroy(Handle);
}

bool TMqttSubscriber::WaitSubscribed(std::chrono::milliseconds timeout) {
    return WaitUntil(
        [this] {
            std::lock_guard guard(Lock);
            return Subscribed;
        },
        timeout);
}

bool TMqttSubscriber::Fence(std::chrono::milliseconds timeout) {
    const std::string topic = Base + "/fence";
    // The counter makes each marker distinct, so the second call waits for "fence 2" and an older
    // marker cannot end it.
    const std::string marker = "fence " + std::to_string(++Fences);
    // QoS 1 and not retained, so the marker is never delivered to later subscribers as a retained
    // message.
    if (!Handle || mosquitto_publish(Handle, nullptr, topic.c_str(), static_cast<int>(marker.size()),
                                     marker.data(), 1, false) != MOSQ_ERR_SUCCESS)
        return false;
    return WaitUntil(
        [&] {
            for (const std::string& payload : PayloadsOn(topic))
                if (payload == marker) return true;
            return false;
        },
        timeout);
}

std::vector<TReceived> TMqttSubscriber::Messages() const {
    std::lock_guard guard(Lock);
    return Received;
}

std::vector<std::string> TMqttSubscriber::PayloadsOn(const std::string& topic) const {
    std::vector<std::string> payloads;
    for (const TReceived& message : Messages())
        if (message.Topic == topic) payloads.push_back(message.Payload);
    return payloads;
}

void TMqttSubscriber::OnConnect(mosquitto* handle, void* self, int rc) {
    auto& subscriber = *static_cast<TMqttSubscriber*>(self);
    {
        std::lock_guard guard(subscriber.Lock);
        // A new connection has no subscription until the broker acknowledges the one sent below.
        subscriber.Subscribed = false;
    }
    if (rc == 0) mosquitto_subscribe(handle, nullptr, subscriber.Filter.c_str(), 1);
}

void TMqttSubscriber::OnSubscribe(mosquitto*, void* self, int, int, const int*) {
    auto& subscriber = *static_cast<TMqttSubscriber*>(self);
    std::lock_guard guard(subscriber.Lock);
    subscriber.Subscribed = true;
}

void TMqttSubscriber::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto& subscriber = *static_cast<TMqttSubscriber*>(self);
    TReceived received;
    received.Topic = message->topic;
    // Copying by length keeps payloads that contain zero bytes.
    received.Payload.assign(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
    received.Retained = message->retain;
    received.At = std::chrono::system_clock::now();
    std::lock_guard guard(subscriber.Lock);
    subscriber.Received.push_back(std::move(received));
}

std::vector<TReceived> ReceivedOnSubscribing(int port, const std::string& topic, const std::string& user,
                                             const std::string& password) {
    using namespace std::chrono_literals;
    TMqttSubscriber late(port, topic, user, password);
    // Retained messages sent on subscribing arrive before the fence comes back.
    if (!late.WaitSubscribed(30s) || !late.Fence(30s)) return {};
    std::vector<TReceived> kept;
    for (TReceived& message : late.Messages())
        if (message.Topic != topic + "/fence") kept.push_back(std::move(message));
    return kept;
}

}  // namespace talvane::e2e
