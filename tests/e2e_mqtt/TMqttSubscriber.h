// A subscriber that reads back what the recorder published: a real MQTT
// client (libmosquitto, its own network thread), subscribed to <topic>/#
// at QoS 1, reconnecting by itself after the broker comes back.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace talvane::e2e {

struct TReceived {
    std::string Topic;
    std::string Payload;
    bool Retained = false;
    std::chrono::system_clock::time_point At;  // when it arrived
};

class TMqttSubscriber {
public:
    TMqttSubscriber(int port, const std::string& topic, const std::string& user = "",
                    const std::string& password = "");
    ~TMqttSubscriber();
    TMqttSubscriber(const TMqttSubscriber&) = delete;
    TMqttSubscriber& operator=(const TMqttSubscriber&) = delete;

    // Waits until the subscription stands (after every reconnection too).
    bool WaitSubscribed(std::chrono::milliseconds timeout);
    // Publishes a marker to <topic>/fence and waits until it comes back.
    // The broker sends in order, so then every message it had for this
    // subscriber before has arrived, the retained ones it sent on
    // subscribing included. False on timeout.
    bool Fence(std::chrono::milliseconds timeout);
    std::vector<TReceived> Messages() const;
    // Payloads received on exactly `topic`, in order.
    std::vector<std::string> PayloadsOn(const std::string& topic) const;

private:
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnSubscribe(mosquitto*, void* self, int, int, const int*);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);

    std::string Base;    // the topic
    std::string Filter;  // <topic>/#
    int Fences = 0;
    mosquitto* Handle = nullptr;
    mutable std::mutex Lock;
    std::vector<TReceived> Received;
    bool Subscribed = false;
};

// What a subscriber to <topic>/# that comes now gets at once: the messages
// the broker keeps (retained), in the order they arrived, the fence left
// out. Empty when it could not subscribe.
std::vector<TReceived> ReceivedOnSubscribing(int port, const std::string& topic, const std::string& user = "",
                                             const std::string& password = "");

}  // namespace talvane::e2e
