// The program reporting to a real mosquitto broker: the events of a
// scripted headless run read back in order, a broker that goes away and
// comes back, a frozen broker, a recorder that vanishes, a wrong password.
// Every run is checked for the password in its output.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/RecordingChecks.h"
#include "tests/e2e/Recordings.h"
#include "tests/e2e/TProgramFolder.h"
#include "tests/e2e/TProgramRun.h"
#include "tests/e2e_mqtt/TMosquittoBroker.h"
#include "tests/e2e_mqtt/TMqttSubscriber.h"

namespace talvane::e2e {
namespace {

using namespace std::chrono_literals;

const std::string Topic = "talvane-test/dvr7";
const std::string User = "dvr7";
const std::string Password = "Pa55-w0rd-7Kq";

// ---- reading the JSON back: flat enough for a field finder ----------------

// The value of "name": a string (unescaped), a number or null/true/false as
// written; empty when missing.
std::string Field(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const size_t at = json.find(key);
    if (at == std::string::npos) return "";
    size_t i = at + key.size();
    if (json[i] != '"') {
        const size_t end = json.find_first_of(",}", i);
        return json.substr(i, end - i);
    }
    std::string value;
    for (++i; i < json.size() && json[i] != '"'; ++i) {
        if (json[i] == '\\' && i + 1 < json.size()) ++i;
        value += json[i];
    }
    return value;
}

struct TEvent {
    std::string Kind;
    std::string Channel;
    std::string Json;
};

std::vector<TEvent> EventsOf(const TMqttSubscriber& subscriber) {
    std::vector<TEvent> events;
    for (const std::string& json : subscriber.PayloadsOn(Topic + "/event"))
        events.push_back({Field(json, "kind"), Field(json, "channel"), json});
    return events;
}

bool HasEvent(const TMqttSubscriber& subscriber, const std::string& kind) {
    for (const TEvent& event : EventsOf(subscriber))
        if (event.Kind == kind) return true;
    return false;
}

// "D:\DVRDAT\...\x.MPG" -> the host file under the drive's folder.
std::string HostFile(const std::string& drive, const std::string& windowsPath) {
    std::string path = drive + "/" + windowsPath.substr(3);
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

uint64_t FileSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<uint64_t>(in.tellg()) : 0;
}

// ---- the installation ------------------------------------------------------

class MqttReporting : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Folder.Ready()) << Folder.Problem();
        Drive = Folder.Drive('D');
    }

    // Continuous channels 0..count-1 that switch files every few seconds
    // (about 300 KB/s into 1 MB files, a key frame every second).
    void Channels(TIniText& config, int count) {
        config.Set("Drives", "D", Drive);
        for (int channel = 0; channel < count; ++channel) {
            const std::string section = std::to_string(channel);
            config.Set(section, "MaxFileSize", 1)
                .Set(section, "StreamFormat", 2)
                .Set(section, "QuantLevel", 2)
                .Set(section, "KeyFrameIntervals", 25);
        }
    }
    void Mqtt(TIniText& config, const TMosquittoBroker& broker) {
        config.Set("Mqtt", "Host", "127.0.0.1").Set("Mqtt", "Port", broker.Port()).Set("Mqtt", "Topic", Topic);
    }
    void Boards(int channels, TIniText boards = TIniText()) {
        boards.Set("board", "channels", channels).Set("board", "counters_file", Folder.CountersFile());
        Folder.WriteBoards(boards);
    }

    // A clean exit, and nothing of the password in what the program said.
    void ExpectCleanRun(TProgramRun& run, std::chrono::seconds timeout, const std::string& password) {
        const auto status = run.WaitExit(timeout);
        EXPECT_TRUE(ExitedWithZero(status)) << DescribeStatus(status) << "\n" << run.Errors();
        const std::string said = run.Output() + run.Errors();
        EXPECT_EQ(said.find(password), std::string::npos) << "the password is in the output";
    }

    // Every byte the boards delivered on continuous channel `channel` is in
    // its files, each file whole and finished.
    void ExpectEveryDeliveredByteOnDisk(int channel) {
        SCOPED_TRACE("channel " + std::to_string(channel + 1));
        const auto delivered = ReadCounters(Folder.CountersFile());
        ASSERT_TRUE(delivered.count(channel)) << "the boards wrote no counters";
        const auto files = ReadBackAll(OfChannel(ListRecordings('D', Drive), channel));
        ASSERT_FALSE(files.empty());
        const std::vector<uint8_t> header = HeaderOf(files[0]);
        uint64_t bytes = 0;
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_TRUE(IsWholeRecording(files[i], /*finished=*/true)) << files[i].File.Relative;
            bytes += files[i].Bytes.size() - sizeof EndMark - (i == 0 ? 0 : header.size());
        }
        EXPECT_EQ(bytes, delivered.at(channel).Bytes);
    }

    // A subscriber that comes after the run gets what the broker keeps
    // (retained): online "0" and every channel's last health, idle; the
    // events are not kept.
    void ExpectKeptByTheBroker(const TMosquittoBroker& broker, const std::vector<std::string>& channels) {
        std::vector<std::string> topics;
        for (const TReceived& message : ReceivedOnSubscribing(broker.Port(), Topic, User, Password)) {
            EXPECT_TRUE(message.Retained) << message.Topic;
            topics.push_back(message.Topic);
            if (message.Topic == Topic + "/online") {
                EXPECT_EQ(message.Payload, "0");
            }
            if (message.Topic.starts_with(Topic + "/channel/")) {
                EXPECT_EQ(Field(message.Payload, "state"), "idle");
            }
        }
        std::sort(topics.begin(), topics.end());
        std::vector<std::string> expected;
        for (const std::string& channel : channels) expected.push_back(Topic + "/channel/" + channel);
        expected.push_back(Topic + "/online");
        EXPECT_EQ(topics, expected);
    }

    TProgramFolder Folder;  // first: removed after everything running in it
    std::string Drive;
};

