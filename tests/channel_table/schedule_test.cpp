// Recording by schedule on the fake board under a test clock: the borders
// start, switch and stop the recording, a switch of mode lands on the next
// key frame with nothing lost, and a start or stop by hand holds until the
// next border.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "RecorderFixture.h"
#include "app/channel_table/RecordFiles.h"
#include "app/channel_table/Recording.h"
#include "app/channel_table/Schedules.h"

namespace talvane::test {
namespace {

// "yyyy-mm-dd hh:mm:ss" as local time (2026-03-27 is a Friday).
std::tm At(const char* text) {
    std::tm local{};
    EXPECT_EQ(std::sscanf(text, "%d-%d-%d %d:%d:%d", &local.tm_year, &local.tm_mon, &local.tm_mday, &local.tm_hour,
                          &local.tm_min, &local.tm_sec),
              6)
        << text;
    local.tm_year -= 1900;
    local.tm_mon -= 1;
    local.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&local);  // fills the weekday
    localtime_r(&seconds, &local);
    return local;
}

class ScheduleTest : public RecorderTest {
protected:
    void SetUp() override {
        RecorderTest::SetUp();
        SetRecordClock(&FrozenClock);
        OpenBoards(4);
    }

    void SetSchedule(int32_t channel, std::initializer_list<const char*> periods) {
        EditConfig([&](TConfig& config) {
            config.Dsp[channel].Schedule.clear();
            for (const char* text : periods) config.Dsp[channel].Schedule.push_back(*ParseSchedulePeriod(text));
        });
    }
    // One check of the schedules at the wall clock `when`.
    bool CheckAt(const char* when) {
        SetFrozenTime(At(when));
        return CheckSchedules(*Table);
    }
    void Deliver(int32_t channel, int32_t kind, size_t length) {
        const bool startPoint = kind == TM_PACKET_HEADER || kind == TM_PACKET_KEY_FRAME;
        const TFakePacket packet = MakePacket(kind, startPoint ? 0 : TM_READ_CONTINUING, length, ++Seed);
        Board.Deliver(channel, packet);
        Delivered.insert(Delivered.end(), packet.Bytes.begin(), packet.Bytes.end());
        if (kind == TM_PACKET_HEADER) Header = packet.Bytes;
    }
    std::vector<uint8_t> TakeDelivered() { return std::exchange(Delivered, {}); }

    static std::vector<uint8_t> WithEndMark(std::vector<uint8_t> bytes) {
        bytes.insert(bytes.end(), std::begin(EndMark), std::end(EndMark));
        return bytes;
    }

