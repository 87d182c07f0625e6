// ApplyChannelSettings and SetupChannelOsd: configuration -> board calls.
#include <gtest/gtest.h>

#include <cstring>

#include "RecorderFixture.h"
#include "app/channel_table/ChannelSettings.h"
#include "config/Config.h"

namespace talvane::test {
namespace {

using TCallList = std::vector<std::pair<std::string, std::vector<int64_t>>>;

constexpr int64_t H = 0x100 + 3;  // TFakeBoard::HandleOf(3): the channel under test

// The calls of the default configuration, in order.
TCallList DefaultCalls() {
    // Channel 3's board calls under the default configuration. The cases below edit single entries
    // by name, or by position where index 2 is SetOsdDisplayMode and index 9 is
    // StopMotionDetection.
    return {
        {"SetLanguage", {H, 0}},
        {"SetVideoPara", {H, 127, 63, 63, 127}},
        {"SetOsdDisplayMode", {H, 255, 0, 0}},
        {"SetOsd", {H, -1}},
        {"SetStreamType", {H, 1}},
        {"SetEncoderPictureFormat", {H, 0}},
        {"SetVideoStandard", {H, 2}},
        {"SetDefaultQuant", {H, 15, 15, 20}},
        {"SetIBPMode", {H, 200, 2, 1, 25}},
        {"StopMotionDetection", {H}},
        {"SetupBitrateControl", {H, 0, 0}},
    };
}

// Replaces the first call of that name.
TCallList With(TCallList calls, const std::string& name, std::vector<int64_t> args) {
    // Only the first call with the name is replaced. A missing name fails the test but still
    // returns the list, so the comparison also shows the difference.
    for (auto& call : calls) {
        if (call.first == name) {
            call.second = std::move(args);
            return calls;
        }
    }
    ADD_FAILURE() << "no call " << name;
    return calls;
}

// Edit changes channel 3's DSP settings before the apply, and Expected builds the call list that
// must result.
struct TApplyCase {
    const char* Name;
    std::function<void(TDSPConfig&)> Edit;
    std::function<TCallList()> Expected;
};

class ApplySettingsTest : public RecorderTest, public ::testing::WithParamInterface<TApplyCase> {};

// Logged entries starting with '#' are not board calls and are dropped, so only the board calls
// and their order are compared.
TEST_P(ApplySettingsTest, SendsTheMappedValuesInOrder) {
    OpenBoards(4);
    EditConfig([](TConfig& config) { GetParam().Edit(config.Dsp[3]); });
    ApplyChannelSettings(*Table, 3);

    TCallList calls;
    for (const auto& call : Board.Calls()) {
        if (call.Name[0] != '#') calls.push_back({call.Name, call.Args});
    }
    EXPECT_EQ(calls, GetParam().Expected());
}

// Boundary rows: StreamType n is sent as n + 1. StreamFormat 2 is kept but 7 falls back to 0.
// VideoFormat 9 falls back to the default 2. QuantLevel 16 changes the last value from 20 to 19.
// Bitrate control turns on only above 10000, sending -1 as its last argument.
const TApplyCase ApplyCases[] = {
    {"Defaults", [](TDSPConfig&) {}, DefaultCalls},
    {"StreamType0Sets1", [](TDSPConfig& d) { d.StreamType = 0; },
     [] { return With(DefaultCalls(), "SetStreamType", {H, 1}); }},
    {"StreamType1Sets2", [](TDSPConfig& d) { d.StreamType = 1; },
     [] { return With(DefaultCalls(), "SetStreamType", {H, 2}); }},
    {"StreamType2Sets3", [](TDSPConfig& d) { d.StreamType = 2; },
     [] { return With(DefaultCalls(), "SetStreamType", {H, 3}); }},
    {"StreamFormat2Kept", [](TDSPConfig& d) { d.StreamFormat = 2; },
     [] { return With(DefaultCalls(), "SetEncoderPictureFormat", {H, 2}); }},
    {"StreamFormat7Sets0", [](TDSPConfig& d) { d.StreamFormat = 7; },
     [] { return With(DefaultCalls(), "SetEncoderPictureFormat", {H, 0}); }},
    {"VideoFormat0SetsNone", [](TDSPConfig& d) { d.VideoFormat = 0; },
     [] { return With(DefaultCalls(), "SetVideoStandard", {H, 0x80000000LL}); }},
    {"VideoFormat1SetsNtsc", [](TDSPConfig& d) { d.VideoFormat = 1; },
     [] { return With(DefaultCalls(), "SetVideoStandard", {H, 1}); }},
    {"VideoFormat3Sets4", [](TDSPConfig& d) { d.VideoFormat = 3; },
     [] { return With(DefaultCalls(), "SetVideoStandard", {H, 4}); }},
    {"VideoFormat9Sets2", [](TDSPConfig& d) { d.VideoFormat = 9; },
     [] { return With(DefaultCalls(), "SetVideoStandard", {H, 2}); }},
    {"Quant15", [](TDSPConfig& d) { d.QuantLevel = 15; },
     [] { return With(DefaultCalls(), "SetDefaultQuant", {H, 15, 15, 20}); }},
    {"Quant16", [](TDSPConfig& d) { d.QuantLevel = 16; },
     [] { return With(DefaultCalls(), "SetDefaultQuant", {H, 16, 16, 19}); }},
    {"MaxBps10000IsOff", [](TDSPConfig& d) { d.Max_Bps = 10000; },
     [] { return With(DefaultCalls(), "SetupBitrateControl", {H, 0, 0}); }},
    {"MaxBps10001IsOn", [](TDSPConfig& d) { d.Max_Bps = 10001; },
     [] { return With(DefaultCalls(), "SetupBitrateControl", {H, 10001, -1}); }},
    {"PictureAndEncoderValues",
     [](TDSPConfig& d) {
         // Brightness 1000 is passed through unclamped, like the other three picture values.
         d.Brightness = 1000;
         d.Contrast = 1;
         d.Saturation = 2;
         d.Hue = 3;
         d.KeyFrameIntervals = 50;
         d.FrameRate = 30;
     },
     [] {
         // KeyFrameIntervals and FrameRate become the first and last arguments of SetIBPMode: 50
         // and 30 here, against 200 and 25 by default.
         return With(With(DefaultCalls(), "SetVideoPara", {H, 1000, 1, 2, 3}), "SetIBPMode",
                     {H, 50, 2, 1, 30});
     }},
    {"OsdOff", [](TDSPConfig& d) { d.IsShowOSD = false; },
     [] {
         TCallList calls = DefaultCalls();
         // With the OSD off, the display-mode call is skipped and SetOsd gets 0 instead of -1.
         calls.erase(calls.begin() + 2);  // no SetOsdDisplayMode
         return With(calls, "SetOsd", {H, 0});
     }},
    {"MotionOn", [](TDSPConfig& d) { d.IsMotion = true; },
     [] {
         TCallList calls = DefaultCalls();
         // Motion on replaces StopMotionDetection, at the same position, with precision, setup and
         // start.
         calls.erase(calls.begin() + 9);  // no StopMotionDetection
         calls.insert(calls.begin() + 9, {{"AdjustMotionDetectPrecision", {H, 2, 2, 0}},
                                          {"SetupMotionDetection", {H, 4}},
                                          {"StartMotionDetection", {H}}});
         return calls;
     }},
};

// Each case is named by its Name field.
INSTANTIATE_TEST_SUITE_P(Configurations, ApplySettingsTest, ::testing::ValuesIn(ApplyCases),
                         [](const auto& info) { return std::string(info.param.Name); });

using ApplyStateTest = RecorderTest;

TEST_F(ApplyStateTest, ResetsTheWatchdogStateAndSetsMotionModeAndTheTimer) {
    OpenBoards(4);
    TChannel& channel = Table->Channel[3];
    // The stall count and the 0xAB fill start nonzero, so the reset to zero is visible afterwards.
    channel.StallCount = 4;
    std::memset(channel.DataArea.get(), 0xAB, DataAreaBytes);
    EditConfig([](TConfig& config) {
        config.CheckDspStatus = true;
        config.Dsp[3].IsMotion = true;
    });
    ApplyChannelSettings(*Table, 3);

    EXPECT_EQ(channel.StallCount, 0);
    const std::vector<uint8_t> zero(DataAreaBytes, 0);
    EXPECT_EQ(std::memcmp(channel.DataArea.get(), zero.data(), DataAreaBytes), 0);
    EXPECT_TRUE(channel.MotionMode);
    // The timer follows CheckDspStatus, and MotionMode follows the channel's IsMotion.
    EXPECT_TRUE(Port.TimerEnabled);

    const auto setups = Board.CallsNamed("SetupMotionDetection");
    ASSERT_EQ(setups.size(), 1u);
    // Four quadrants split at x 176 and y 144, with right and bottom edges at 351 and 287,
    // compared byte by byte with what SetupMotionDetection received.
    const std::vector<TMRect> quarters = {{0, 0, 176, 144}, {176, 0, 351, 144},
                                          {0, 144, 176, 287}, {176, 144, 351, 287}};
    ASSERT_EQ(setups[0].Rects.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(std::memcmp(&setups[0].Rects[i], &quarters[i], sizeof(TMRect)), 0) << i;
    }

    // Applying again with both flags off must clear MotionMode and disable the timer, so neither
    // state sticks from the earlier apply.
    EditConfig([](TConfig& config) {
        config.CheckDspStatus = false;
        config.Dsp[3].IsMotion = false;
    });
    ApplyChannelSettings(*Table, 3);
    EXPECT_FALSE(channel.MotionMode);
    EXPECT_FALSE(Port.TimerEnabled);
}

// Line1 is the expected first OSD line for the channel; the second line is the same for all
// channels.
struct TOsdCase {
    const char* Name;
    int32_t Channel;
    std::vector<uint16_t> Line1;
};

class OsdTest : public RecorderTest, public ::testing::WithParamInterface<TOsdCase> {};

// Sixteen boards are opened so that index 15 has a handle. The display-mode arguments must match
// the defaults: handle, 255, 0, 0.
TEST_P(OsdTest, WritesTheChannelNumberAndTheRunningDateAndTime) {
    OpenBoards(16);
    SetupChannelOsd(*Table, GetParam().Channel);
    const auto calls = Board.CallsNamed("SetOsdDisplayMode");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Args,
              (std::vector<int64_t>{TFakeBoard::HandleOf(GetParam().Channel), 255, 0, 0}));
    EXPECT_EQ(calls[0].Line1, GetParam().Line1);
    EXPECT_EQ(calls[0].Line2,
              (std::vector<uint16_t>{8, 5, 0x9000, 0x2D, 0x9003, 0x2D, 0x9004, 0x20, 0x9007, 0x3A,
                                     0x9009, 0x3A, 0x900A, 0}));
}

// The first line shows the one-based channel number as ASCII digits: index 0 shows '1' (0x31),
// index 9 shows '1','0', and index 15 shows '1','6'.
INSTANTIATE_TEST_SUITE_P(
    Channels, OsdTest,
    ::testing::Values(TOsdCase{"Index0", 0, {8, 22, 0x31, 0}},
                      TOsdCase{"Index9", 9, {8, 22, 0x31, 0x30, 0}},
                      TOsdCase{"Index15", 15, {8, 22, 0x31, 0x36, 0}}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace talvane::test