// ---- the tests -------------------------------------------------------------

TEST_F(MqttReporting, AScriptedRunIsReadBackInOrderWithItsFields) {
    TMosquittoBroker broker(Folder.Root(), User, Password);
    ASSERT_TRUE(broker.Start()) << broker.Problem();
    TMqttSubscriber subscriber(broker.Port(), Topic, User, Password);
    ASSERT_TRUE(subscriber.WaitSubscribed(30s));

    TIniText config;
    Channels(config, 1);
    config.Set("1", "IsMotion", 1).Set("1", "KeyFrameIntervals", 25);
    Mqtt(config, broker);
    config.Set("Mqtt", "User", User).Set("Mqtt", "Password", Password).Set("Mqtt", "Interval", 2);
    Folder.WriteConfig(config);
    Boards(2, TIniText().Set("channel 1", "motion", "3-6"));

    TProgramRun run(Folder, {"--headless", "--run-seconds=14", "--status-seconds=2"});
    ASSERT_TRUE(run.Started());
    ExpectCleanRun(run, 90s, Password);
    ASSERT_TRUE(WaitUntil([&] { return HasEvent(subscriber, "program_stopped"); }, 30s));

    const auto events = EventsOf(subscriber);
    ASSERT_GE(events.size(), 7u);
    EXPECT_EQ(events.front().Kind, "program_started");
    EXPECT_EQ(events.back().Kind, "program_stopped");
    EXPECT_EQ(Field(events.front().Json, "channel"), "null");

    // Every event: an ISO 8601 time with its zone, in order.
    const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");
    std::string previous;
    for (const TEvent& event : events) {
        const std::string time = Field(event.Json, "time");
        EXPECT_TRUE(std::regex_match(time, iso)) << event.Json;
        EXPECT_GE(time, previous) << event.Json;  // one zone: text order is time order
        previous = time;
    }

    // Channel 1: started, switched by size in a chain of files, stopped;
    // each finished file holds exactly the bytes reported, plus its end mark.
    std::vector<std::string> kinds1;
    std::string current;
    for (const TEvent& event : events) {
        if (event.Channel != "1") continue;
        kinds1.push_back(event.Kind);
        const std::string file = Field(event.Json, "file");
        if (event.Kind == "recording_started") {
            current = file;
        } else if (event.Kind == "file_switched") {
            EXPECT_EQ(Field(event.Json, "old_file"), current);
            EXPECT_EQ(FileSize(HostFile(Drive, current)), std::stoull(Field(event.Json, "bytes")) + 4)
                << event.Json;
            EXPECT_EQ(Field(event.Json, "drive"), "D");
            current = file;
        } else if (event.Kind == "recording_stopped") {
            EXPECT_EQ(file, current);
            EXPECT_EQ(FileSize(HostFile(Drive, file)), std::stoull(Field(event.Json, "bytes")) + 4);
        }
    }
    ASSERT_GE(kinds1.size(), 3u);
    EXPECT_EQ(kinds1.front(), "recording_started");
    EXPECT_EQ(kinds1.back(), "recording_stopped");
    for (size_t i = 1; i + 1 < kinds1.size(); ++i) EXPECT_EQ(kinds1[i], "file_switched") << i;

    // Channel 2 records on motion: its scheduled motion came and went.
    std::vector<std::string> kinds2;
    for (const TEvent& event : events)
        if (event.Channel == "2") kinds2.push_back(event.Kind);
    EXPECT_EQ(kinds2, (std::vector<std::string>{"recording_started", "motion_began", "motion_ended",
                                                "recording_stopped"}));

    // Health: retained per channel, recording while it ran, idle at the end.
    for (const std::string channel : {"1", "2"}) {
        const auto health = subscriber.PayloadsOn(Topic + "/channel/" + channel);
        ASSERT_GE(health.size(), 3u) << channel;
        bool sawRecording = false;
        for (const std::string& json : health) {
            sawRecording |= Field(json, "state") == "recording";
            // The disk had room all along: finishing the files at the stop
            // is no lack of a file.
            EXPECT_NE(Field(json, "state"), "recording_without_file") << channel << ": " << json;
        }
        EXPECT_TRUE(sawRecording) << channel;
        EXPECT_EQ(Field(health.back(), "state"), "idle") << channel;
        EXPECT_EQ(Field(health.back(), "channel"), channel);
        EXPECT_EQ(Field(health.back(), "mode"), channel == "1" ? "continuous" : "motion");
    }
    const auto online = subscriber.PayloadsOn(Topic + "/online");
    EXPECT_EQ(online, (std::vector<std::string>{"1", "0"}));
    ExpectKeptByTheBroker(broker, {"1", "2"});

    // The status lines told the same facts.
    EXPECT_NE(run.Output().find("事件 通道 2: 移动开始"), std::string::npos) << run.Output();
    ExpectEveryDeliveredByteOnDisk(0);
}

