// The stall fault: a DSP that hangs after a set time of capture, silent or
// repeating one packet byte for byte, until MP4Sys_ResetDSP; the program's
// watchdog sequence brings it back.
#include <dlfcn.h>

#include <thread>

#include "BoardFixture.h"

namespace talvane::boardtest {
namespace {

using namespace std::chrono_literals;

class StallTest : public TBoardTest {
protected:
    int32_t IsStalled(int channel) {
        void* library = dlopen(TALVANE_BOARD_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
        const auto stalled = reinterpret_cast<SimBoard_IsStalled_Fn>(dlsym(library, "SimBoard_IsStalled"));
        const int32_t result = stalled ? stalled(channel) : -2;
        dlclose(library);
        return result;
    }

    // The watchdog's reset: stop, close, reset the DSP, open, set up, start.
    TMChannelHandle RestartAsTheWatchdogDoes(int channel, TMChannelHandle h) {
        EXPECT_EQ(Sdk->MP4Sys_StopVideoCapture(h), 0);
        EXPECT_EQ(Sdk->MP4Sys_StopVideoPreview(h), 0);
        EXPECT_EQ(Sdk->MP4Sys_ChannelClose(h), 0);
        EXPECT_EQ(Sdk->MP4Sys_ResetDSP(channel), 0);
        const TMChannelHandle again = OpenChannel(channel);
        EXPECT_EQ(Sdk->MP4Sys_StartVideoCapture(again), 0);
        return again;
    }
};

TEST_F(StallTest, SilentStallLastsUntilResetDsp) {
    StartBoard("[board]\nchannels=2\n[channel 1]\nstall_after=0.4\n", 2);
    const TMChannelHandle healthy = OpenChannel(0);
    TMChannelHandle h = OpenChannel(1);
    ASSERT_EQ(Sdk->MP4Sys_StartVideoCapture(healthy), 0);
    ASSERT_EQ(Sdk->MP4Sys_StartVideoCapture(h), 0);
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(IsStalled(1), 1);
    EXPECT_EQ(IsStalled(0), 0);
    const size_t frozen = Collector->Packets(1).size();
    EXPECT_GE(frozen, 8u);
    EXPECT_LE(frozen, 13u) << "about 0.4 s of frames and the header";
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(Collector->Packets(1).size(), frozen) << "nothing while hung";
    EXPECT_GT(Collector->Packets(0).size(), frozen + 5) << "the other DSP goes on";

    // Stopping and starting the capture does not cure a hung DSP.
    ASSERT_EQ(Sdk->MP4Sys_StopVideoCapture(h), 0);
    ASSERT_EQ(Sdk->MP4Sys_StartVideoCapture(h), 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Collector->Packets(1).size(), frozen);

    h = RestartAsTheWatchdogDoes(1, h);
    EXPECT_EQ(IsStalled(1), 0);
    ASSERT_TRUE(Collector->WaitForCount(1, frozen + 15, 5s)) << "delivering again, and for longer than before";
    EXPECT_EQ(Collector->Packets(1)[frozen].Kind, TM_PACKET_HEADER);
    EXPECT_EQ(IsStalled(1), 0) << "stalls once unless told to repeat";
}

TEST_F(StallTest, RepeatStallDeliversIdenticalPackets) {
    StartBoard("[board]\nchannels=1\n[channel 0]\nstall_after=0.3\nstall_mode=repeat\nstall_repeat=1\n", 1);
    TMChannelHandle h = OpenChannel(0);
    ASSERT_EQ(Sdk->MP4Sys_StartVideoCapture(h), 0);
    std::this_thread::sleep_for(900ms);
    auto packets = Collector->Packets(0);
    ASSERT_GE(packets.size(), 15u) << "packets keep coming";
    const auto& last = packets.back().Bytes;
    for (size_t i = packets.size() - 8; i < packets.size(); ++i)
        EXPECT_EQ(packets[i].Bytes, last) << "packet " << i << " repeats the frame before the hang";
    EXPECT_EQ(IsStalled(0), 1);

    // Told to repeat, the DSP hangs again 0.3 s into the capture after the
    // reset.
    const size_t before = packets.size();
    h = RestartAsTheWatchdogDoes(0, h);
    ASSERT_TRUE(Collector->WaitForCount(0, before + 4, 5s));
    packets = Collector->Packets(0);
    EXPECT_NE(packets[before + 2].Bytes, packets[before + 3].Bytes) << "healthy right after the reset";
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(IsStalled(0), 1);
}

}  // namespace
}  // namespace talvane::boardtest

namespace talvane::boardtest {
namespace {

// The video-loss fault of a drawn scene: inside a video_lost= range the
// input has no signal, and only there.
TEST_F(StallTest, VideoLostRangeCutsTheSignalOfThatChannelOnly) {
    StartBoard("[board]\nchannels=2\n[channel 1]\nvideo_lost=0.5-1.5\n", 2);
    const TMChannelHandle healthy = OpenChannel(0);
    const TMChannelHandle h = OpenChannel(1);
    ASSERT_EQ(Sdk->MP4Sys_StartVideoCapture(healthy), 0);
    ASSERT_EQ(Sdk->MP4Sys_StartVideoCapture(h), 0);
    EXPECT_EQ(Sdk->MP4Sys_GetVideoSignal(h), 1);
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(Sdk->MP4Sys_GetVideoSignal(h), 0);
    EXPECT_EQ(Sdk->MP4Sys_GetVideoSignal(healthy), 1);
    TMChannelInfo info{};
    ASSERT_EQ(Sdk->MP4Sys_GetChannelInfo(h, &info), 0);
    EXPECT_EQ(info.VideoPresent, 0);
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(Sdk->MP4Sys_GetVideoSignal(h), 1);
    EXPECT_GT(Collector->Packets(1).size(), 40u) << "frames go on while the signal is cut";
}

}  // namespace
}  // namespace talvane::boardtest
