// The video-loss alarm's pass: which channels are asked, the events at each
// change, and what the pane flag holds.
#include <gtest/gtest.h>

#include "RecorderFixture.h"
#include "TEventLog.h"
#include "app/channel_table/VideoSignal.h"

namespace talvane::test {
namespace {

// Each test starts with three opened channels. Lost reads a channel's VideoLost pane flag, and
// Events collects the events the pass emits, which Taken hands over.
class VideoSignalTest : public RecorderTest {
protected:
    void SetUp() override {
        RecorderTest::SetUp();
        OpenBoards(3);
    }
    bool Lost(int32_t channel) const { return Table->Channel[channel].VideoLost; }
    TEventLog Events;
};

// A VideoSignal of 0 makes the fake report no signal. CheckVideoSignals returns true only when a
// flag changed, so the repeated loss returns false. Three GetVideoSignal calls, one per pass and
// all on channel 1's handle, show that channel 0, whose alarm is off, is never asked.
TEST_F(VideoSignalTest, OnlyChannelsWithTheAlarmOnAreAskedAndReportLossAndReturnOnce) {
    EditConfig([](TConfig& c) { c.Dsp[1].VideoLossAlarm = true; });
    Board.VideoSignal[0] = 0;  // no alarm: never asked, never lost
    Board.VideoSignal[1] = 0;

    EXPECT_TRUE(CheckVideoSignals(*Table));
    EXPECT_FALSE(CheckVideoSignals(*Table));  // still lost: nothing new
    EXPECT_FALSE(Lost(0));
    EXPECT_TRUE(Lost(1));
    Board.VideoSignal[1] = 1;
    EXPECT_TRUE(CheckVideoSignals(*Table));
    EXPECT_FALSE(Lost(1));

    EXPECT_EQ(TEventLog::Kinds(Events.Taken()), (std::vector<std::string>{"video_lost@1", "video_back@1"}));
    for (const TFakeCall& call : Board.CallsNamed("GetVideoSignal"))
        EXPECT_EQ(call.Args.at(0), TFakeBoard::HandleOf(1));
    EXPECT_EQ(Board.CallsNamed("GetVideoSignal").size(), 3u);
}

// A reply of -1 leaves the flag at its last value, returns false and emits nothing, so the earlier
// loss stays the only event.
TEST_F(VideoSignalTest, ABoardThatCannotTellChangesNothing) {
    EditConfig([](TConfig& c) { c.Dsp[0].VideoLossAlarm = true; });
    Board.VideoSignal[0] = 0;
    CheckVideoSignals(*Table);
    Board.VideoSignal[0] = -1;
    EXPECT_FALSE(CheckVideoSignals(*Table));
    EXPECT_TRUE(Lost(0));
    EXPECT_EQ(TEventLog::Kinds(Events.Taken()), (std::vector<std::string>{"video_lost@0"}));
}

// The Taken call discards the first loss event. Switching the alarm off then clears the flag,
// which counts as a change and returns true, but no video_back event is emitted.
TEST_F(VideoSignalTest, TurningTheAlarmOffClearsTheLossWithoutAnEvent) {
    EditConfig([](TConfig& c) { c.Dsp[2].VideoLossAlarm = true; });
    Board.VideoSignal[2] = 0;
    CheckVideoSignals(*Table);
    (void)Events.Taken();
    EditConfig([](TConfig& c) { c.Dsp[2].VideoLossAlarm = false; });
    EXPECT_TRUE(CheckVideoSignals(*Table));
    EXPECT_FALSE(Lost(2));
    EXPECT_TRUE(Events.Taken().empty());
}

}  // namespace
}  // namespace talvane::test