TEST_F(MqttReporting, ABrokerThatGoesAwayIsReconnectedAndTheLostEventsAreCounted) {
    TMosquittoBroker broker(Folder.Root());
    ASSERT_TRUE(broker.Start()) << broker.Problem();
    auto subscriber = std::make_unique<TMqttSubscriber>(broker.Port(), Topic);
    ASSERT_TRUE(subscriber->WaitSubscribed(30s));

    TIniText config;
    Channels(config, 2);
    Mqtt(config, broker);
    config.Set("Mqtt", "QueueLength", 2);  // a short outage already loses events
    Folder.WriteConfig(config);
    Boards(2);

    TProgramRun run(Folder, {"--headless", "--run-seconds=30", "--status-seconds=5"});
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(WaitUntil([&] { return !subscriber->PayloadsOn(Topic + "/online").empty(); }, 30s));
    broker.Stop();
    // Two channels switch every few seconds: more events than the queue holds.
    std::this_thread::sleep_for(12s);
    ASSERT_TRUE(broker.Start()) << broker.Problem();
    subscriber = std::make_unique<TMqttSubscriber>(broker.Port(), Topic);
    ASSERT_TRUE(subscriber->WaitSubscribed(30s));

    // The client came back by itself: online again, and it says what it lost.
    ASSERT_TRUE(WaitUntil([&] { return HasEvent(*subscriber, "events_dropped"); }, 60s)) << run.Errors();
    EXPECT_EQ(subscriber->PayloadsOn(Topic + "/online").front(), "1");
    for (const TEvent& event : EventsOf(*subscriber)) {
        if (event.Kind != "events_dropped") continue;
        EXPECT_GT(std::stoull(Field(event.Json, "count")), 0u) << event.Json;
    }
    ExpectCleanRun(run, 90s, Password);
    ASSERT_TRUE(WaitUntil([&] { return HasEvent(*subscriber, "program_stopped"); }, 30s));
    const auto health = subscriber->PayloadsOn(Topic + "/channel/1");
    ASSERT_FALSE(health.empty());
    EXPECT_GT(std::stoull(Field(health.back(), "events_dropped")), 0u) << health.back();

    // Told once each, not per retry.
    const std::string errors = run.Errors();
    EXPECT_NE(errors.find("lost"), std::string::npos) << errors;
    EXPECT_NE(errors.find("events dropped"), std::string::npos) << errors;
    EXPECT_LE(std::count(errors.begin(), errors.end(), '\n'), 8) << errors;

    // Recording never noticed.
    ExpectEveryDeliveredByteOnDisk(0);
    ExpectEveryDeliveredByteOnDisk(1);
}

