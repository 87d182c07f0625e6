// The MQTT client itself against a real broker: events from many threads
// arrive in each thread's order, health is retained per channel, a clean
// stop says offline; with no broker the queue is bounded and nothing waits.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/mqtt/TMqttClient.h"
#include "tests/e2e/TProgramRun.h"
#include "tests/e2e_mqtt/TMosquittoBroker.h"
#include "tests/e2e_mqtt/TMqttSubscriber.h"

namespace talvane {
namespace {

using namespace std::chrono_literals;
using e2e::WaitUntil;

// The client publishes under this base topic, on /event, /channel/N and /online.
const std::string Topic = "client-test/rec";

class MqttClientTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so a fresh folder is used for each test's broker
        // files.
        char pattern[] = "/tmp/talvane-mqtt-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Folder = pattern;
    }
    void TearDown() override { (void)std::system(("rm -rf '" + Folder + "'").c_str()); }

    // IntervalSeconds is the health interval; QueueLength bounds how many events wait for the
    // broker.
    TMqttSettings Settings(int port, int queueLength) const {
        TMqttSettings settings;
        settings.Host = "127.0.0.1";
        settings.Port = port;
        settings.Topic = Topic;
        settings.IntervalSeconds = 1;
        settings.QueueLength = queueLength;
        return settings;
    }
    std::string Folder;
};

uint64_t BytesOf(const std::string& json) {
    const auto at = json.find("\"bytes\":");
    // 8 is the length of "bytes":; a missing key gives ~0, which never matches a sequence number.
    return at == std::string::npos ? ~0ull : std::stoull(json.substr(at + 8));
}
int ChannelOf(const std::string& json) {
    const auto at = json.find("\"channel\":");
    // 10 is the length of "channel":; a missing key gives -1, which fails the range check.
    return at == std::string::npos ? -1 : std::atoi(json.c_str() + at + 10);
}

TEST_F(MqttClientTest, EventsFromManyThreadsArriveInEachThreadsOrderAndHealthIsRetained) {
    e2e::TMosquittoBroker broker(Folder);
    ASSERT_TRUE(broker.Start()) << broker.Problem();
    e2e::TMqttSubscriber subscriber(broker.Port(), Topic);
    ASSERT_TRUE(subscriber.WaitSubscribed(30s));

    // Health read while "board threads" change what it reads.
    std::atomic<uint64_t> packets{0};
    // Health is sampled from the packet count that the emitter threads keep raising.
    auto health = [&packets] {
        std::vector<TChannelHealth> sample(2);
        for (int32_t channel = 0; channel < 2; ++channel) {
            sample[channel].Channel = channel;
            sample[channel].State = TChannelState::Recording;
            sample[channel].Packets = packets.load();
        }
        return sample;
    };
    constexpr int Threads = 4;
    constexpr uint64_t PerThread = 150;
    {
        TEventBus bus;
        // A queue of 10000 holds all 600 events, so none may be dropped.
        TMqttClient client(Settings(broker.Port(), 10000), health, bus);
        ASSERT_TRUE(WaitUntil([&] { return client.Connected(); }, 30s));
        std::vector<std::jthread> emitters;
        for (int t = 0; t < Threads; ++t) {
            emitters.emplace_back([&bus, &packets, t] {
                for (uint64_t n = 0; n < PerThread; ++n) {
                    TRecorderEvent event;
                    event.Kind = TEventKind::FileSwitched;
                    event.Channel = t;
                    // Bytes carries each thread's sequence number, so the order can be checked at
                    // the subscriber.
                    event.Bytes = n;
                    bus.Emit(event);
                    packets += 1;
                    // The periodic pause lets the threads interleave.
                    if (n % 16 == 0) std::this_thread::sleep_for(1ms);
                }
            });
        }
        // Clearing the vector joins each jthread, so all events have been emitted before the wait.
        emitters.clear();
        ASSERT_TRUE(WaitUntil([&] { return subscriber.PayloadsOn(Topic + "/event").size() == Threads * PerThread; },
                              60s));
        EXPECT_EQ(client.DroppedEvents(), 0u);
    }  // a clean stop

    std::vector<uint64_t> next(Threads, 0);
    for (const std::string& json : subscriber.PayloadsOn(Topic + "/event")) {
        // The published channel counts from one, so 1 is subtracted to get the thread index.
        const int channel = ChannelOf(json) - 1;
        ASSERT_TRUE(channel >= 0 && channel < Threads) << json;
        // Within each thread, the sequence numbers must arrive as 0, 1, 2, and so on.
        EXPECT_EQ(BytesOf(json), next[channel]) << json;
        next[channel] += 1;
    }
    for (const std::string channel : {"1", "2"})
        EXPECT_FALSE(subscriber.PayloadsOn(Topic + "/channel/" + channel).empty()) << channel;
    ASSERT_TRUE(WaitUntil([&] { return subscriber.PayloadsOn(Topic + "/online").size() == 2; }, 30s));
    // The client publishes "1" on connecting and "0" on a clean stop.
    EXPECT_EQ(subscriber.PayloadsOn(Topic + "/online"), (std::vector<std::string>{"1", "0"}));

    // Kept by the broker for whoever subscribes later: online and each
    // channel's health, not the events.
    std::vector<std::string> kept;
    // A new subscriber receives only retained messages, so each must be marked Retained.
    for (const e2e::TReceived& message : e2e::ReceivedOnSubscribing(broker.Port(), Topic)) {
        EXPECT_TRUE(message.Retained) << message.Topic;
        kept.push_back(message.Topic);
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{Topic + "/channel/1", Topic + "/channel/2", Topic + "/online"}));
}

TEST_F(MqttClientTest, WithNoBrokerTheQueueIsBoundedAndStoppingDoesNotWait) {
    // Only the port is used; no broker ever listens on it.
    e2e::TMosquittoBroker absent(Folder);  // its port, never started
    TEventBus bus;
    {
        // The queue holds 5 events, and no health callback is given.
        TMqttClient client(Settings(absent.Port(), 5), {}, bus);
        for (uint64_t n = 0; n < 20; ++n) {
            TRecorderEvent event;
            event.Kind = TEventKind::MotionBegan;
            event.Channel = 1;
            bus.Emit(event);
        }
        EXPECT_FALSE(client.Connected());
        // 20 events are emitted into a queue of 5, so 15 are dropped.
        EXPECT_EQ(client.DroppedEvents(), 15u);
    }  // returns although no connection ever came
}

}  // namespace
}  // namespace talvane
