// Lifetime and threads: after a stop, close or de-init returns, no callback
// and no preview picture for that channel runs or will run; previews follow
// their rectangle; control calls from inside a callback cannot deadlock.
// Run under ThreadSanitizer too.
#include <atomic>
#include <cstdint>
#include <thread>

#include "BoardFixture.h"

namespace talvane::boardtest {
namespace {

using namespace std::chrono_literals;

class LifetimeTest : public TBoardTest {};

// A slow callback (a disk that takes 15 ms a packet) is inside the library's
// thread when the stop comes: the stop waits for it, and nothing follows.
struct TStopCase {
    const char* Name;
    std::function<void(TTmSdk&, TMChannelHandle)> Stop;
    bool ChannelStaysUsable;
};

class StopTest : public LifetimeTest, public ::testing::WithParamInterface<TStopCase> {};

TEST_P(StopTest, NoCallbackAfterTheStopReturns) {
    const TStopCase& c = GetParam();
    StartBoard("[board]\nchannels=2\n", 2);
    const TMChannelHandle h = OpenChannel(1);
    TRecordingSurface surface;
    TMRect rect{0, 0, 176, 144};
    ASSERT_EQ(Sdk->MP4Sys_StartVideoPreview(h, surface.Surface(), &rect, 0, 16, 25), 0);
    Collector->SetCallbackDelay(15ms);
    ASSERT_EQ(Sdk->MP4Sys_StartVideoCapture(h), 0);
    ASSERT_TRUE(Collector->WaitForCount(1, 5, 5s));
    ASSERT_TRUE(surface.WaitForPresents(3, 5s));

    c.Stop(*Sdk, h);
    Collector->ForbidCallbacks(1);
    const size_t calls = Collector->Calls();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(Collector->Calls(), calls);
    if (c.ChannelStaysUsable) {
        EXPECT_EQ(Sdk->MP4Sys_SetVideoPara(h, 100, 60, 60, 100), 0);
    } else {
        surface.Forbid();
        std::this_thread::sleep_for(100ms);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StopTest,
    ::testing::Values(
        TStopCase{"StopVideoCapture",
                  [](TTmSdk& sdk, TMChannelHandle h) { EXPECT_EQ(sdk.MP4Sys_StopVideoCapture(h), 0); }, true},
        TStopCase{"ChannelClose", [](TTmSdk& sdk, TMChannelHandle h) { EXPECT_EQ(sdk.MP4Sys_ChannelClose(h), 0); },
                  false},
        TStopCase{"ResetDSP", [](TTmSdk& sdk, TMChannelHandle) { EXPECT_EQ(sdk.MP4Sys_ResetDSP(1), 0); }, true},
        TStopCase{"DeInitDSPs", [](TTmSdk& sdk, TMChannelHandle) { EXPECT_EQ(sdk.MP4Sys_DeInitDSPs(), 0); },
                  false}),
    [](const auto& info) { return std::string(info.param.Name); });

// Starting and stopping over and over from the UI thread while the board
// threads run: no race, no lost stop, and every capture starts with its
// header.
TEST_F(LifetimeTest, RepeatedStartStopKeepsTheStreamWhole) {
    StartBoard("[board]\nchannels=1\n", 1);
    const TMChannelHandle h = OpenChannel(0);
    TRecordingSurface surface;
    TMRect rect{0, 0, 88, 72};
    for (int round = 0; round < 5; ++round) {
        const size_t before = Collector->Packets(0).size();
        ASSERT_EQ(Sdk->MP4Sys_StartVideoCapture(h), 0);
        ASSERT_EQ(Sdk->MP4Sys_StartVideoPreview(h, surface.Surface(), &rect, 0, 16, 25), 0);
        ASSERT_TRUE(Collector->WaitForCount(0, before + 3, 5s));
        ASSERT_EQ(Sdk->MP4Sys_StopVideoPreview(h), 0);
        ASSERT_EQ(Sdk->MP4Sys_StopVideoCapture(h), 0);
        EXPECT_EQ(Collector->Packets(0)[before].Kind, TM_PACKET_HEADER) << "round " << round;
    }
}

// The stream callback may not stop or close its own channel (the stop would
// wait for the callback itself): those calls are refused, the reads work.
TEST_F(LifetimeTest, ControlCallsFromTheCallbackAreRefused) {
    StartBoard("[board]\nchannels=1\n", 1);
    const TMChannelHandle h = OpenChannel(0);
    struct TContext {
        TTmSdk* Sdk;
        TMChannelHandle Handle;
        std::atomic<int> Calls{0};
        std::atomic<int> StopResult{1}, CloseResult{1}, DeInitResult{1}, ReadResult{1}, IFrameResult{1};
    } context{Sdk.get(), h};
    ASSERT_EQ(Sdk->MP4Sys_RegisterStreamReadCallback(
                  [](int32_t, void* raw) -> int32_t {
                      auto& c = *static_cast<TContext*>(raw);
                      if (c.Calls++ > 0) return 0;
                      c.StopResult = c.Sdk->MP4Sys_StopVideoCapture(c.Handle);
                      c.CloseResult = c.Sdk->MP4Sys_ChannelClose(c.Handle);
                      c.DeInitResult = c.Sdk->MP4Sys_DeInitDSPs();
                      c.IFrameResult = c.Sdk->MP4Sys_CaptureIFrame(c.Handle);
                      std::vector<uint8_t> buffer(TM_MAX_PACKET_BYTES);
                      int32_t length = TM_MAX_PACKET_BYTES, kind = 0;
                      c.ReadResult = c.Sdk->MP4Sys_ReadStreamData(c.Handle, buffer.data(), &length, &kind);
                      return 0;
                  },
                  &context),
              0);
    ASSERT_EQ(Sdk->MP4Sys_StartVideoCapture(h), 0);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (context.Calls < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(Sdk->MP4Sys_StopVideoCapture(h), 0);
    EXPECT_GE(context.Calls.load(), 3) << "the capture ran on";
    EXPECT_EQ(context.StopResult.load(), -1);
    EXPECT_EQ(context.CloseResult.load(), -1);
    EXPECT_EQ(context.DeInitResult.load(), -1);
    EXPECT_EQ(context.IFrameResult.load(), 0);
    EXPECT_EQ(context.ReadResult.load(), TM_READ_START_POINT);
}

// The preview hands pictures of the rectangle's size, read through the
// reference on every picture; an empty rectangle draws nothing; after the
// stop returns nothing more is handed over.
TEST_F(LifetimeTest, PreviewFollowsItsRectangle) {
    StartBoard("[board]\nchannels=1\n", 1);
    const TMChannelHandle h = OpenChannel(0);
    TRecordingSurface surface;
    TMRect rect{10, 20, 230, 200};
    EXPECT_EQ(Sdk->MP4Sys_StartVideoPreview(h, nullptr, &rect, 0, 16, 25), -1);
    EXPECT_EQ(Sdk->MP4Sys_StartVideoPreview(h, surface.Surface(), nullptr, 0, 16, 25), -1);
    ASSERT_EQ(Sdk->MP4Sys_StartVideoPreview(h, surface.Surface(), &rect, 0, 16, 25), 0);
    ASSERT_TRUE(surface.WaitForPresents(3, 5s));
    // Right and Bottom are the last column and row the picture covers.
    EXPECT_EQ(surface.LastWidth(), 221);
    EXPECT_EQ(surface.LastHeight(), 181);
    EXPECT_EQ(surface.LastRect().Left, 10);
    EXPECT_EQ(surface.LastRect().Bottom, 200);
    EXPECT_TRUE(surface.AllOpaque());

    // The preview is stopped while the rectangle changes, as the program
    // does; the new size is taken from the reference at the next start.
    ASSERT_EQ(Sdk->MP4Sys_StopVideoPreview(h), 0);
    rect = {0, 0, 440, 360};
    ASSERT_EQ(Sdk->MP4Sys_StartVideoPreview(h, surface.Surface(), &rect, 0, 16, 25), 0);
    const size_t shown = surface.Presents();
    ASSERT_TRUE(surface.WaitForPresents(shown + 2, 5s));
    EXPECT_EQ(surface.LastWidth(), 441);
    EXPECT_EQ(surface.LastHeight(), 361);
    ASSERT_EQ(Sdk->MP4Sys_StopVideoPreview(h), 0);

    // A pane with no slot: the program passes (1, 1, -1, -1). A rectangle
    // of absurd size draws nothing either, rather than overflow or
    // allocate gigabytes.
    const TMRect nothing[] = {{1, 1, -1, -1}, {5, 5, 4, 9}, {INT32_MIN, 0, INT32_MAX, 10}, {0, 0, 20000, 20000}};
    for (const TMRect& empty : nothing) {
        rect = empty;
        const size_t before = surface.Presents();
        ASSERT_EQ(Sdk->MP4Sys_StartVideoPreview(h, surface.Surface(), &rect, 0, 16, 25), 0);
        std::this_thread::sleep_for(150ms);
        EXPECT_EQ(surface.Presents(), before) << empty.Left << "," << empty.Top << "," << empty.Right << "," << empty.Bottom;
        ASSERT_EQ(Sdk->MP4Sys_StopVideoPreview(h), 0);
    }
    surface.Forbid();
    std::this_thread::sleep_for(100ms);
}

// The preview rate is the one asked for, limited by the camera's.
TEST_F(LifetimeTest, PreviewRateIsTheAskedOne) {
    StartBoard("[board]\nchannels=1\n", 1);
    const TMChannelHandle h = OpenChannel(0);
    TRecordingSurface surface;
    TMRect rect{0, 0, 176, 144};
    ASSERT_EQ(Sdk->MP4Sys_StartVideoPreview(h, surface.Surface(), &rect, 0, 16, 10), 0);
    std::this_thread::sleep_for(1000ms);
    ASSERT_EQ(Sdk->MP4Sys_StopVideoPreview(h), 0);
    EXPECT_GE(surface.Presents(), 7u);
    EXPECT_LE(surface.Presents(), 12u);
}

// Picture values reach a running preview and capture at once.
TEST_F(LifetimeTest, PictureValuesApplyToTheRunningPreviewAndStream) {
    StartBoard("[board]\nchannels=1\n[channel 0]\nscene=flat\nnoise=0\nmotion=never\n", 1);
    const TMChannelHandle h = OpenChannel(0);
    TRecordingSurface surface;
    TMRect rect{0, 0, 64, 64};
    ASSERT_EQ(Sdk->MP4Sys_SetIBPMode(h, 5, 2, 1, 25), 0);
    ASSERT_EQ(Sdk->MP4Sys_StartVideoPreview(h, surface.Surface(), &rect, 0, 16, 25), 0);
    ASSERT_EQ(Sdk->MP4Sys_StartVideoCapture(h), 0);
    ASSERT_TRUE(surface.WaitForPresents(2, 5s));
    ASSERT_TRUE(Collector->WaitForCount(0, 6, 5s));
    const uint32_t grey = surface.LastFirstPixel();
    ASSERT_EQ(Sdk->MP4Sys_SetVideoPara(h, 250, 63, 63, 127), 0);
    const size_t presents = surface.Presents();
    ASSERT_TRUE(surface.WaitForPresents(presents + 3, 5s));
    const size_t packets = Collector->Packets(0).size();
    ASSERT_TRUE(Collector->WaitForCount(0, packets + 12, 5s));
    ASSERT_EQ(Sdk->MP4Sys_StopVideoCapture(h), 0);
    ASSERT_EQ(Sdk->MP4Sys_StopVideoPreview(h), 0);

    EXPECT_GT(surface.LastFirstPixel() & 0xFF, (grey & 0xFF) + 60);
    const TDecodeReport report = DecodeRecording(WriteRecording(Collector->Packets(0), "brighter.mpg"));
    EXPECT_EQ(report.DecodeErrors, 0);
    EXPECT_GE(report.Frames, 17);
}

}  // namespace
}  // namespace talvane::boardtest