TEST_F(MqttReporting, ARecorderThatVanishesIsMarkedOfflineThenOnlineWhenItReturns) {
    TMosquittoBroker broker(Folder.Root());
    ASSERT_TRUE(broker.Start()) << broker.Problem();
    TMqttSubscriber subscriber(broker.Port(), Topic);
    ASSERT_TRUE(subscriber.WaitSubscribed(30s));
    TIniText config;
    Channels(config, 1);
    Mqtt(config, broker);
    Folder.WriteConfig(config);
    Boards(1);

    const auto onlineCount = [&] { return subscriber.PayloadsOn(Topic + "/online").size(); };
    {
        TProgramRun run(Folder, {"--headless", "--status-seconds=5"});
        ASSERT_TRUE(run.Started());
        ASSERT_TRUE(WaitUntil([&] { return onlineCount() == 1; }, 30s));
        run.Kill();  // no goodbye: the broker's last will speaks for it
    }
    ASSERT_TRUE(WaitUntil([&] { return onlineCount() == 2; }, 60s));
    TProgramRun again(Folder, {"--headless", "--run-seconds=3", "--status-seconds=5"});
    ASSERT_TRUE(again.Started());
    ExpectCleanRun(again, 60s, Password);
    ASSERT_TRUE(WaitUntil([&] { return onlineCount() == 4; }, 30s));
    EXPECT_EQ(subscriber.PayloadsOn(Topic + "/online"), (std::vector<std::string>{"1", "0", "1", "0"}));
}

