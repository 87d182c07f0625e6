// Start-up and shutdown of the boards.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ProgramFolder.h"

#include "RecorderFixture.h"
#include "app/channel_table/ChannelStartup.h"
#include "app/channel_table/Recording.h"
#include "app/channel_table/StreamIntake.h"

namespace talvane::test {
namespace {

using Names = std::vector<std::string>;

// The set-up calls ApplyChannelSettings makes with the default configuration.
const Names DefaultApplyCalls = {
    "#SetChkDSPTimerEnabled", "SetLanguage",     "SetVideoPara",
    "SetOsdDisplayMode",      "SetOsd",          "SetStreamType",
    "SetEncoderPictureFormat", "SetVideoStandard", "SetDefaultQuant",
    "SetIBPMode",             "StopMotionDetection", "SetupBitrateControl",
};

// Appends the given name lists in order into one flat list, so an expected call sequence can
// repeat the shared DefaultApplyCalls block once per channel; no parts gives an empty list.
Names Concat(std::initializer_list<Names> parts) {
    Names all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

using StartupTest = RecorderTest;

// Two reported channels give this exact sequence: one InitDSPs, the count query, both opens, then
// the read callback is registered, then channel 0 and channel 1 in turn get their indicator, their
// settings and their preview. Comparing the whole list means any reordering fails the test.
TEST_F(StartupTest, BringsUpEveryChannelInOrder) {
    Board.TotalDSPs = 2;
    StartBoards(*Table);

    EXPECT_EQ(Board.CallNames(),
              Concat({{"InitDSPs", "GetTotalDSPs", "ChannelOpen", "ChannelOpen",
                       "RegisterStreamReadCallback", "#EnableRecordIndicator"},
                      DefaultApplyCalls,
                      {"#StartChannelPreview", "#EnableRecordIndicator"},
                      DefaultApplyCalls,
                      {"#StartChannelPreview"}}));
    EXPECT_EQ(Table->ChannelCount, 2);
    EXPECT_EQ(Table->ChannelHandle[0], TFakeBoard::HandleOf(0));
    EXPECT_EQ(Table->ChannelHandle[1], TFakeBoard::HandleOf(1));
    // The table registers StreamReadCallback with itself as the context, so the stream routine
    // receives the channel table and not one channel.
    EXPECT_EQ(Board.Callback(), &StreamReadCallback);
    EXPECT_EQ(Board.CallbackContext(), Table.get());
    // Settings go to each channel's handle, not its index.
    for (const auto& call : Board.CallsNamed("SetLanguage")) {
        // Each SetLanguage call's first argument must be one of the two values ChannelOpen handed
        // back, checked against HandleOf for both indices.
        EXPECT_TRUE(call.Args[0] == TFakeBoard::HandleOf(0) || call.Args[0] == TFakeBoard::HandleOf(1));
    }
    EXPECT_TRUE(Port.ErrorTexts().empty());
    // Start-up only opens and previews: none of the MaxChannels slots, opened or not, begins
    // recording.
    for (int channel = 0; channel < MaxChannels; ++channel) {
        EXPECT_FALSE(Table->Channel[channel].Recording) << channel;
    }
}

// An InitResult of 0 makes InitDSPs fail. The error text is shown exactly once, but StartBoards
// still asks for the count and opens the one reported channel instead of giving up.
TEST_F(StartupTest, BoardsFailingToInitialiseShowTheMessageOnceAndStartUpGoesOn) {
    Board.InitResult = 0;
    Board.TotalDSPs = 1;
    StartBoards(*Table);

    EXPECT_EQ(Port.ErrorTexts(), std::vector<std::string>{"无法初始化 DSPs。"});
    // The count is whatever the library then reports.
    EXPECT_EQ(Table->ChannelCount, 1);
    EXPECT_EQ(Board.CallsNamed("ChannelOpen").size(), 1u);
}

// With a reported count of 0 there are no opens and no indicators, but the read callback is still
// registered. ClearCalls drops the start-up calls, so the shutdown checks see only shutdown:
// DeInitDSPs once, and no capture stop or close.
TEST_F(StartupTest, NoChannelsOpensNothingAndCloseStillReleasesTheBoards) {
    Board.TotalDSPs = 0;
    StartBoards(*Table);
    EXPECT_EQ(Board.CallNames(), (Names{"InitDSPs", "GetTotalDSPs", "RegisterStreamReadCallback"}));
    EXPECT_TRUE(Port.Enabled.empty());

    Board.ClearCalls();
    ShutdownBoards(*Table);
    EXPECT_EQ(Board.CallsNamed("DeInitDSPs").size(), 1u);
    EXPECT_TRUE(Board.CallsNamed("ChannelClose").empty());
    EXPECT_TRUE(Board.CallsNamed("StopVideoCapture").empty());
}

// One row: Reported is what GetTotalDSPs returns, Opened is the channel count and number of opens
// expected, and Name becomes the test's suffix.
struct TCountCase {
    const char* Name;
    int32_t Reported;
    int32_t Opened;
};

class ChannelCountTest : public RecorderTest, public ::testing::WithParamInterface<TCountCase> {};

// Start-up opens the reported count capped at 16, and a negative count opens none. For example, 17
// gives 16 opens with indices 0 to 15, and -3 gives 0. Each open receives its index, and each
// opened channel gets one indicator enabled.
TEST_P(ChannelCountTest, OpensAtMostSixteen) {
    Board.TotalDSPs = GetParam().Reported;
    StartBoards(*Table);
    EXPECT_EQ(Table->ChannelCount, GetParam().Opened);
    const auto opens = Board.CallsNamed("ChannelOpen");
    // ASSERT ends the test before the loop below can index past the recorded opens.
    ASSERT_EQ(static_cast<int32_t>(opens.size()), GetParam().Opened);
    for (int32_t channel = 0; channel < GetParam().Opened; ++channel) {
        EXPECT_EQ(opens[channel].Args[0], channel);
    }
    EXPECT_EQ(static_cast<int32_t>(Port.Enabled.size()), GetParam().Opened);
}

// The name generator returns the row's Name, so a case reports as, for example,
// Counts/ChannelCountTest.OpensAtMostSixteen/Seventeen.
INSTANTIATE_TEST_SUITE_P(Counts, ChannelCountTest,
                         ::testing::Values(TCountCase{"Four", 4, 4}, TCountCase{"Sixteen", 16, 16},
                                           TCountCase{"Seventeen", 17, 16},
                                           TCountCase{"Forty", 40, 16},
                                           TCountCase{"Negative", -3, 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Channel 1's open returns -1. The count still says 3 because it follows the reported number, not
// the successful opens. The -1 is stored as the handle and IsOpened is false, so settings, preview
// and indicator skip that channel, which leaves two previews.
TEST_F(StartupTest, AChannelThatFailsToOpenIsLeftAloneAndTheOthersWork) {
    Board.TotalDSPs = 3;
    Board.OpenResult[1] = -1;
    StartBoards(*Table);

    EXPECT_EQ(Table->ChannelCount, 3);
    EXPECT_EQ(Table->ChannelHandle[1], -1);
    EXPECT_FALSE(Table->IsOpened(1));
    EXPECT_EQ(Port.Enabled, (std::set<int>{0, 2}));
    for (const auto& call : Board.CallsNamed("SetLanguage")) EXPECT_NE(call.Args[0], -1);
    EXPECT_EQ(Board.CallsNamed("#StartChannelPreview").size(), 2u);

    // "全部开启" records the two good channels and leaves the failed one idle.
    CmdVCapOpenClick(*Table);
    // The open-all command starts only the opened channels and shows no error for the one that
    // failed.
    EXPECT_TRUE(Table->Channel[0].Recording);
    EXPECT_FALSE(Table->Channel[1].Recording);
    EXPECT_TRUE(Table->Channel[2].Recording);
    EXPECT_TRUE(Port.ErrorTexts().empty());

    // After ClearCalls only shutdown's calls remain. It closes the two valid handles and never
    // passes the stored -1.
    Board.ClearCalls();
    ShutdownBoards(*Table);
    for (const auto& call : Board.CallsNamed("ChannelClose")) EXPECT_NE(call.Args[0], -1);
    EXPECT_EQ(Board.CallsNamed("ChannelClose").size(), 2u);
}

TEST_F(StartupTest, ALibraryThatIsMissingTakesTheBoardFailurePath) {
    // The test programs' own folder holds the simulated board library: look
    // in an empty program folder instead.
    const std::string savedFolder = ProgramFolder();
    // The empty temporary folder is created so that setting it as the program folder succeeds
    // while holding no board library.
    const auto emptyFolder = std::filesystem::temp_directory_path() / "talvane_no_board_library";
    std::filesystem::create_directories(emptyFolder);
    SetProgramFolder(emptyFolder.string());
    // TRestore's destructor puts the saved program folder back when the test body leaves,
    // including an early return from a failed ASSERT.
    struct TRestore {
        std::string Folder;
        ~TRestore() { SetProgramFolder(Folder); }
    } restore{savedFolder};

    // An SDK built from a path that does not exist has no entry points. StartBoards therefore
    // takes the init-failure path with a count of 0, and shutdown then has nothing to call.
    TTmSdk missing("/nonexistent/libtmSDK.so");
    TChannelTable table(missing, Port);
    // Sleep is replaced with a no-op so the waits inside start-up and shutdown cost no real time
    // on this separately built table.
    table.Sleep = [](std::chrono::milliseconds) {};
    StartBoards(table);
    EXPECT_EQ(Port.ErrorTexts(), std::vector<std::string>{"无法初始化 DSPs。"});
    EXPECT_EQ(table.ChannelCount, 0);
    ShutdownBoards(table);  // nothing to call, nothing to crash
}

// The table is copied from the fake with only ReadStreamData cleared. A single missing entry point
// is enough for init to fail, shows the message once, and opens no channel.
TEST_F(StartupTest, ALibraryLackingAnEntryPointTakesTheBoardFailurePath) {
    TTmSdkFunctions functions = Board.Functions();
    functions.ReadStreamData = nullptr;
    TTmSdk partial(functions);
    TChannelTable table(partial, Port);
    StartBoards(table);
    EXPECT_EQ(Port.ErrorTexts(), std::vector<std::string>{"无法初始化 DSPs。"});
    EXPECT_EQ(table.ChannelCount, 0);
    EXPECT_TRUE(Board.CallsNamed("ChannelOpen").empty());
}

// ---------------------------------------------------------------- shutdown

TEST_F(StartupTest, ShutdownFinishesEveryFileBeforeAnyPreviewStopsOrChannelCloses) {
    // Channels 0 and 2 record and channel 1 does not. ClearCalls leaves only shutdown's calls for
    // the comparison below.
    OpenBoards(3);
    ASSERT_TRUE(StartRecording(*Table, 0));
    ASSERT_TRUE(StartRecording(*Table, 2));
    const auto files = AllRecordingFiles();
    ASSERT_EQ(files.size(), 2u);
    Board.ClearCalls();

    // When the first preview stops, every file must already be finished.
    bool finishedBeforePreviewStop = false;
    // OnCall runs as each fake call is recorded. At the first preview stop it reads both files, so
    // the flag shows whether both were already finished at that moment.
    Board.OnCall = [&](const TFakeCall& call) {
        if (call.Name == "#StopAllPreviews") {
            finishedBeforePreviewStop = EndsWithEndMark(ReadAll(files[0])) &&
                                        EndsWithEndMark(ReadAll(files[1]));
        }
    };
    ShutdownBoards(*Table);
    Board.OnCall = nullptr;

    // Expected order: capture stops only for the recording channels 0 and 2, in index order, then
    // a 100 ms sleep. Next come the all-previews stop, then a preview stop and a close for each of
    // the three handles, another 100 ms sleep, and DeInitDSPs last.
    const int64_t h0 = TFakeBoard::HandleOf(0), h1 = TFakeBoard::HandleOf(1),
                  h2 = TFakeBoard::HandleOf(2);
    std::vector<std::pair<std::string, std::vector<int64_t>>> calls;
    for (const auto& call : Board.Calls()) calls.push_back({call.Name, call.Args});
    const decltype(calls) expected = {
        {"StopVideoCapture", {h0}}, {"StopVideoCapture", {h2}}, {"#Sleep", {100}},
        {"#StopAllPreviews", {}},   {"StopVideoPreview", {h0}}, {"StopVideoPreview", {h1}},
        {"StopVideoPreview", {h2}}, {"ChannelClose", {h0}},     {"ChannelClose", {h1}},
        {"ChannelClose", {h2}},     {"#Sleep", {100}},           {"DeInitDSPs", {}},
    };
    EXPECT_EQ(calls, expected);
    EXPECT_TRUE(finishedBeforePreviewStop);
    for (const auto& file : files) EXPECT_TRUE(EndsWithEndMark(ReadAll(file))) << file;
    // Recording and the indicators are left as they were.
    EXPECT_TRUE(Table->Channel[0].Recording);
    // Shutdown releases the file handle and the alarm buffer but leaves the Recording flag set.
    EXPECT_EQ(FileHandleOf(0), -1);
    EXPECT_EQ(Table->Channel[0].AlarmBuffer, nullptr);
}

// Channel 1 records with IsMotion set, so it holds an alarm buffer. With 700 MB free on D, E and
// F, the key frame at a start point switches files, finds no drive with room and leaves the handle
// at -1 while Recording stays true.
TEST_F(StartupTest, ShutdownStopsCaptureOfAChannelRecordingWithoutAFileBeforeItsBufferGoes) {
    EditConfig([](TConfig& config) { config.Dsp[1].IsMotion = true; });
    OpenBoards(2);
    ASSERT_TRUE(StartRecording(*Table, 1));
    // The drive fills up: the next switch leaves the channel without a file.
    SetFreeMB('D', 700);
    SetFreeMB('E', 700);
    SetFreeMB('F', 700);
    Board.Deliver(1, MakePacket(TM_PACKET_KEY_FRAME, TM_READ_START_POINT, 100, 1));
    ASSERT_EQ(FileHandleOf(1), -1);
    ASSERT_TRUE(Table->Channel[1].Recording);
    Board.ClearCalls();

    bool bufferPresentAtStop = false;
    // The hook records whether channel 1's alarm buffer still exists at the moment its capture
    // stops. Shutdown must stop capture before releasing the buffer, and only then does the buffer
    // become null.
    Board.OnCall = [&](const TFakeCall& call) {
        if (call.Name == "StopVideoCapture" && call.Args[0] == TFakeBoard::HandleOf(1)) {
            bufferPresentAtStop = Table->Channel[1].AlarmBuffer != nullptr;
        }
    };
    ShutdownBoards(*Table);
    Board.OnCall = nullptr;

    const auto stops = Board.CallsNamed("StopVideoCapture");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].Args[0], TFakeBoard::HandleOf(1));
    EXPECT_TRUE(bufferPresentAtStop);
    EXPECT_EQ(Table->Channel[1].AlarmBuffer, nullptr);
}

// The alarm buffer is released by hand while the channel records. The motion packet and the P
// frame that follow must set MotionFlag but keep nothing, so StopRecording leaves no motion file
// behind.
TEST_F(StartupTest, APacketAfterTheBufferWasReleasedIsNeitherKeptNorWritten) {
    EditConfig([](TConfig& config) { config.Dsp[0].IsMotion = true; });
    OpenBoards(1);
    ASSERT_TRUE(StartRecording(*Table, 0));
    {
        // The reset is done under the channel lock, the same lock the stream routine takes, so it
        // cannot overlap a packet being handled.
        std::lock_guard lock(Table->Channel[0].Lock);
        Table->Channel[0].AlarmBuffer.reset();
    }
    Board.QueueMotionResults(0, {{0, 0, 0, 0}});
    Board.Deliver(0, MakePacket(TM_PACKET_MOTION, TM_READ_CONTINUING, 64, 2));
    Board.Deliver(0, MakePacket(TM_PACKET_P_FRAME, TM_READ_CONTINUING, 64, 3));
    EXPECT_TRUE(Table->Channel[0].MotionFlag);
    StopRecording(*Table, 0);
    // Nothing reached the motion file: it is not left behind.
    EXPECT_TRUE(AllRecordingFiles().empty());
}

}  // namespace
}  // namespace talvane::test
