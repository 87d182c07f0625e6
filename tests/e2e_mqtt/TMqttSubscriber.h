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
    std::vector<TReceived> Messages() const;
    // Payloads received on exactly `topic`, in order.
    std::vector<std::string> PayloadsOn(const std::string& topic) const;

private:
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnSubscribe(mosquitto*, void* self, int, int, const int*);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);

    std::string Filter;
    mosquitto* Handle = nullptr;
    mutable std::mutex Lock;
    std::vector<TReceived> Received;
    bool Subscribed = false;
};

}  // namespace talvane::e2e