// The resident memory of a process, in kilobytes.
int64_t ResidentKB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
    return -1;
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A frozen broker (SIGSTOP: connected, reading nothing) while the recorder
// emits far more events than the client may hold: channels 3 and 4 have a
// key frame in every frame and no room in a file (MaxFileSize=0), so they
// switch files at every frame, about 50 events a second. What the client
// holds for the broker is bounded (QueueLength events plus the MaxInFlight
// messages handed to the library); the rest is dropped and counted, so a
// queue without a bound fails here.
TEST_F(MqttReporting, AFrozenBrokerHoldsNothingUpAndCostsBoundedMemory) {
    constexpr int QueueLength = 5;
    constexpr int MaxInFlight = 64;  // TMqttClient::MaxInFlight
    TMosquittoBroker broker(Folder.Root());
    ASSERT_TRUE(broker.Start()) << broker.Problem();
    TMqttSubscriber subscriber(broker.Port(), Topic);
    ASSERT_TRUE(subscriber.WaitSubscribed(30s));
    TIniText config;
    Channels(config, 4);
    for (const std::string busy : {"2", "3"}) config.Set(busy, "MaxFileSize", 0).Set(busy, "KeyFrameIntervals", 1);
    Mqtt(config, broker);
    config.Set("Mqtt", "QueueLength", QueueLength).Set("Mqtt", "Interval", 1);
    Folder.WriteConfig(config);
    Boards(4);

    TProgramRun run(Folder, {"--headless", "--run-seconds=24", "--status-seconds=1"});
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(WaitUntil([&] { return !subscriber.PayloadsOn(Topic + "/online").empty(); }, 30s));

    broker.Freeze();
    const size_t linesBefore = CountOf(run.Output(), "通道 1:");
    const size_t eventsBefore = CountOf(run.Output(), "事件 通道");
    const int64_t memoryBefore = ResidentKB(run.ProcessId());
    int64_t memoryMost = memoryBefore;
    for (int second = 0; second < 12; ++second) {
        std::this_thread::sleep_for(1s);
        memoryMost = std::max(memoryMost, ResidentKB(run.ProcessId()));
    }
    const size_t eventsWhileFrozen = CountOf(run.Output(), "事件 通道") - eventsBefore;
    // The status report went on every second while the broker slept.
    EXPECT_GE(CountOf(run.Output(), "通道 1:") - linesBefore, 6u) << run.Output();
    // Events pile up in no unbounded place (the queue holds 5).
    EXPECT_LT(memoryMost - memoryBefore, 32 * 1024) << memoryBefore << " KB before, " << memoryMost << " KB most";
    broker.Thaw();
    // Enough events that holding them all would show.
    ASSERT_GE(eventsWhileFrozen, 3u * (QueueLength + MaxInFlight)) << run.Output();

    ExpectCleanRun(run, 90s, Password);
    // The count of lost events stands in the last health the program left
    // (the subscriber itself may have missed messages while the broker slept).
    uint64_t dropped = 0;
    for (const TReceived& message : ReceivedOnSubscribing(broker.Port(), Topic))
        if (message.Topic == Topic + "/channel/1") dropped = std::stoull(Field(message.Payload, "events_dropped"));
    // A few more events were emitted while the freeze was measured.
    EXPECT_GE(dropped + QueueLength + MaxInFlight + 10, eventsWhileFrozen)
        << "the client held what it should have dropped";
    for (int channel = 0; channel < 2; ++channel) ExpectEveryDeliveredByteOnDisk(channel);
}

TEST_F(MqttReporting, AWrongPasswordIsToldOnceAndRecordingGoesOn) {
    TMosquittoBroker broker(Folder.Root(), User, Password);
    ASSERT_TRUE(broker.Start()) << broker.Problem();
    TMqttSubscriber subscriber(broker.Port(), Topic, User, Password);
    ASSERT_TRUE(subscriber.WaitSubscribed(30s));
    const std::string wrong = "wr0ng-Secret-xY";
    TIniText config;
    Channels(config, 1);
    Mqtt(config, broker);
    config.Set("Mqtt", "User", User).Set("Mqtt", "Password", wrong);
    Folder.WriteConfig(config);
    Boards(1);

    TProgramRun run(Folder, {"--headless", "--run-seconds=12", "--status-seconds=5"});
    ASSERT_TRUE(run.Started());
    ExpectCleanRun(run, 90s, wrong);
    const std::string errors = run.Errors();
    EXPECT_EQ(CountOf(errors, "refused the connection"), 1u) << errors;
    EXPECT_NE(errors.find("Password"), std::string::npos) << "the message names the setting to check";
    EXPECT_TRUE(subscriber.PayloadsOn(Topic + "/online").empty());
    ExpectEveryDeliveredByteOnDisk(0);
}

