// The event interface: every listener gets every event in order, a slow
// listener only loses its own events (counted), and emitters never wait.
#include <gtest/gtest.h>

#include "events/EventText.h"

#include <atomic>
#include <thread>
#include <vector>

#include "events/TEventBus.h"

namespace talvane {
namespace {

using namespace std::chrono_literals;

TRecorderEvent Numbered(int32_t channel, uint64_t number) {
    TRecorderEvent event;
    event.Kind = TEventKind::FileSwitched;
    event.Channel = channel;
    event.Bytes = number;
    return event;
}

TEST(EventBus, EveryListenerGetsEveryEventInOrderWithTheTimeStamped) {
    TEventBus bus;
    auto first = bus.Subscribe(16);
    auto second = bus.Subscribe(16);
    const auto before = std::chrono::system_clock::now();
    for (uint64_t n = 0; n < 5; ++n) bus.Emit(Numbered(1, n));
    for (auto* subscription : {first.get(), second.get()}) {
        for (uint64_t n = 0; n < 5; ++n) {
            const auto event = subscription->Queue().TryPop();
            ASSERT_TRUE(event.has_value()) << n;
            EXPECT_EQ(event->Bytes, n);
            EXPECT_EQ(event->Channel, 1);
            EXPECT_GE(event->Time, before);
        }
        EXPECT_FALSE(subscription->Queue().TryPop().has_value());
        EXPECT_EQ(subscription->Queue().Dropped(), 0u);
    }
}

TEST(EventBus, AFullQueueDropsAndCountsOnlyForItsOwnListener) {
    TEventBus bus;
    auto slow = bus.Subscribe(3);
    auto fast = bus.Subscribe(100);
    for (uint64_t n = 0; n < 10; ++n) bus.Emit(Numbered(0, n));
    EXPECT_EQ(slow->Queue().Size(), 3u);
    EXPECT_EQ(slow->Queue().Dropped(), 7u);
    // The oldest are kept: what is lost is what came while it was full.
    EXPECT_EQ(slow->Queue().TryPop()->Bytes, 0u);
    EXPECT_EQ(fast->Queue().Size(), 10u);
    EXPECT_EQ(fast->Queue().Dropped(), 0u);
    // Room again: the next event is taken.
    bus.Emit(Numbered(0, 10));
    EXPECT_EQ(slow->Queue().Size(), 3u);
    EXPECT_EQ(slow->Queue().Dropped(), 7u);
}

TEST(EventBus, AFixedTimeIsKept) {
    TEventBus bus;
    auto listener = bus.Subscribe(2);
    TRecorderEvent event = Numbered(2, 1);
    event.Time = std::chrono::system_clock::time_point(std::chrono::seconds(1000));
    bus.Emit(event);
    EXPECT_EQ(listener->Queue().TryPop()->Time, event.Time);
}

TEST(EventBus, AnEndedSubscriptionGetsNothingAndIsNotWokenAgain) {
    TEventBus bus;
    std::atomic<int> wakes{0};
    auto listener = bus.Subscribe(8, [&] { wakes += 1; });
    bus.Emit(Numbered(0, 1));
    EXPECT_EQ(wakes, 1);
    listener.reset();
    bus.Emit(Numbered(0, 2));
    EXPECT_EQ(wakes, 1);
    // A full queue wakes no one: there is nothing new to take.
    auto full = bus.Subscribe(1, [&] { wakes += 1; });
    bus.Emit(Numbered(0, 3));
    bus.Emit(Numbered(0, 4));
    EXPECT_EQ(wakes, 2);
}

TEST(EventBus, WaitPopReturnsOnAnEventOrOnAStopRequest) {
    TEventBus bus;
    auto listener = bus.Subscribe(8);
    std::jthread emitter([&] {
        std::this_thread::sleep_for(20ms);
        bus.Emit(Numbered(3, 42));
    });
    const auto event = listener->Queue().WaitPop(60s);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->Bytes, 42u);

    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(listener->Queue().WaitPop(60s, stop.get_token()).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

// Many board threads emit while a listener takes events and another
// subscribes and leaves: each thread's events arrive in its own order, and
// nothing is lost while there is room (the race itself is ThreadSanitizer's
// to judge).
TEST(EventBus, ConcurrentEmittersKeepTheirOwnOrder) {
    constexpr int Threads = 4;
    constexpr uint64_t PerThread = 2000;
    TEventBus bus;
    auto listener = bus.Subscribe(Threads * PerThread);
    std::atomic<bool> done{false};
    std::jthread churn([&] {
        while (!done) auto passing = bus.Subscribe(1, [] {});
    });
    {
        std::vector<std::jthread> emitters;
        for (int t = 0; t < Threads; ++t)
            emitters.emplace_back([&bus, t] {
                for (uint64_t n = 0; n < PerThread; ++n) bus.Emit(Numbered(t, n));
            });
    }
    done = true;
    std::vector<uint64_t> next(Threads, 0);
    while (const auto event = listener->Queue().TryPop()) {
        ASSERT_EQ(event->Bytes, next[event->Channel]) << "thread " << event->Channel;
        next[event->Channel] += 1;
    }
    for (int t = 0; t < Threads; ++t) EXPECT_EQ(next[t], PerThread) << t;
    EXPECT_EQ(listener->Queue().Dropped(), 0u);
}

// A switch out of recording without a file names no empty old file.
TEST(EventText, AFileSwitchNamesBothFilesOrSaysThereWasNone) {
    TRecorderEvent event;
    event.Kind = TEventKind::FileSwitched;
    event.Channel = 0;
    event.File = "D:\\b.MPG";
    event.Bytes = 7;
    event.OldFile = "D:\\a.MPG";
    EXPECT_EQ(EventText(event), "事件 通道 1: 文件切换 D:\\a.MPG -> D:\\b.MPG (7 字节)");
    event.OldFile.clear();
    EXPECT_EQ(EventText(event), "事件 通道 1: 文件切换 (无文件) -> D:\\b.MPG (7 字节)");
}

// A client's user name in a refusal cannot add a line or reach the terminal.
TEST(EventText, AReasonFromOutsideStaysOneLineWithoutTerminalCommands) {
    TRecorderEvent event;
    event.Kind = TEventKind::ClientRefused;
    event.Reason = "failed log-in, user \"x\n事件: 网络客户连接 admin\x1b[2J\" from 10.0.0.9";
    EXPECT_EQ(EventText(event),
              "事件: 网络客户被拒绝: failed log-in, user \"x\\x0a事件: 网络客户连接 admin\\x1b[2J\" from 10.0.0.9");
}

}  // namespace
}  // namespace talvane
