// The board set as the program sees it at start-up and shutdown: exported
// names, DSP count, channel opening, faults of the INI, neutral answers of
// the calls the program does not use, and the delivery counters.
#include <dlfcn.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

#include "BoardFixture.h"

namespace talvane::boardtest {
namespace {

using namespace std::chrono_literals;

// Tests the simulated board library as the program sees it through TTmSdk at start-up and
// shutdown. Each test starts the board from an INI given as text, then drives the MP4Sys calls and
// checks the answers. The checks cover the DSP count, how indices map to handles and back,
// channels that fail to open, handles that are closed or unknown, range checks and clamping in the
// set-up calls, and neutral answers from the calls the program does not use. Some tests look up
// the extra SimBoard_ exports through dlopen with RTLD_NOLOAD, which only finds the library the
// fixture has already loaded, and read the per-channel delivery counters, which outlive
// MP4Sys_DeInitDSPs and are also written to a file.
class BoardTest : public TBoardTest {};

TEST_F(BoardTest, ExportsEveryEntryPointAndTheTestHooks) {
    StartBoard("", 4);
    EXPECT_EQ(Sdk->BoundCount(), TM_SDK_ENTRY_POINT_COUNT);

    void* library = dlopen(TALVANE_BOARD_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    EXPECT_NE(dlsym(library, "SimBoard_GetCounters"), nullptr);
    EXPECT_NE(dlsym(library, "SimBoard_IsStalled"), nullptr);
    EXPECT_NE(dlsym(library, "SimBoard_GetConfigPath"), nullptr);
    // Our own C++ stays inside the library.
    EXPECT_EQ(dlsym(library, "_ZN7talvane3sim9TBoard8InstanceEv"), nullptr);
    char path[512] = {};
    const auto configPath = reinterpret_cast<SimBoard_GetConfigPath_Fn>(dlsym(library, "SimBoard_GetConfigPath"));
    // The call returns the length of the path it wrote: the fixture's folder plus the 9 characters
    // of "tmSDK.ini".
    EXPECT_EQ(configPath(path, sizeof path), static_cast<int32_t>(Folder.size() + 9));
    EXPECT_EQ(std::string(path), Folder + "tmSDK.ini");
    dlclose(library);
}

struct TCountCase {
    const char* Name;
    const char* Ini;
    int32_t InitResult;
    int32_t Total;
};

class BoardCountTest : public TBoardTest, public ::testing::WithParamInterface<TCountCase> {};

TEST_P(BoardCountTest, InitAndTotalFollowTheIni) {
    const TCountCase& c = GetParam();
    StartBoard(c.Ini);
    // StartBoard has already called MP4Sys_InitDSPs once, so this second call checks that a
    // repeated init gives the same count; with init_fails set, both the init result and the total
    // are 0.
    EXPECT_EQ(Sdk->MP4Sys_InitDSPs(), c.InitResult);  // a second init answers the same
    EXPECT_EQ(Sdk->MP4Sys_GetTotalDSPs(), c.Total);
    std::set<TMChannelHandle> handles;
    // Every channel below the total must open with a positive handle that is not its own index;
    // MP4Sys_GetDspIndex maps the handle back, and the set catches two channels sharing one
    // handle.
    for (int i = 0; i < c.Total; ++i) {
        const TMChannelHandle h = Sdk->MP4Sys_ChannelOpen(i);
        EXPECT_GT(h, 0) << "a handle of 0 reads as 'not open' to the program";
        EXPECT_NE(h, i) << "handles are not indices";
        handles.insert(h);
        EXPECT_EQ(Sdk->MP4Sys_GetDspIndex(h), i);
    }
    EXPECT_EQ(handles.size(), static_cast<size_t>(c.Total));
    // One past the last index, and any negative index, fail with -1 rather than 0.
    EXPECT_EQ(Sdk->MP4Sys_ChannelOpen(c.Total), -1);
    EXPECT_EQ(Sdk->MP4Sys_ChannelOpen(-1), -1);
}

// The cases show that 20 channels is accepted as it stands, 0 is allowed, and a value that is not
// a number keeps the default of 4.
INSTANTIATE_TEST_SUITE_P(
    Ini, BoardCountTest,
    ::testing::Values(TCountCase{"NoFileGivesFour", "", 4, 4},
                      TCountCase{"Eight", "[board]\nchannels=8\n", 8, 8},
                      TCountCase{"MoreThanSixteen", "[board]\nchannels=20\n", 20, 20},
                      TCountCase{"None", "[board]\nchannels=0\n", 0, 0},
                      TCountCase{"InitFails", "[board]\nchannels=4\ninit_fails=1\n", 0, 0},
                      TCountCase{"UnreadableCountKeepsDefault", "[board]\nchannels=lots\n", 4, 4}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(BoardTest, OpenFailsOnlyForTheConfiguredChannel) {
    StartBoard("[board]\nchannels=4\n[channel 2]\nopen_fails=1\n", 4);
    EXPECT_GT(Sdk->MP4Sys_ChannelOpen(0), 0);
    EXPECT_GT(Sdk->MP4Sys_ChannelOpen(1), 0);
    EXPECT_EQ(Sdk->MP4Sys_ChannelOpen(2), -1);
    EXPECT_GT(Sdk->MP4Sys_ChannelOpen(3), 0);
}

TEST_F(BoardTest, CallsOnAClosedOrUnknownHandleFail) {
    StartBoard("", 4);
    const TMChannelHandle h = OpenChannel(1);
    EXPECT_EQ(Sdk->MP4Sys_ChannelClose(h), 0);
    // The bad handles are the one just closed, 0, -1, and 1; since handles are not indices, 1 is
    // not expected to be a live handle here.
    for (const TMChannelHandle bad : {h, TMChannelHandle(0), TMChannelHandle(1), TMChannelHandle(-1)}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Sdk->MP4Sys_StartVideoCapture(bad), -1);
        EXPECT_EQ(Sdk->MP4Sys_SetVideoPara(bad, 1, 2, 3, 4), -1);
        EXPECT_EQ(Sdk->MP4Sys_ChannelClose(bad), -1);
        // The size goes in as a full buffer so the test can see the failed call reset it to 0.
        int32_t size = TM_MAX_IMAGE_BYTES;
        std::vector<uint8_t> image(TM_MAX_IMAGE_BYTES);
        EXPECT_EQ(Sdk->MP4Sys_GetOriginalImage(bad, image.data(), &size), -1);
        EXPECT_EQ(size, 0) << "a failed read must not leave a size that looks like a picture";
    }
    // Reopened, the channel works again.
    EXPECT_EQ(Sdk->MP4Sys_ChannelOpen(1), h);
    EXPECT_EQ(Sdk->MP4Sys_SetVideoPara(h, 1, 2, 3, 4), 0);
}

TEST_F(BoardTest, SetUpCallsRejectValuesOutsideTheirRange) {
    StartBoard("", 4);
    const TMChannelHandle h = OpenChannel(0);
    // These calls reject out-of-range values with -1, while MP4Sys_SetVideoPara below clamps them
    // instead.
    EXPECT_EQ(Sdk->MP4Sys_SetEncoderPictureFormat(h, 4), -1);
    EXPECT_EQ(Sdk->MP4Sys_SetEncoderPictureFormat(h, -1), -1);
    EXPECT_EQ(Sdk->MP4Sys_SetVideoStandard(h, 3u), -1);
    EXPECT_EQ(Sdk->MP4Sys_SetVideoStandard(h, TM_STANDARD_NONE), 0);
    EXPECT_EQ(Sdk->MP4Sys_SetStreamType(h, 0), -1);
    EXPECT_EQ(Sdk->MP4Sys_SetIBPMode(h, 0, 2, 1, 25), -1);
    EXPECT_EQ(Sdk->MP4Sys_SetIBPMode(h, 25, 2, 1, 31), -1);
    EXPECT_EQ(Sdk->MP4Sys_SetupMotionDetection(h, nullptr, 4), -1);
    // Quantisers beyond 31 (the program asks 30 + 3 for B frames) are
    // clamped, not refused.
    EXPECT_EQ(Sdk->MP4Sys_SetDefaultQuant(h, 30, 30, 33), 0);
    int32_t b = 0, c = 0, s = 0, u = 0;
    // Each video parameter is clamped to 0..255, so 300 is stored as 255 and -5 as 0; 64 and 255
    // are kept as given.
    EXPECT_EQ(Sdk->MP4Sys_SetVideoPara(h, 300, -5, 64, 255), 0);
    EXPECT_EQ(Sdk->MP4Sys_GetVideoPara(h, &b, &c, &s, &u), 0);
    EXPECT_EQ(b, 255);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(s, 64);
    EXPECT_EQ(u, 255);
}

TEST_F(BoardTest, UnusedEntryPointsAnswerNeutrally) {
    StartBoard("[board]\nchannels=6\n", 6);
    const TMChannelHandle h = OpenChannel(0);
    uint32_t version = 0, build = 0, capabilities = 0;
    EXPECT_EQ(Sdk->MP4Sys_GetSdkVersion(&version, &build), 0);
    EXPECT_EQ(Sdk->MP4Sys_GetDriverVersion(&version, &build), 0);
    EXPECT_EQ(Sdk->MP4Sys_GetCapability(h, &capabilities), 0);
    // Six channels make two boards: board 1 holds 2 DSPs from channel 4 on, so board 0 holds
    // channels 0 to 3, and there is no board 2.
    EXPECT_EQ(Sdk->MP4Sys_GetBoardCount(), 2);
    TMBoardInfo info{};
    EXPECT_EQ(Sdk->MP4Sys_GetBoardInfo(1, &info), 0);
    EXPECT_EQ(info.DspCount, 2);
    EXPECT_EQ(info.FirstChannel, 4);
    EXPECT_EQ(Sdk->MP4Sys_GetBoardInfo(2, &info), -1);
    EXPECT_EQ(Sdk->MP4Sys_GetLastErrorCode(), 0);
    char text[32] = {};
    EXPECT_EQ(Sdk->MP4Sys_GetErrorText(0, text, sizeof text), 0);
    EXPECT_EQ(Sdk->MP4Sys_SetOverlayColorKey(0x00FF00FFu), 0);
    EXPECT_EQ(Sdk->MP4Sys_RestoreOverlay(), 0);
    EXPECT_EQ(Sdk->MP4Sys_SetMessageWindow(nullptr, 0), 0);
    const TMRect rect{0, 0, 10, 10};
    EXPECT_EQ(Sdk->MP4Sys_SetupMosaic(h, &rect, 1), 0);
    EXPECT_EQ(Sdk->MP4Sys_StopMosaic(h), 0);
    EXPECT_EQ(Sdk->MP4Sys_SetLogo(h, 0, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(Sdk->MP4Sys_StopLogo(h), 0);
    EXPECT_EQ(Sdk->MP4Sys_SetupAimDetection(h, &rect, 1), 0);
    EXPECT_EQ(Sdk->MP4Sys_StartAimDetection(h), 0);
    EXPECT_EQ(Sdk->MP4Sys_StopAimDetection(h), 0);
    EXPECT_EQ(Sdk->MP4Sys_RegisterLogCallback(nullptr, nullptr), 0);
    int32_t level = -1;
    EXPECT_EQ(Sdk->MP4Sys_GetAudioLevel(h, &level), 0);
    EXPECT_EQ(Sdk->MP4Sys_SetAudioGain(h, 5), 0);
    EXPECT_EQ(Sdk->MP4Sys_SetupSubEncoder(h, 1, 5, 64000), 0);
    EXPECT_EQ(Sdk->MP4Sys_StartSubCapture(h), 0);
    int32_t length = 100, kind = 0;
    uint8_t buffer[100];
    // The sub stream never carries data, and the length is set to 0 so the caller does not read
    // stale bytes.
    EXPECT_EQ(Sdk->MP4Sys_ReadSubStreamData(h, buffer, &length, &kind), TM_READ_NOTHING);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(Sdk->MP4Sys_StopSubCapture(h), 0);
    EXPECT_EQ(Sdk->MP4Sys_StartDebugDump(h, "/nonexistent"), 0);
    EXPECT_EQ(Sdk->MP4Sys_StopDebugDump(h), 0);
    TMChannelInfo channelInfo{};
    EXPECT_EQ(Sdk->MP4Sys_GetChannelInfo(h, &channelInfo), 0);
    EXPECT_EQ(channelInfo.VideoPresent, 1);
    EXPECT_EQ(Sdk->MP4Sys_GetVideoSignal(h), 1);
    int32_t bps = -1;
    EXPECT_EQ(Sdk->MP4Sys_GetChannelBitrate(h, &bps), 0);
    uint32_t frames = 1, audio = 1, lost = 1;
    EXPECT_EQ(Sdk->MP4Sys_GetFrameStatistics(h, &frames, &audio, &lost), 0);
    // Capture was never started on this channel, so no frames have been counted.
    EXPECT_EQ(frames, 0u);
}

// Every packet handed out is counted, so an end-to-end test can prove that
// every byte reached a file; the counters survive MP4Sys_DeInitDSPs and are
// written to the counters file there.
TEST_F(BoardTest, CountersMatchWhatWasReadAndSurviveDeInit) {
    // The INI key counters_file names the file that MP4Sys_DeInitDSPs writes the counters to.
    const std::string countersFile = Folder + "counters.txt";
    auto NowMs = [] {
        return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count());
    };
    // The start time is taken before the board starts, so channel 1's first-frame time must fall
    // between it and the moment the file is read.
    const int64_t testStartMs = NowMs();
    std::vector<bool> firstFrames;
    StartBoard("[board]\nchannels=2\ncounters_file=" + countersFile + "\n", 2);
    const TMChannelHandle h = OpenChannel(1);
    ASSERT_EQ(Sdk->MP4Sys_StartVideoCapture(h), 0);
    // Capture runs until channel 1 has delivered at least 12 packets or 5 s pass, then stops, so
    // the packet list no longer changes.
    ASSERT_TRUE(Collector->WaitForCount(1, 12, 5s));
    ASSERT_EQ(Sdk->MP4Sys_StopVideoCapture(h), 0);
    const auto packets = Collector->Packets(1);
    uint64_t bytes = 0;
    for (const auto& p : packets) bytes += p.Bytes.size();
    // Calls counts callbacks on every channel, so this equality also shows that channel 0 never
    // got a callback.
    EXPECT_EQ(Collector->Calls(), packets.size()) << "one callback per packet";

    void* library = dlopen(TALVANE_BOARD_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    const auto counters = reinterpret_cast<SimBoard_GetCounters_Fn>(dlsym(library, "SimBoard_GetCounters"));
    ASSERT_NE(counters, nullptr);
    uint64_t countedPackets = 0, countedBytes = 0;
    ASSERT_EQ(counters(1, &countedPackets, &countedBytes), 0);
    EXPECT_EQ(countedPackets, packets.size());
    EXPECT_EQ(countedBytes, bytes);
    ASSERT_EQ(counters(0, &countedPackets, &countedBytes), 0);
    EXPECT_EQ(countedPackets, 0u);
    // Index 2 is beyond the two configured channels and fails with -1.
    EXPECT_EQ(counters(2, &countedPackets, &countedBytes), -1);

    ASSERT_EQ(Sdk->MP4Sys_DeInitDSPs(), 0);
    // The board is already de-initialised here, so the fixture's flag is cleared to match.
    Initialised = false;
    // The counters can still be read after MP4Sys_DeInitDSPs, with the same values.
    ASSERT_EQ(counters(1, &countedPackets, &countedBytes), 0);
    EXPECT_EQ(countedPackets, packets.size());
    dlclose(library);

    std::ifstream file(countersFile);
    std::stringstream text;
    // Each channel also tells when its latest capture drew its first
    // picture: never for channel 0, within this test for channel 1.
    for (std::string line; std::getline(file, line);) {
        // A first_frame_ms line holds a wall-clock time that changes from run to run, so it is
        // only range-checked and left out of the exact text comparison; substr(15) skips the
        // 15-character key and its '='.
        if (line.rfind("first_frame_ms=", 0) == 0) {
            const int64_t ms = std::stoll(line.substr(15));
            if (ms != 0) {
                EXPECT_GE(ms, testStartMs);
                EXPECT_LE(ms, NowMs());
            }
            firstFrames.push_back(ms != 0);
            continue;
        }
        text << line << "\n";
    }
    // The lines come in channel order, so channel 0, which never captured, reports 0 and channel 1
    // reports a time.
    EXPECT_EQ(firstFrames, (std::vector<bool>{false, true}));
    std::ostringstream expected;
    // What remains of the file is one section per channel holding its packet and byte counts, and
    // it must equal exactly what the collector received.
    expected << "[channel 0]\npackets=0\nbytes=0\n[channel 1]\npackets=" << packets.size() << "\nbytes=" << bytes << "\n";
    EXPECT_EQ(text.str(), expected.str());
}

}  // namespace
}  // namespace talvane::boardtest