// Values that cannot be right are told at start-up, and nothing is sent:
// not to a guessed port or topic, not with an empty password.
TEST_F(MqttReporting, AValueThatCannotBeRightIsToldAndNothingIsSent) {
    TMosquittoBroker broker(Folder.Root(), User, Password, /*anonymousToo=*/true);
    ASSERT_TRUE(broker.Start()) << broker.Problem();
    const std::string base = Topic.substr(0, Topic.find('/'));
    TMqttSubscriber subscriber(broker.Port(), base);  // everything below the test's topics
    ASSERT_TRUE(subscriber.WaitSubscribed(30s));
    struct TCase {
        std::string Key;
        std::string Value;
    };
    for (const TCase& row : {TCase{"Topic", Topic + "     ; default talvane/<host name>"},
                             TCase{"PasswordFile", Folder.Root() + "/no-such-password-file"}}) {
        SCOPED_TRACE(row.Key);
        TIniText config;
        Channels(config, 1);
        Mqtt(config, broker);
        config.Set("Mqtt", "User", User).Set("Mqtt", row.Key, row.Value);
        Folder.WriteConfig(config);
        Boards(1);
        TProgramRun run(Folder, {"--headless", "--run-seconds=3", "--status-seconds=5"});
        ASSERT_TRUE(run.Started());
        ExpectCleanRun(run, 60s, Password);
        const std::string errors = run.Errors();
        EXPECT_NE(errors.find("talvane: [Mqtt] " + row.Key + "=" + row.Value), std::string::npos) << errors;
        EXPECT_NE(errors.find("talvane: [Mqtt] reporting to the broker is off"), std::string::npos) << errors;
        EXPECT_EQ(errors.find("connect"), std::string::npos) << errors;
    }
    ASSERT_TRUE(subscriber.Fence(30s));
    for (const TReceived& message : subscriber.Messages())
        EXPECT_EQ(message.Topic, base + "/fence") << message.Topic << " " << message.Payload;
}

// The window program reports through the same client: started, its
// channel's health, stopped cleanly on SIGTERM.
TEST_F(MqttReporting, TheWindowProgramReportsToo) {
    TMosquittoBroker broker(Folder.Root());
    ASSERT_TRUE(broker.Start()) << broker.Problem();
    TMqttSubscriber subscriber(broker.Port(), Topic);
    ASSERT_TRUE(subscriber.WaitSubscribed(30s));
    TIniText config;
    Channels(config, 2);
    Mqtt(config, broker);
    Folder.WriteConfig(config);
    Boards(2);

    TRunOptions options;
    options.Set = {"QT_QPA_PLATFORM=offscreen"};
    TProgramRun run(Folder, {}, options);
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(WaitUntil([&] { return HasEvent(subscriber, "program_started"); }, 60s)) << run.Errors();
    ASSERT_TRUE(WaitUntil([&] { return !subscriber.PayloadsOn(Topic + "/channel/2").empty(); }, 30s));
    EXPECT_EQ(Field(subscriber.PayloadsOn(Topic + "/channel/2").front(), "state"), "idle");
    run.Signal(SIGTERM);
    ExpectCleanRun(run, 60s, Password);
    ASSERT_TRUE(WaitUntil([&] { return subscriber.PayloadsOn(Topic + "/online").size() == 2; }, 30s));
    EXPECT_EQ(subscriber.PayloadsOn(Topic + "/online"), (std::vector<std::string>{"1", "0"}));
    EXPECT_TRUE(HasEvent(subscriber, "program_stopped"));
}

}  // namespace
}  // namespace talvane::e2e
