// Starting and stopping recordings: one channel, the record indicator and
// the two all-channel buttons.
#include <gtest/gtest.h>

#include <fstream>

#include "RecorderFixture.h"
#include "app/channel_table/RecordFiles.h"
#include "app/channel_table/Recording.h"
#include "config/Helpers.h"

namespace talvane::test {
namespace {

// Every test here starts with four opened boards, channels 0 to 3.
class RecordingTest : public RecorderTest {
protected:
    void SetUp() override {
        RecorderTest::SetUp();
        OpenBoards(4);
    }
    // Gives the handle, the first argument, of each StartVideoCapture call in call order; the All
    // On/Off tests compare these against TFakeBoard::HandleOf.
    std::vector<int64_t> CaptureStarts() const {
        std::vector<int64_t> handles;
        for (const auto& call : Board.CallsNamed("StartVideoCapture")) handles.push_back(call.Args[0]);
        return handles;
    }
    std::vector<int64_t> CaptureStops() const {
        std::vector<int64_t> handles;
        for (const auto& call : Board.CallsNamed("StopVideoCapture")) handles.push_back(call.Args[0]);
        return handles;
    }
};

// Checks the order of a start: settings, then file, then buffer, then capture, then indicator. The
// hook below samples the state at the moment capture begins.
TEST_F(RecordingTest, StartOpensTheFileAppliesSettingsResetsTheBufferThenStartsCapture) {
    EditConfig([](TConfig& c) { c.Dsp[1].IsMotion = true; });
    bool fileThereAtCapture = false;
    int32_t historyMs = 0, postSpan = 0;
    // Runs inside the board's StartVideoCapture, so it sees whether the file already exists and
    // what the alarm buffer holds at that instant. The buffer is read under the channel's Lock.
    Board.OnCall = [&](const TFakeCall& call) {
        if (call.Name != "StartVideoCapture") return;
        fileThereAtCapture = RecordingFiles('D').size() == 1;
        std::lock_guard lock(Table->Channel[1].Lock);
        historyMs = Table->Channel[1].AlarmBuffer->PreRecordMilliseconds();
        postSpan = Table->Channel[1].AlarmBuffer->PostSpanUnits();
    };
    ASSERT_TRUE(StartRecording(*Table, 1));
    // The hook captures locals by reference, so it is removed before it could fire again.
    Board.OnCall = nullptr;

    const auto names = Board.CallNames();
    ASSERT_FALSE(names.empty());
    // Entries starting with '#' are logged alongside the board calls. The first call must be the
    // timer setting made by ApplyChannelSettings, and the last two must be capture start and then
    // the indicator.
    EXPECT_EQ(names.front(), "#SetChkDSPTimerEnabled");  // ApplyChannelSettings first
    EXPECT_EQ(names[names.size() - 2], "StartVideoCapture");
    EXPECT_EQ(names.back(), "#SetRecordIndicator");
    EXPECT_EQ(Port.Indicator[1], 1);
    EXPECT_TRUE(fileThereAtCapture);
    EXPECT_EQ(historyMs, 6000);  // 5 s without pre-record, and the second motion takes to be found
    EXPECT_EQ(postSpan, 100);
    EXPECT_TRUE(Table->Channel[1].Recording);
    // Nothing has been delivered yet, so the new file holds no bytes.
    EXPECT_EQ(FileBytesOf(1), 0u);

    const auto files = RecordingFiles('D');
    ASSERT_EQ(files.size(), 1u);
    // Motion channel 1 lands in folder 2 (one-based) under AC, and its file name begins with the
    // zero-based channel, 1-1-.
    EXPECT_EQ(files[0].parent_path().filename(), "AC");
    EXPECT_EQ(files[0].parent_path().parent_path().filename(), "2");
    EXPECT_EQ(files[0].filename().string().substr(0, 4), "1-1-");
}

// Stopping must only stop capture and then clear the indicator. The file is closed with its end
// mark after capture has stopped, so no late packet follows the mark.
TEST_F(RecordingTest, StopStopsCaptureBeforeTheEndMarkAndKeepsTheMotionFlag) {
    ASSERT_TRUE(StartRecording(*Table, 0));
    Table->Channel[0].MotionFlag = true;
    Board.SetScript(0, {MakePacket(TM_PACKET_KEY_FRAME, 0, 1000, 1)});
    ASSERT_TRUE(Board.WaitScriptDone(0));
    Board.ClearCalls();
    StopRecording(*Table, 0);

    EXPECT_EQ(Board.CallNames(), (std::vector<std::string>{"StopVideoCapture", "#SetRecordIndicator"}));
    EXPECT_FALSE(Board.Capturing(0));
    EXPECT_FALSE(Table->Channel[0].Recording);
    EXPECT_TRUE(Table->Channel[0].MotionFlag);
    EXPECT_EQ(Port.Indicator[0], 0);
    EXPECT_EQ(FileHandleOf(0), -1);
    const auto bytes = ReadAll(RecordingFiles('D').at(0));
    // The 1000-byte key frame plus the 4-byte end mark.
    EXPECT_EQ(bytes.size(), 1004u);
    EXPECT_TRUE(EndsWithEndMark(bytes));
}

// Under the frozen clock both starts share one second and so one stamp. The second file takes the
// _2 suffix instead of overwriting the first: 300 + 4 and 200 + 4 bytes.
TEST_F(RecordingTest, TwoStartsWithinOneSecondKeepBothFiles) {
    SetRecordClock(&FrozenClock);
    const auto first = MakePacket(TM_PACKET_KEY_FRAME, 0, 300, 1);
    const auto second = MakePacket(TM_PACKET_KEY_FRAME, 0, 200, 2);
    ASSERT_TRUE(StartRecording(*Table, 0));
    Board.Deliver(0, first);
    StopRecording(*Table, 0);
    ASSERT_TRUE(StartRecording(*Table, 0));
    Board.Deliver(0, second);
    StopRecording(*Table, 0);

    const auto files = RecordingFiles('D');
    ASSERT_EQ(files.size(), 2u);
    const std::string stamp = DateTextAt(1, FrozenClock());
    EXPECT_EQ(files[0].filename(), "0-1-" + stamp + ".MPG");
    EXPECT_EQ(files[1].filename(), "0-1-" + stamp + "_2.MPG");
    EXPECT_EQ(ReadAll(files[0]).size(), 304u);
    EXPECT_EQ(ReadAll(files[1]).size(), 204u);
}

// FilePath is read under the channel Lock. It holds the guest path, with drive letter and
// backslashes; HostOf maps it to the real file.
TEST_F(RecordingTest, TheChannelKnowsThePathItsFileWasCreatedUnder) {
    SetRecordClock(&FrozenClock);
    auto pathOf = [&] {
        std::lock_guard lock(Table->Channel[0].Lock);
        return Table->Channel[0].FilePath;
    };
    ASSERT_TRUE(StartRecording(*Table, 0));
    const std::string first = pathOf();
    EXPECT_EQ(first.rfind("D:\\DVRDAT\\", 0), 0u) << first;
    EXPECT_TRUE(std::filesystem::exists(HostOf(first)));
    StopRecording(*Table, 0);
    // A stop clears the path along with closing the file.
    EXPECT_EQ(pathOf(), "");

    // Started again within the same second: the name with the clash suffix.
    ASSERT_TRUE(StartRecording(*Table, 0));
    // Drops the four characters of ".MPG" and expects the clash suffix before a new extension.
    EXPECT_EQ(pathOf(), first.substr(0, first.size() - 4) + "_2.MPG");
    StopRecording(*Table, 0);
}

// Starting a channel that already records reports success but reuses the open handle: no second
// file and no second capture start.
TEST_F(RecordingTest, AStartOfARecordingChannelKeepsItsFile) {
    ASSERT_TRUE(StartRecording(*Table, 0));
    const int handle = FileHandleOf(0);
    EXPECT_TRUE(StartRecording(*Table, 0));
    EXPECT_EQ(FileHandleOf(0), handle);
    EXPECT_EQ(AllRecordingFiles().size(), 1u);
    EXPECT_EQ(CaptureStarts().size(), 1u);
}

// Channel 7 is in range but was never opened. -1 and 16 fall outside the table. None of the three
// may create a file.
TEST_F(RecordingTest, AChannelThatWasNotOpenedNeverRecords) {
    EXPECT_FALSE(StartRecording(*Table, 7));   // not reported
    EXPECT_FALSE(StartRecording(*Table, -1));
    EXPECT_FALSE(StartRecording(*Table, 16));
    EXPECT_TRUE(AllRecordingFiles().empty());
}

// With 0 and 2 already recording, All On starts only 1 and 3, in ascending order, and repaints
// once for the whole press.
TEST_F(RecordingTest, AllOnStartsOnlyTheIdleChannelsInOrder) {
    ASSERT_TRUE(StartRecording(*Table, 0));
    ASSERT_TRUE(StartRecording(*Table, 2));
    Board.ClearCalls();
    const int repaints = Port.Repaints;
    CmdVCapOpenClick(*Table);
    EXPECT_EQ(CaptureStarts(), (std::vector<int64_t>{TFakeBoard::HandleOf(1), TFakeBoard::HandleOf(3)}));
    EXPECT_EQ(Port.Repaints - repaints, 1);
    for (int channel = 0; channel < 4; ++channel) EXPECT_TRUE(Table->Channel[channel].Recording);
    EXPECT_EQ(AllRecordingFiles().size(), 4u);
}

// All Off stops only 1 and 3, once each and in order. Every file left is finished with its end
// mark.
TEST_F(RecordingTest, AllOffStopsOnlyTheRecordingChannels) {
    ASSERT_TRUE(StartRecording(*Table, 1));
    ASSERT_TRUE(StartRecording(*Table, 3));
    Board.ClearCalls();
    const int repaints = Port.Repaints;
    CmdVCapCloseClick(*Table);
    EXPECT_EQ(CaptureStops(), (std::vector<int64_t>{TFakeBoard::HandleOf(1), TFakeBoard::HandleOf(3)}));
    EXPECT_EQ(Port.Repaints - repaints, 1);
    for (const auto& file : AllRecordingFiles()) EXPECT_TRUE(EndsWithEndMark(ReadAll(file)));
}

// With the channel count at 0, neither button nor the indicator may reach the board or repaint.
TEST_F(RecordingTest, WithNoChannelsTheButtonsAndTheIndicatorDoNothing) {
    Table->ChannelCount = 0;
    Board.ClearCalls();
    CmdVCapOpenClick(*Table);
    CmdVCapCloseClick(*Table);
    ToggleRecording(*Table, 0);
    EXPECT_TRUE(Board.CallNames().empty());
    EXPECT_EQ(Port.Repaints, 0);
}

// Each press flips the channel and repaints, giving exactly one capture start and one capture stop
// over the two presses.
TEST_F(RecordingTest, TheIndicatorTogglesAndRepaints) {
    ToggleRecording(*Table, 2);
    EXPECT_TRUE(Table->Channel[2].Recording);
    EXPECT_EQ(Port.Repaints, 1);
    ToggleRecording(*Table, 2);
    EXPECT_FALSE(Table->Channel[2].Recording);
    EXPECT_EQ(Port.Repaints, 2);
    EXPECT_EQ(CaptureStarts().size(), 1u);
    EXPECT_EQ(CaptureStops().size(), 1u);
}

}  // namespace
}  // namespace talvane::test
