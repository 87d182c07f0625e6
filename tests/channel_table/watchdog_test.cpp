// The watchdog pass: stall counting and the reset of a stalled channel.
#include <gtest/gtest.h>

#include <cstring>

#include "RecorderFixture.h"
#include "app/channel_table/Recording.h"
#include "app/channel_table/Watchdog.h"

namespace talvane::test {
namespace {

using TCallList = std::vector<std::pair<std::string, std::vector<int64_t>>>;

// SetUp enables CheckDspStatus before opening three channels. Tick runs one watchdog pass. Feed
// sends a P frame with a new seed each time, so consecutive fed packets differ. Resets lists the
// first argument of each ResetDSP call in order.
class WatchdogTest : public RecorderTest {
protected:
    void SetUp() override {
        RecorderTest::SetUp();
        EditConfig([](TConfig& c) { c.CheckDspStatus = true; });
        OpenBoards(3);
    }
    void Tick() { ChkDSPTimerTimer(*Table); }
    void Feed(int32_t channel) {
        Board.Deliver(channel, MakePacket(TM_PACKET_P_FRAME, TM_READ_CONTINUING, 500, ++Seed));
    }
    std::vector<int64_t> Resets() const {
        std::vector<int64_t> channels;
        for (const auto& call : Board.CallsNamed("ResetDSP")) channels.push_back(call.Args[0]);
        return channels;
    }
    uint32_t Seed = 0;
};

// A changed packet before every pass keeps the stall count at 0 for all twelve passes.
TEST_F(WatchdogTest, AChannelWhosePacketsKeepChangingIsNeverReset) {
    ASSERT_TRUE(StartRecording(*Table, 0));
    for (int tick = 0; tick < 12; ++tick) {
        Feed(0);
        Tick();
        EXPECT_EQ(Table->Channel[0].StallCount, 0) << tick;
    }
    EXPECT_TRUE(Resets().empty());
}

// Passes with no new packet count 1 to 4, and one fed packet brings the count back to 0.
TEST_F(WatchdogTest, FourUnchangedPassesThenAChangeStartOver) {
    ASSERT_TRUE(StartRecording(*Table, 0));
    Feed(0);
    Tick();  // the first packet is a change
    for (int tick = 1; tick <= 4; ++tick) {
        Tick();
        EXPECT_EQ(Table->Channel[0].StallCount, tick);
    }
    Feed(0);
    Tick();
    EXPECT_EQ(Table->Channel[0].StallCount, 0);
    EXPECT_TRUE(Resets().empty());
    // The snapshot took the new data over.
    std::lock_guard lock(Table->Channel[0].Lock);
    EXPECT_EQ(std::memcmp(Table->Channel[0].SnapshotData(), Table->Channel[0].LatestData(),
                          WatchAreaBytes),
              0);
}

// Change is judged by content, not arrival: the same packet delivered before each pass still
// counts up to 4.
TEST_F(WatchdogTest, IdenticalPacketsCountAsNoChange) {
    ASSERT_TRUE(StartRecording(*Table, 0));
    const auto same = MakePacket(TM_PACKET_P_FRAME, TM_READ_CONTINUING, 500, 42);
    Board.Deliver(0, same);
    Tick();
    for (int tick = 1; tick <= 4; ++tick) {
        Board.Deliver(0, same);
        Tick();
    }
    EXPECT_EQ(Table->Channel[0].StallCount, 4);
}

// The fifth unchanged pass resets the channel. The filter keeps only the calls listed here, and
// the expected order is: stop capture, indicator off, stop preview, close, ResetDSP by index,
// reopen by index, settings, preview, settings again, capture, indicator on.
TEST_F(WatchdogTest, TheFifthUnchangedPassResetsTheChannelInOrder) {
    ASSERT_TRUE(StartRecording(*Table, 0));
    Feed(0);
    Tick();
    for (int tick = 1; tick <= 4; ++tick) Tick();
    const auto oldFile = RecordingFiles('D').at(0);
    Board.ClearCalls();

    size_t filesAtPreview = 0;
    // At the moment the preview restarts the hook counts files. Finding only the old one shows the
    // new file is opened after the preview.
    Board.OnCall = [&](const TFakeCall& call) {
        if (call.Name == "#StartChannelPreview") filesAtPreview = AllRecordingFiles().size();
    };
    Tick();
    Board.OnCall = nullptr;

    const int64_t h = TFakeBoard::HandleOf(0);
    TCallList calls;
    for (const auto& call : Board.Calls()) {
        // ApplyChannelSettings' own calls are checked elsewhere.
        static const std::set<std::string> shown = {
            "StopVideoCapture", "#SetRecordIndicator", "StopVideoPreview", "ChannelClose",
            "ResetDSP",         "ChannelOpen",         "SetLanguage",      "#StartChannelPreview",
            "StartVideoCapture"};
        if (shown.count(call.Name)) calls.push_back({call.Name, call.Args});
    }
    const TCallList expected = {
        {"StopVideoCapture", {h}},      {"#SetRecordIndicator", {0, 0}}, {"StopVideoPreview", {h}},
        {"ChannelClose", {h}},          {"ResetDSP", {0}},               {"ChannelOpen", {0}},
        {"SetLanguage", {h, 0}},        {"#StartChannelPreview", {0}},   {"SetLanguage", {h, 0}},
        {"StartVideoCapture", {h}},     {"#SetRecordIndicator", {0, 1}},
    };
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(filesAtPreview, 1u);  // the new file comes after the preview
    EXPECT_TRUE(EndsWithEndMark(ReadAll(oldFile)));
    EXPECT_EQ(AllRecordingFiles().size(), 2u);
    EXPECT_TRUE(Table->Channel[0].Recording);
    EXPECT_EQ(Table->Channel[0].StallCount, 0);
}

// With no packet ever delivered, four passes count without a reset and the fifth resets channel 1.
TEST_F(WatchdogTest, AChannelThatDeliversNothingIsResetOnTheFifthPass) {
    ASSERT_TRUE(StartRecording(*Table, 1));
    for (int tick = 1; tick <= 4; ++tick) Tick();
    EXPECT_TRUE(Resets().empty());
    Tick();
    EXPECT_EQ(Resets(), std::vector<int64_t>{1});
}

// Channel 1 is fed and the others are not. Both stalled channels reach five in the same pass, and
// ResetDSP runs for 0 and then 2 within it.
TEST_F(WatchdogTest, TwoStalledChannelsAreBothResetInOnePassLowerIndexFirst) {
    for (int32_t channel : {0, 1, 2}) ASSERT_TRUE(StartRecording(*Table, channel));
    for (int tick = 1; tick <= 5; ++tick) {
        Feed(1);
        Tick();
    }
    EXPECT_EQ(Resets(), (std::vector<int64_t>{0, 2}));
    EXPECT_EQ(Table->Channel[1].StallCount, 0);
}

// Passes skip a channel that is not recording, so its count stays frozen at 3. StartRecording
// clears the count to 0.
TEST_F(WatchdogTest, AChannelThatStopsRecordingKeepsItsCountUntilItRecordsAgain) {
    ASSERT_TRUE(StartRecording(*Table, 0));
    for (int tick = 1; tick <= 3; ++tick) Tick();
    ASSERT_EQ(Table->Channel[0].StallCount, 3);
    StopRecording(*Table, 0);
    for (int tick = 1; tick <= 6; ++tick) Tick();
    EXPECT_EQ(Table->Channel[0].StallCount, 3);
    EXPECT_TRUE(Resets().empty());
    ASSERT_TRUE(StartRecording(*Table, 0));
    EXPECT_EQ(Table->Channel[0].StallCount, 0);
}

// When the reopen fails, ResetDSP still runs, but the channel is left not recording and not
// opened. No setting goes to the -1 handle, and only the first StartVideoCapture is seen.
TEST_F(WatchdogTest, AChannelThatCannotBeReopenedStaysIdle) {
    ASSERT_TRUE(StartRecording(*Table, 0));
    Board.OpenResult[0] = -1;
    for (int tick = 1; tick <= 5; ++tick) Tick();
    EXPECT_EQ(Resets(), std::vector<int64_t>{0});
    EXPECT_FALSE(Table->Channel[0].Recording);
    EXPECT_FALSE(Table->IsOpened(0));
    for (const auto& call : Board.CallsNamed("SetLanguage")) EXPECT_NE(call.Args[0], -1);
    EXPECT_EQ(Board.CallsNamed("StartVideoCapture").size(), 1u);
}

// A restart that finds no drive with room does not end the recording: the
// channel records without a file, with its preview, and writes again as
// soon as a drive has room.
TEST_F(WatchdogTest, ARestartWithoutADriveWithRoomRecordsWithoutAFileUntilRoomIsBack) {
    // With 500 MB free on every drive the reset finds no room. After E gets 5000 MB, the next key
    // frame at a start point opens a file on E and clears WithoutFile.
    ASSERT_TRUE(StartRecording(*Table, 0));
    for (int tick = 1; tick <= 4; ++tick) Tick();
    for (char letter : {'D', 'E', 'F'}) SetFreeMB(letter, 500);
    Tick();
    EXPECT_EQ(Resets(), std::vector<int64_t>{0});
    EXPECT_TRUE(Table->Channel[0].Recording);
    EXPECT_TRUE(Table->Channel[0].WithoutFile);
    EXPECT_EQ(FileHandleOf(0), -1);
    EXPECT_EQ(Board.CallsNamed("#StartChannelPreview").size(), 1u);

    SetFreeMB('E', 5000);
    Board.Deliver(0, MakePacket(TM_PACKET_KEY_FRAME, TM_READ_START_POINT, 500, ++Seed));
    EXPECT_NE(FileHandleOf(0), -1);
    EXPECT_FALSE(Table->Channel[0].WithoutFile);
    EXPECT_EQ(RecordingFiles('E').size(), 1u);
}

// A board whose delivery thread stalls, or repeats one packet for ever: the
// watchdog resets it, the reset clears the fault and the channel records
// again into a new file.
struct TFaultCase {
    const char* Name;
    // A pointer to a TFakeBoard member that takes a channel index. The test applies it to channel
    // 0.
    void (TFakeBoard::*Fault)(int32_t);
};

class BoardFaultTest : public WatchdogTest, public ::testing::WithParamInterface<TFaultCase> {};

// The delivery thread loops eight distinct packets every 200 microseconds. After 20 deliveries the
// fault is applied, and two passes absorb whatever changed before it. Up to five more passes run,
// stopping at the first reset. The test then waits for 20 further deliveries so the second file
// holds data, and both files must end with the end mark and be longer than four bytes.
TEST_P(BoardFaultTest, TheWatchdogBringsTheChannelBack) {
    std::vector<TFakePacket> script;
    for (uint32_t i = 0; i < 8; ++i) {
        script.push_back(MakePacket(TM_PACKET_P_FRAME, TM_READ_CONTINUING, 1000 + i * 10, i));
    }
    Board.SetScript(0, script, /*loop=*/true);
    Board.SetDeliveryInterval(0, std::chrono::microseconds(200));
    ASSERT_TRUE(StartRecording(*Table, 0));
    ASSERT_TRUE(Board.WaitDelivered(0, 20));
    (Board.*GetParam().Fault)(0);
    Tick();  // whatever came before the fault is a change
    Tick();
    const uint64_t before = Board.DeliveredPackets(0);
    // The loop stops at the first reset so an extra pass cannot trigger a second one.
    for (int tick = 1; tick <= 5 && Resets().empty(); ++tick) Tick();
    ASSERT_EQ(Resets(), std::vector<int64_t>{0});
    ASSERT_TRUE(Board.WaitDelivered(0, before + 20));
    StopRecording(*Table, 0);

    const auto files = RecordingFiles('D');
    ASSERT_EQ(files.size(), 2u);
    for (const auto& file : files) {
        const auto bytes = ReadAll(file);
        EXPECT_TRUE(EndsWithEndMark(bytes)) << file;
        EXPECT_GT(bytes.size(), 4u) << file;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, BoardFaultTest,
                         ::testing::Values(TFaultCase{"Stall", &TFakeBoard::Stall},
                                           TFaultCase{"RepeatLastPacket", &TFakeBoard::RepeatLastPacket}),
                         [](const auto& info) { return std::string(info.param.Name); });

// AreaDigest over a three-byte input must equal this fixed 20-byte value.
TEST(WatchdogDigest, IsSha1) {
    const uint8_t abc[] = {'a', 'b', 'c'};
    const TDigest expected = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                              0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
    EXPECT_EQ(AreaDigest(abc, 3), expected);
}

}  // namespace
}  // namespace talvane::test