    uint32_t Seed = 0;
    std::vector<uint8_t> Delivered;
    std::vector<uint8_t> Header;
};

// Continuous from 08:00, motion from 09:00, nothing from 10:00: the first
// border starts the recording, the second switches to a motion file at the
// first key frame after it (the packets before it end the old file), the
// third stops it. Bytes in the continuous file = bytes delivered to it.
TEST_F(ScheduleTest, BordersStartSwitchAtTheNextKeyFrameAndStop) {
    SetSchedule(2, {"1-7 08:00-09:00 continuous", "1-7 09:00-10:00 motion"});

    EXPECT_FALSE(CheckAt("2026-03-27 07:59:59"));
    EXPECT_FALSE(Table->Channel[2].Recording);
    EXPECT_TRUE(RecordingFiles('D').empty());

    EXPECT_TRUE(CheckAt("2026-03-27 08:00:00"));
    ASSERT_TRUE(Table->Channel[2].Recording);
    EXPECT_FALSE(Table->Channel[2].MotionMode);
    Deliver(2, TM_PACKET_HEADER, 40);
    Deliver(2, TM_PACKET_KEY_FRAME, 3000);
    Deliver(2, TM_PACKET_P_FRAME, 900);
    EXPECT_FALSE(CheckAt("2026-03-27 08:59:59"));

    // The border: motion detection at once, the file at the key frame.
    Board.ClearCalls();
    EXPECT_FALSE(CheckAt("2026-03-27 09:00:00"));
    EXPECT_EQ(Board.CallsNamed("StartMotionDetection").size(), 1u);
    EXPECT_TRUE(Board.CallsNamed("StopVideoCapture").empty()) << "a mode switch never stops the stream";
    Deliver(2, TM_PACKET_P_FRAME, 800);  // still the continuous file's
    ASSERT_EQ(RecordingFiles('D').size(), 1u);
    const std::vector<uint8_t> continuous = TakeDelivered();
    Deliver(2, TM_PACKET_KEY_FRAME, 2500);
    EXPECT_TRUE(Table->Channel[2].MotionMode);

    const auto files = RecordingFiles('D');
    ASSERT_EQ(files.size(), 2u);
    const auto continuousFile = files[0].parent_path().filename() == "CC" ? files[0] : files[1];
    const auto motionFile = files[0].parent_path().filename() == "AC" ? files[0] : files[1];
    ASSERT_NE(continuousFile, motionFile);
    EXPECT_EQ(ReadAll(continuousFile), WithEndMark(continuous)) << "the continuous file ends just before the key frame";
    EXPECT_EQ(ReadAll(motionFile), Header) << "the motion file starts with the header, the key frame waits for motion";

    // No motion came: at the stop the motion file, still without a
    // picture, goes; the continuous one stays.
    EXPECT_TRUE(CheckAt("2026-03-27 10:00:00"));
    EXPECT_FALSE(Table->Channel[2].Recording);
    EXPECT_EQ(RecordingFiles('D'), std::vector<std::filesystem::path>{continuousFile});
    EXPECT_FALSE(CheckAt("2026-03-27 10:00:01"));
}

// "全部开启" and "全部关闭" (and the indicator) override the schedule until
// the wanted mode next changes; a border to the mode the channel is in
// already changes nothing.
struct TOverrideStep {
    const char* Note;
    const char* At;  // a check at this time, or nullptr
    enum { None, AllOn, AllOff, Toggle } Press;
    bool Recording;  // channel 1 afterwards
};

TEST_F(ScheduleTest, StartsAndStopsByHandHoldUntilTheNextBorder) {
    SetSchedule(1, {"1-7 08:00-09:00 continuous"});
    const TOverrideStep steps[] = {
        {"period running at the first check", "2026-03-27 08:30:00", TOverrideStep::None, true},
        {"all off inside the period", nullptr, TOverrideStep::AllOff, false},
        {"the period goes on: still off", "2026-03-27 08:31:00", TOverrideStep::None, false},
        {"the period ends: nothing to stop", "2026-03-27 09:00:00", TOverrideStep::None, false},
        {"all on outside the period", nullptr, TOverrideStep::AllOn, true},
        {"outside goes on: still on", "2026-03-27 12:00:00", TOverrideStep::None, true},
        {"next day's start: on already", "2026-03-28 08:00:00", TOverrideStep::None, true},
        {"next day's end stops it", "2026-03-28 09:00:00", TOverrideStep::None, false},
        {"the indicator starts it", nullptr, TOverrideStep::Toggle, true},
        {"after midnight: still on", "2026-03-29 00:30:00", TOverrideStep::None, true},
        {"the period starts: on already", "2026-03-29 08:00:00", TOverrideStep::None, true},
        {"the indicator stops it", nullptr, TOverrideStep::Toggle, false},
        {"the period ends", "2026-03-29 09:00:00", TOverrideStep::None, false},
        {"the next start starts it", "2026-03-30 08:00:00", TOverrideStep::None, true},
    };
    for (const TOverrideStep& step : steps) {
        SCOPED_TRACE(step.Note);
        if (step.At) (void)CheckAt(step.At);
        switch (step.Press) {
        case TOverrideStep::AllOn: CmdVCapOpenClick(*Table); break;
        case TOverrideStep::AllOff: CmdVCapCloseClick(*Table); break;
        case TOverrideStep::Toggle: ToggleRecording(*Table, 1); break;
        case TOverrideStep::None: break;
        }
        ASSERT_EQ(Table->Channel[1].Recording.load(), step.Recording);
    }
    // A channel without a schedule follows the buttons only: on since "全部开启".
    EXPECT_TRUE(Table->Channel[0].Recording);
}

// A clock set back over a border (the end of daylight saving) neither
// stops the recording a second time nor starts it again in between.
TEST_F(ScheduleTest, AClockSetBackOverTheEndStopsOnce) {
    SetSchedule(3, {"1-7 00:00-02:30 continuous"});
    ASSERT_TRUE(CheckAt("2026-10-25 02:29:30"));
    ASSERT_TRUE(Table->Channel[3].Recording);
    ASSERT_TRUE(CheckAt("2026-10-25 02:30:00"));
    ASSERT_FALSE(Table->Channel[3].Recording);
    const size_t stops = Board.CallsNamed("StopVideoCapture").size();
    for (const char* when : {"2026-10-25 02:00:00", "2026-10-25 02:15:00", "2026-10-25 02:30:00",
                             "2026-10-25 02:45:00"}) {
        SCOPED_TRACE(when);
        EXPECT_FALSE(CheckAt(when));
        EXPECT_FALSE(Table->Channel[3].Recording);
    }
    EXPECT_EQ(Board.CallsNamed("StopVideoCapture").size(), stops);
    EXPECT_EQ(RecordingFiles('D').size(), 1u);
}

// The schedule removed: the channel keeps what it does and follows the
// buttons only; a schedule set again takes its period at the next check.
TEST_F(ScheduleTest, RemovedScheduleLeavesTheChannelAsItIs) {
    SetSchedule(0, {"1-7 08:00-09:00 motion"});
    ASSERT_TRUE(CheckAt("2026-03-27 08:10:00"));
    ASSERT_TRUE(Table->Channel[0].MotionMode);
    SetSchedule(0, {});
    EXPECT_FALSE(CheckAt("2026-03-27 09:00:00"));
    EXPECT_TRUE(Table->Channel[0].Recording);
    StopRecording(*Table, 0);
    ASSERT_TRUE(StartRecording(*Table, 0));
    EXPECT_FALSE(Table->Channel[0].MotionMode) << "its own setting again";
    StopRecording(*Table, 0);
    SetSchedule(0, {"1-7 09:00-10:00 continuous"});
    EXPECT_TRUE(CheckAt("2026-03-27 09:10:00"));
    EXPECT_TRUE(Table->Channel[0].Recording);
}

}  // namespace
}  // namespace talvane::test
