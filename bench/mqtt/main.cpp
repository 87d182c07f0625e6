// What reporting costs.
//
// 1. Emit: wall time per Emit with 0, 1 and 3 listeners (each a queue with
//    room, emptied between batches of 1000 outside the timing).
// 2. Intake: the one addition to every packet's handling, the intake
//    totals (TIntakeCounts::Add), in ns per packet.
// 3. MQTT on a real broker, 16 channels of health at Interval=1:
//    - idle: CPU of the client's thread per second, and per health message;
//    - events at 200/s for 10 s: added CPU of the client's thread per event,
//      and latency from Emit to a subscriber's receipt (median, 99th, max).
// The client's thread is found by its name ("talvane-mqtt"); its CPU time
// is read from /proc (schedstat, ns).
//
// Usage: bench_mqtt
#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/channel_table/IntakeCounts.h"
#include "events/TEventBus.h"
#include "app/mqtt/TMqttClient.h"
#include "tests/e2e_mqtt/TMosquittoBroker.h"
#include "tests/e2e_mqtt/TMqttSubscriber.h"

namespace {

using namespace talvane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The client publishes under this topic; BenchClient counts messages whose topic contains
// "/channel/" as health and takes those on Topic + "/event" as events.
const std::string Topic = "bench/talvane";

// Average nanoseconds per item. For example, 2 ms spent over 1000 events gives 2000 ns. Every
// caller passes a nonzero constant count.
double NsPer(Clock::duration span, uint64_t count) {
    return std::chrono::duration<double, std::nano>(span).count() / static_cast<double>(count);
}

// For each listener count, 1000 batches of 1000 emits (1,000,000 in all) reuse one event, and only
// the emitting loop is timed.
void BenchEmit() {
    constexpr uint64_t Batch = 1000;
    constexpr uint64_t Batches = 1000;
    for (int listeners : {0, 1, 3}) {
        TEventBus bus;
        std::vector<std::unique_ptr<TEventSubscription>> subscriptions;
        // Each queue is given Batch as its argument and is drained after every batch, so no timed
        // emit meets a queue holding more than one batch.
        for (int i = 0; i < listeners; ++i) subscriptions.push_back(bus.Subscribe(Batch));
        TRecorderEvent event;
        event.Kind = TEventKind::FileSwitched;
        event.Channel = 3;
        event.OldFile = "D:\\DVRDAT\\20261213\\4\\CC\\3-1-20261213010000.MPG";
        event.File = "D:\\DVRDAT\\20261213\\4\\CC\\3-1-20261213010312.MPG";
        Clock::duration emitting{};
        for (uint64_t batch = 0; batch < Batches; ++batch) {
            const auto start = Clock::now();
            for (uint64_t i = 0; i < Batch; ++i) {
                event.Bytes = i;
                bus.Emit(event);
            }
            emitting += Clock::now() - start;
            // The listeners' side, not timed: their queues empty again.
            for (auto& subscription : subscriptions)
                while (subscription->Queue().TryPop()) {
                }
        }
        std::printf("emit, %d listener(s): %.0f ns per event\n", listeners, NsPer(emitting, Batch * Batches));
    }
}

void BenchIntakeCounts() {
    constexpr uint64_t Count = 100000000;
    TIntakeCounts counts;
    const auto start = Clock::now();
    // The sizes passed cycle through 0 to 65535 (i & 0xffff). Reading Packets afterwards and
    // printing it makes the loop's work observable.
    for (uint64_t i = 0; i < Count; ++i) counts.Add(static_cast<int32_t>(i & 0xffff));
    std::printf("intake totals: %.2f ns per packet (%llu packets)\n", NsPer(Clock::now() - start, Count),
                static_cast<unsigned long long>(counts.Packets.load()));
}

// CPU time of the thread named `name` in this process, in ns; -1 if none.
int64_t ThreadCpuNs(const std::string& name) {
    // Each entry of /proc/self/task is one thread of this process. Its comm file holds the thread
    // name, and the first number in schedstat is its time on CPU in ns.
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    int64_t result = -1;
    while (const dirent* entry = readdir(tasks)) {
        const std::string folder = std::string("/proc/self/task/") + entry->d_name;
        std::string comm;
        // getline drops the trailing newline of comm. For an entry whose comm cannot be read, the
        // string stays empty and so does not match.
        std::getline(std::ifstream(folder + "/comm"), comm);
        if (comm != name) continue;
        std::ifstream(folder + "/schedstat") >> result;
        // Only the first thread with that name is read.
        break;
    }
    closedir(tasks);
    return result;
}

// A fixed health source for the client: 16 identical Recording entries on drive D, so every health
// round has the same size.
std::vector<TChannelHealth> SixteenChannels() {
    std::vector<TChannelHealth> sample;
    for (int32_t channel = 0; channel < 16; ++channel) {
        TChannelHealth health;
        health.Channel = channel;
        health.State = TChannelState::Recording;
        health.File = "D:\\DVRDAT\\20261213\\" + std::to_string(channel + 1) + "\\CC\\x.MPG";
        health.Drive = 'D';
        health.DriveFreeMB = 51234;
        sample.push_back(health);
    }
    return sample;
}

uint64_t BytesField(const std::string& json) {
    const auto at = json.find("\"bytes\":");
    // 8 is the length of "bytes":. stoull stops at the first non-digit, so
    // "bytes":1700000000123456, yields 1700000000123456. A payload without the key gives 0.
    return at == std::string::npos ? 0 : std::stoull(json.substr(at + 8));
}

// Order matters: broker, then a subscribed subscriber, then the client connected, then 2 s to
// settle. Only after that do the idle span and the paced events run.
int BenchClient() {
    char pattern[] = "/tmp/bench-mqtt-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string folder = pattern;
    e2e::TMosquittoBroker broker(folder);
    if (!broker.Start()) {
        std::fprintf(stderr, "broker: %s\n", broker.Problem().c_str());
        return 1;
    }
    e2e::TMqttSubscriber subscriber(broker.Port(), Topic);
    if (!subscriber.WaitSubscribed(20s)) return 1;

    TMqttSettings settings;
    settings.Host = "127.0.0.1";
    settings.Port = broker.Port();
    settings.Topic = Topic;
    settings.IntervalSeconds = 1;
    // The queue length is well above the 2000 events emitted below; any drops are reported from
    // DroppedEvents.
    settings.QueueLength = 10000;
    TMqttClient client(settings, SixteenChannels);
    const auto connectBy = Clock::now() + 20s;
    while (!client.Connected() && Clock::now() < connectBy) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(2s);

    const auto healthCount = [&] {
        size_t count = 0;
        for (const auto& message : subscriber.Messages()) count += message.Topic.find("/channel/") != std::string::npos;
        return count;
    };
    constexpr auto Span = 10s;
    const int64_t idleStart = ThreadCpuNs("talvane-mqtt");
    const size_t healthStart = healthCount();
    std::this_thread::sleep_for(Span);
    const int64_t idleNs = ThreadCpuNs("talvane-mqtt") - idleStart;
    const size_t healthMessages = healthCount() - healthStart;
    // Dividing by 10.0 assumes Span is 10 s, so the two must change together. The figure is "at
    // most" because all of the thread's CPU is charged to health messages.
    std::printf("client idle, 16 channels at Interval=1: %.2f ms CPU per s; %zu health messages, "
                "at most %.1f us CPU each\n",
                idleNs / 1e6 / 10.0, healthMessages, healthMessages ? idleNs / 1e3 / healthMessages : 0.0);

    constexpr int Rate = 200;
    // 200/s for 10 s gives 2000 events, so the busy span is as long as the idle one.
    constexpr int Events = Rate * 10;
    const int64_t busyStart = ThreadCpuNs("talvane-mqtt");
    auto next = Clock::now();
    for (int i = 0; i < Events; ++i) {
        TRecorderEvent event;
        event.Kind = TEventKind::FileSwitched;
        event.Channel = i % 16;
        event.OldFile = "D:\\DVRDAT\\20261213\\1\\CC\\0-1-20261213010000.MPG";
        event.File = "D:\\DVRDAT\\20261213\\1\\CC\\0-1-20261213010312.MPG";
        // Bytes carries the emit time in microseconds since the epoch. BytesField reads it back
        // from the payload to compare with the receipt time.
        event.Bytes = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
        RecorderEvents().Emit(std::move(event));
        // next advances 5000 us per event. sleep_until keeps the schedule fixed, so one late
        // wake-up does not delay the ones after it.
        next += std::chrono::microseconds(1000000 / Rate);
        std::this_thread::sleep_until(next);
    }
    // This includes the thread's idle load over the same 10 s, which the print subtracts as
    // idleNs.
    const int64_t busyNs = ThreadCpuNs("talvane-mqtt") - busyStart;
    // The wait gives the last events time to reach the subscriber before counting.
    std::this_thread::sleep_for(2s);
    std::vector<double> latenciesMs;
    for (const auto& message : subscriber.Messages()) {
        if (message.Topic != Topic + "/event") continue;
        const uint64_t sentUs = BytesField(message.Payload);
        const auto at = std::chrono::duration_cast<std::chrono::microseconds>(message.At.time_since_epoch()).count();
        // For example, sent at 1,000,000 us and received at 1,004,500 us gives 4.5 ms.
        latenciesMs.push_back((static_cast<double>(at) - static_cast<double>(sentUs)) / 1000.0);
    }
    std::sort(latenciesMs.begin(), latenciesMs.end());
    std::printf("events at %d/s for 10 s: %.1f us added CPU of the client's thread per event; "
                "%zu of %d received, client dropped %llu\n",
                Rate, (busyNs - idleNs) / 1e3 / Events, latenciesMs.size(), Events,
                static_cast<unsigned long long>(client.DroppedEvents()));
    if (!latenciesMs.empty()) {
        // With 2000 latencies, the median is index 1000 and the 99th is index 1980.
        std::printf("latency emit -> subscriber: median %.1f ms, 99th %.1f ms, max %.1f ms\n",
                    latenciesMs[latenciesMs.size() / 2], latenciesMs[latenciesMs.size() * 99 / 100],
                    latenciesMs.back());
    }
    std::string remove = "rm -rf '" + folder + "'";
    (void)std::system(remove.c_str());
    return 0;
}

}  // namespace

// The exit code comes from BenchClient: 1 if the folder, broker or subscription fails, otherwise
// 0.
int main() {
    BenchEmit();
    BenchIntakeCounts();
    return BenchClient();
}
