// What the recorder tells its listeners: the event sequence of recording,
// switching, motion, drives without room, the watchdog and I-frames, read
// back from a subscription as a window or the MQTT client would.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "RecorderFixture.h"
#include "TEventLog.h"
#include "app/channel_table/ChannelHealth.h"
#include "app/channel_table/ChannelStartup.h"
#include "app/channel_table/Recording.h"
#include "app/channel_table/Watchdog.h"
#include "events/TEventBus.h"

namespace talvane::test {
namespace {

// A 32-byte motion packet marked as continuing; the seed only varies its content.
TFakePacket Motion(uint32_t seed) { return MakePacket(TM_PACKET_MOTION, TM_READ_CONTINUING, 32, seed); }
// The analyser's four results: motion exactly when their sum is 0 or more.
constexpr std::array<int32_t, 4> Moving = {5, 0, 0, 0};
// Sums to -4, below zero: no motion.
constexpr std::array<int32_t, 4> Still = {-1, -1, -1, -1};

// SetUp subscribes before the boards open. TearDown resets the log first, so the subscription is
// gone before the table and boards are torn down.
class RecorderEventsTest : public RecorderTest {
protected:
    void SetUp() override {
        RecorderTest::SetUp();
        Log.emplace();
        OpenBoards(2);
    }
    void TearDown() override {
        Log.reset();
        RecorderTest::TearDown();
    }
    std::vector<TRecorderEvent> Taken() { return Log->Taken(); }
    static std::vector<std::string> Kinds(const std::vector<TRecorderEvent>& events) { return TEventLog::Kinds(events); }
    // Reads FilePath under the channel lock, because a board thread may switch the file at any
    // time.
    std::string CurrentPath(int32_t channel) {
        std::lock_guard lock(Table->Channel[channel].Lock);
        return Table->Channel[channel].FilePath;
    }
    // Held in an optional so SetUp decides when the subscription starts and TearDown when it ends.
    std::optional<TEventLog> Log;
};

TEST_F(RecorderEventsTest, StartSwitchBySizeAndStopNameTheFilesAndTheirBytes) {
    // With a 1 MB limit, the header and two key frames make 800,040 bytes. A third key frame would
    // make 1,200,040, past 1,048,576, so it opens the second file.
    EditConfig([](TConfig& c) { c.Dsp[0].MaxFileSize = 1; });
    ASSERT_TRUE(StartRecording(*Table, 0));
    const std::string first = CurrentPath(0);
    Board.Deliver(0, HeaderPacket(40));
    Board.Deliver(0, KeyPacket(400000, 1));
    Board.Deliver(0, KeyPacket(400000, 2));
    Board.Deliver(0, KeyPacket(400000, 3));  // would pass 1 MB: goes to a new file
    Board.Deliver(0, KeyPacket(400000, 4));
    const std::string second = CurrentPath(0);
    ASSERT_NE(first, second);
    Board.Deliver(0, PFramePacket(1000, 5));
    StopRecording(*Table, 0);
    StopRecording(*Table, 0);  // not recording: no second stop event

    const auto events = Taken();
    ASSERT_EQ(Kinds(events), (std::vector<std::string>{"recording_started@0", "file_switched@0",
                                                       "recording_stopped@0"}));
    EXPECT_EQ(events[0].File, first);
    EXPECT_EQ(events[1].OldFile, first);
    EXPECT_EQ(events[1].File, second);
    EXPECT_EQ(events[1].Drive, 'D');
    // The old file's bytes: header and two key frames, as written there.
    EXPECT_EQ(events[1].Bytes, 40u + 2 * 400000u);
    // The file on disk is 4 bytes longer than the event's count: the end mark is written but not
    // counted.
    EXPECT_EQ(std::filesystem::file_size(HostOf(first)), 40u + 2 * 400000u + 4);
    EXPECT_EQ(events[2].File, second);
    // The second file starts with a copy of the 40-byte header, then the two key frames and the
    // 1000-byte P frame.
    EXPECT_EQ(events[2].Bytes, 40u + 2 * 400000u + 1000u);
    EXPECT_EQ(std::filesystem::file_size(HostOf(second)), 40u + 2 * 400000u + 1000u + 4);
}

TEST_F(RecorderEventsTest, MotionEdgesAreReportedOnlyForAChannelRecordingOnMotion) {
    EditConfig([](TConfig& c) { c.Dsp[0].IsMotion = true; });
    ASSERT_TRUE(StartRecording(*Table, 0));  // motion
    ASSERT_TRUE(StartRecording(*Table, 1));  // continuous
    (void)Taken();
    // Both channels get the same results, but only channel 0 records on motion, so only its edges
    // raise events.
    for (int32_t channel : {0, 1}) {
        Board.QueueMotionResults(channel, {Moving, Moving, Still, Still, Moving});
        for (uint32_t seed = 1; seed <= 5; ++seed) Board.Deliver(channel, Motion(seed));
    }
    // Moving, Moving, Still, Still, Moving gives events only where the flag changes: began, ended,
    // began.
    EXPECT_EQ(Kinds(Taken()), (std::vector<std::string>{"motion_began@0", "motion_ended@0",
                                                        "motion_began@0"}));
    // Health shows the mode and the flag the events came from.
    const TChannelHealth health = ReadChannelHealth(*Table, 0);
    EXPECT_TRUE(health.MotionMode);
    EXPECT_TRUE(health.Motion);
    EXPECT_EQ(health.State, TChannelState::Recording);
    // Motion packets are counted like any other packet: 5 packets of 32 bytes.
    EXPECT_EQ(health.Packets, 5u);
    EXPECT_EQ(health.Bytes, 5u * 32u);
}

TEST_F(RecorderEventsTest, NoDriveWithRoomIsReportedOnceAndRoomAgainWithTheNewFile) {
    // With D as the end drive there is no other drive to move to, so low space leaves the channel
    // without a file.
    EditConfig([](TConfig& c) { c.Dsp[0].EndDrive = 'D'; });
    ASSERT_TRUE(StartRecording(*Table, 0));
    Board.Deliver(0, HeaderPacket(40));
    Board.Deliver(0, KeyPacket(100, 1));
    // 700 MB is at or below the 800 MB level, so the next key frame needs a new file and finds no
    // drive; the event comes once, however many retries fail.
    SetFreeMB('D', 700);
    for (uint32_t seed = 2; seed < 6; ++seed) Board.Deliver(0, KeyPacket(100, seed));  // retried each time
    EXPECT_EQ(ReadChannelHealth(*Table, 0).State, TChannelState::RecordingWithoutFile);
    // 900 MB is above the level, so the next key frame opens a file on D and reports room again.
    SetFreeMB('D', 900);
    Board.Deliver(0, KeyPacket(100, 6));
    const std::string resumed = CurrentPath(0);

    const auto events = Taken();
    // Coming back from no file is no switch: there was no old file, and
    // no bytes went into one.
    ASSERT_EQ(Kinds(events), (std::vector<std::string>{"recording_started@0", "no_drive_with_room@0",
                                                       "drive_room_again@0"}));
    EXPECT_EQ(events[2].Drive, 'D');
    EXPECT_EQ(events[2].File, resumed);
}

TEST_F(RecorderEventsTest, AWatchdogResetIsReportedBeforeTheStopAndTheNewStart) {
    EditConfig([](TConfig& c) { c.CheckDspStatus = true; });
    ASSERT_TRUE(StartRecording(*Table, 1));
    (void)Taken();
    // StallResetCount timer ticks with no packet delivered trigger the reset. The events show the
    // reset first, then the stop and the new start.
    for (int tick = 0; tick < StallResetCount; ++tick) ChkDSPTimerTimer(*Table);
    const auto events = Taken();
    ASSERT_EQ(Kinds(events), (std::vector<std::string>{"watchdog_reset@1", "recording_stopped@1",
                                                       "recording_started@1"}));
    // The restart opens a new file instead of reusing the stopped one.
    EXPECT_NE(events[1].File, events[2].File);
}

TEST_F(RecorderEventsTest, AnIFrameCaptureAndTheShutdownAreReported) {
    // A drive path that maps to E's host folder, so HostOf can find the saved capture.
    EditConfig([&](TConfig& c) { c.CaptureFrameDir = "E:\\Frames"; });
    ASSERT_TRUE(StartRecording(*Table, 1));
    const std::string recording = CurrentPath(1);
    Board.Deliver(1, HeaderPacket(40));
    // An I-frame packet both makes a capture file and goes into the recording.
    Board.Deliver(1, MakePacket(TM_PACKET_IFRAME, TM_READ_START_POINT, 300, 9));
    // Shutdown stops the recording channel, which gives the stop event last.
    ShutdownBoards(*Table);

    const auto events = Taken();
    ASSERT_EQ(Kinds(events), (std::vector<std::string>{"recording_started@1", "iframe_saved@1",
                                                       "recording_stopped@1"}));
    // rfind from position 0 tests for a prefix: the name goes on past the channel number.
    EXPECT_EQ(events[1].File.rfind("E:\\Frames\\CaptureIframe_1_", 0), 0u) << events[1].File;
    EXPECT_TRUE(std::filesystem::exists(HostOf(events[1].File)));
    EXPECT_EQ(events[2].File, recording);
}

}  // namespace
}  // namespace talvane::test
