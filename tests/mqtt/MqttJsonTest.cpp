// The texts the MQTT client publishes, and when health is due.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "app/mqtt/MqttJson.h"
#include "app/mqtt/THealthSchedule.h"

namespace talvane {
namespace {

using namespace std::chrono;

// 2026-12-13 01:02:03.045 UTC
const system_clock::time_point When = system_clock::time_point(seconds(1797123723)) + milliseconds(45);

class ZoneTest : public testing::Test {
protected:
    // tzset makes the C library reread TZ, so local-time conversions use the zone that was just
    // set.
    void SetZone(const char* zone) {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Unsetting TZ returns later tests to the system zone.
    void TearDown() override {
        ::unsetenv("TZ");
        ::tzset();
    }
};

TEST_F(ZoneTest, TimesCarryTheLocalZone) {
    struct TCase {
        const char* Zone;
        const char* Text;
    };
    // POSIX TZ offsets are west-positive, so CST-8 gives +08:00 and NST+3:30 gives -03:30, which
    // falls on the previous day at 21:32.
    for (const TCase& c : {TCase{"UTC0", "2026-12-13T01:02:03.045+00:00"},
                           TCase{"CST-8", "2026-12-13T09:02:03.045+08:00"},
                           TCase{"NST+3:30", "2026-12-12T21:32:03.045-03:30"}}) {
        SetZone(c.Zone);
        EXPECT_EQ(IsoTime(When), c.Text) << c.Zone;
    }
}

TEST_F(ZoneTest, EventsNameChannelsFromOneAndEscapeTheirPaths) {
    SetZone("UTC0");
    TRecorderEvent event;
    event.Kind = TEventKind::FileSwitched;
    event.Channel = 15;
    event.OldFile = "D:\\DVRDAT\\20261213\\16\\CC\\15-1-20261213010000.MPG";
    event.File = "E:\\DVRDAT\\20261213\\16\\CC\\15-1-20261213010203.MPG";
    event.Bytes = 1048590;
    event.Drive = 'E';
    event.Time = When;
    // Channel 15 is published as 16, and each backslash in a path is doubled.
    EXPECT_EQ(EventJson(event),
              "{\"time\":\"2026-12-13T01:02:03.045+00:00\",\"channel\":16,\"kind\":\"file_switched\","
              "\"details\":{\"old_file\":\"D:\\\\DVRDAT\\\\20261213\\\\16\\\\CC\\\\15-1-20261213010000.MPG\","
              "\"file\":\"E:\\\\DVRDAT\\\\20261213\\\\16\\\\CC\\\\15-1-20261213010203.MPG\","
              "\"bytes\":1048590,\"drive\":\"E\"}}");

    TRecorderEvent cleanup;
    cleanup.Kind = TEventKind::CleanupDeletedDay;
    cleanup.Drive = 'F';
    cleanup.Day = "20261201";
    cleanup.FreedMB = 5321;
    cleanup.Time = When;
    // An event with no channel set is written with "channel":null, and its details carry only the
    // cleanup fields.
    EXPECT_EQ(EventJson(cleanup),
              "{\"time\":\"2026-12-13T01:02:03.045+00:00\",\"channel\":null,\"kind\":\"cleanup_deleted_day\","
              "\"details\":{\"drive\":\"F\",\"day\":\"20261201\",\"freed_mb\":5321}}");
}

TEST(MqttJson, StringsAreEscapedAndUtf8PassesUnchanged) {
    EXPECT_EQ(JsonString("a\"b\\c\n\x01 大门"), "\"a\\\"b\\\\c\\n\\u0001 大门\"");
}

// Builds a Recording health sample; only the file change decides whether a sample is due between
// intervals.
TChannelHealth Sample(int32_t channel, uint64_t packets, uint64_t bytes, const std::string& file) {
    TChannelHealth health;
    health.Channel = channel;
    health.State = TChannelState::Recording;
    health.File = file;
    health.Packets = packets;
    health.Bytes = bytes;
    return health;
}

// Lists the channels of the due entries, in order.
std::vector<int32_t> Channels(const std::vector<THealthSchedule::TDue>& due) {
    std::vector<int32_t> channels;
    for (const auto& d : due) channels.push_back(d.Health.Channel);
    return channels;
}

TEST(HealthSchedule, EveryIntervalAllChannelsBetweenOnlyThoseThatChanged) {
    THealthSchedule schedule(seconds(30));
    const auto start = steady_clock::time_point(hours(1));
    // The first Take reports every channel.
    auto due = schedule.Take({Sample(0, 0, 0, "a"), Sample(1, 0, 0, "b")}, start, false);
    EXPECT_EQ(Channels(due), (std::vector<int32_t>{0, 1}));  // the first round

    due = schedule.Take({Sample(0, 25, 50000, "a"), Sample(1, 50, 100000, "b")}, start + seconds(1), false);
    // The packet and byte counts moved but the file stayed the same, so nothing is due.
    EXPECT_TRUE(due.empty());  // counters moved, facts did not

    due = schedule.Take({Sample(0, 50, 100000, "a"), Sample(1, 75, 150000, "c")}, start + seconds(3), false);
    ASSERT_EQ(Channels(due), (std::vector<int32_t>{1}));  // a new file
    // Rates are measured from the previous Take: from 1 s to 3 s, channel 1 goes from 50 to 75
    // packets (25 / 2 = 12.5) and from 100000 to 150000 bytes (50000 / 2 = 25000).
    EXPECT_DOUBLE_EQ(due[0].Rates.PacketsPerSecond, 12.5);
    EXPECT_DOUBLE_EQ(due[0].Rates.BytesPerSecond, 25000);

    due = schedule.Take({Sample(0, 60, 0, "a"), Sample(1, 80, 0, "c")}, start + seconds(30), false);
    // The 30-second interval since the first round has passed, so every channel is due.
    EXPECT_EQ(Channels(due), (std::vector<int32_t>{0, 1}));  // the interval
    due = schedule.Take({Sample(0, 60, 0, "a"), Sample(1, 80, 0, "c")}, start + seconds(31), true);
    // The final true argument forces every channel to be due even 1 s after the last full round.
    EXPECT_EQ(Channels(due), (std::vector<int32_t>{0, 1}));  // asked for (a new connection)
}

}  // namespace
}  // namespace talvane
