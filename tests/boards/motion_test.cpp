// Motion detection: motion packets while it runs, and the analyser's verdict
// following the scene's motion schedule, the sensitivity and the rectangles.
#include <thread>

#include "BoardFixture.h"

namespace talvane::boardtest {
namespace {

using namespace std::chrono_literals;

// The program's four rectangles: the quarters of a 352x288 picture.
const TMRect Quarters[4] = {{0, 0, 176, 144}, {176, 0, 351, 144}, {0, 144, 176, 287}, {176, 144, 351, 287}};

class MotionTest : public TBoardTest {
protected:
    // Captures with motion detection on for `duration`; the motion packets.
    // Captures for `duration`, and on a machine too busy to keep the board's
    // rate for up to five times as long until `atLeast` motion packets came.
    std::vector<TReadPacket> CaptureMotion(int channel, const TMRect* rects, std::chrono::milliseconds duration,
                                           int format = 0, size_t atLeast = 0) {
        const TMChannelHandle h = OpenChannel(channel);
        EXPECT_EQ(Sdk->MP4Sys_SetEncoderPictureFormat(h, format), 0);
        EXPECT_EQ(Sdk->MP4Sys_AdjustMotionDetectPrecision(h, 2, 2, 0), 0);
        EXPECT_EQ(Sdk->MP4Sys_SetupMotionDetection(h, rects, 4), 0);
        EXPECT_EQ(Sdk->MP4Sys_StartMotionDetection(h), 0);
        EXPECT_EQ(Sdk->MP4Sys_StartVideoCapture(h), 0);
        std::this_thread::sleep_for(duration);
        const auto deadline = std::chrono::steady_clock::now() + 4 * duration;
        while (MotionPacketCount(channel) < atLeast && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(Sdk->MP4Sys_StopVideoCapture(h), 0);
        std::vector<TReadPacket> motion;
        for (const auto& p : Collector->Packets(channel)) {
            if (p.Kind != TM_PACKET_MOTION) continue;
            EXPECT_EQ(p.Result, TM_READ_CONTINUING);
            motion.push_back(p);
        }
        return motion;
    }

    size_t MotionPacketCount(int channel) {
        size_t count = 0;
        for (const auto& p : Collector->Packets(channel)) count += p.Kind == TM_PACKET_MOTION;
        return count;
    }

    // The sum of the four results, as the program reads them.
    int32_t Verdict(const TReadPacket& packet, int sensitivity) {
        int32_t results[4] = {-1, -1, -1, -1};
        EXPECT_EQ(Sdk->MP4Sys_MotionAnalyzer(0, packet.Bytes.data(), sensitivity, results), 0);
        return results[0] + results[1] + results[2] + results[3];
    }
};

// Objects move for the first second of the capture only: the motion packets
// of that second say motion, those well after it say none.
TEST_F(MotionTest, MotionFollowsTheSchedule) {
    StartBoard("[board]\nchannels=1\n[channel 0]\nmotion=0-1\n", 1);
    const auto motion = CaptureMotion(0, Quarters, 2200ms, 0, 9);
    // One packet every fifth frame at 25 fps: every 0.2 s, the first one
    // after the first 0.2 s.
    ASSERT_GE(motion.size(), 9u);
    for (size_t k = 0; k < 3; ++k) EXPECT_GE(Verdict(motion[k], 12), 0) << "packet " << k << " (moving)";
    for (size_t k = 7; k < motion.size(); ++k) EXPECT_LT(Verdict(motion[k], 12), 0) << "packet " << k << " (still)";
    // The motion packets are in a stream players skip: the recording still
    // holds exactly one video stream.
    const TDecodeReport report = DecodeRecording(WriteRecording(Collector->Packets(0), "motion.mpg"));
    EXPECT_EQ(report.VideoStreams, 1);
    EXPECT_EQ(report.AudioStreams, 0);
    EXPECT_EQ(report.DecodeErrors, 0);
}

// A still scene with camera noise never makes motion, even at the most
// sensitive setting; a moving one does at the program's default 12.
struct TStillCase {
    const char* Name;
    const char* Ini;
    int Sensitivity;
    bool Motion;
};

class MotionSceneTest : public MotionTest, public ::testing::WithParamInterface<TStillCase> {};

TEST_P(MotionSceneTest, VerdictForTheWholeCapture) {
    const TStillCase& c = GetParam();
    StartBoard(c.Ini, 1);
    const auto motion = CaptureMotion(0, Quarters, 1300ms, 0, 4);
    ASSERT_GE(motion.size(), 4u);
    for (size_t k = 0; k < motion.size(); ++k)
        EXPECT_EQ(Verdict(motion[k], c.Sensitivity) >= 0, c.Motion) << "packet " << k;
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, MotionSceneTest,
    ::testing::Values(
        TStillCase{"StillWithNoiseAtTwelve", "[board]\nchannels=1\nmotion=never\n", 12, false},
        TStillCase{"StillWithNoiseAtOne", "[board]\nchannels=1\nmotion=never\n", 1, false},
        TStillCase{"StillWithStrongestQuietNoise", "[board]\nchannels=1\nmotion=never\nnoise=8\n", 1, false},
        TStillCase{"MovingAtTwelve", "[board]\nchannels=1\nmotion=always\n", 12, true},
        TStillCase{"MovingFlatSceneAtTwelve", "[board]\nchannels=1\nmotion=always\nscene=flat\n", 12, true}),
    [](const auto& info) { return std::string(info.param.Name); });

// Motion outside every rectangle is no motion; the rectangles are in 352x288
// coordinates and scaled, so the quarters cover the wide format too.
TEST_F(MotionTest, OnlyMotionInsideTheRectanglesCounts) {
    StartBoard("[board]\nchannels=2\nmotion=always\n", 2);
    const TMRect sky[4] = {{0, 0, 100, 50}, {0, 0, 0, 0}, {5, 5, 5, 5}, {10, 10, 0, 0}};
    for (const auto& packet : CaptureMotion(0, sky, 1000ms)) EXPECT_LT(Verdict(packet, 12), 0);

    const auto wide = CaptureMotion(1, Quarters, 1000ms, 2, 3);
    ASSERT_GE(wide.size(), 3u);
    int32_t results[4] = {-1, -1, -1, -1};
    for (const auto& packet : wide) {
        int32_t r[4];
        ASSERT_EQ(Sdk->MP4Sys_MotionAnalyzer(0, packet.Bytes.data(), 12, r), 0);
        for (int i = 0; i < 4; ++i) results[i] = std::max(results[i], r[i]);
    }
    // The car drives along the bottom half, across both lower quarters.
    EXPECT_GT(results[2] + results[3], 0);
}

TEST_F(MotionTest, NoMotionPacketsWhileDetectionIsOff) {
    StartBoard("[board]\nchannels=1\nmotion=always\n", 1);
    const TMChannelHandle h = OpenChannel(0);
    ASSERT_EQ(Sdk->MP4Sys_SetupMotionDetection(h, Quarters, 4), 0);
    ASSERT_EQ(Sdk->MP4Sys_StartVideoCapture(h), 0);
    ASSERT_TRUE(Collector->WaitForCount(0, 12, 5s));
    ASSERT_EQ(Sdk->MP4Sys_StartMotionDetection(h), 0);
    ASSERT_TRUE(Collector->WaitFor(
        0, [](const auto& packets) { return packets.back().Kind == TM_PACKET_MOTION; }, 5s));
    ASSERT_EQ(Sdk->MP4Sys_StopMotionDetection(h), 0);
    const size_t stopped = Collector->Packets(0).size();
    ASSERT_TRUE(Collector->WaitForCount(0, stopped + 12, 5s));
    ASSERT_EQ(Sdk->MP4Sys_StopVideoCapture(h), 0);
    const auto packets = Collector->Packets(0);
    for (size_t i = 0; i < 12; ++i) EXPECT_NE(packets[i].Kind, TM_PACKET_MOTION) << i;
    for (size_t i = stopped + 1; i < packets.size(); ++i) EXPECT_NE(packets[i].Kind, TM_PACKET_MOTION) << i;
}

// Anything that is not a motion packet gives "no motion" and an error.
TEST_F(MotionTest, AnalyserRejectsOtherPackets) {
    StartBoard("[board]\nchannels=1\n", 1);
    const TMChannelHandle h = OpenChannel(0);
    ASSERT_EQ(Sdk->MP4Sys_StartVideoCapture(h), 0);
    ASSERT_TRUE(Collector->WaitForCount(0, 3, 5s));
    ASSERT_EQ(Sdk->MP4Sys_StopVideoCapture(h), 0);
    const auto packets = Collector->Packets(0);
    std::vector<uint8_t> zeros(1024, 0);
    const void* inputs[] = {packets[0].Bytes.data(), packets[1].Bytes.data(), zeros.data()};
    for (const void* input : inputs) {
        int32_t results[4] = {7, 7, 7, 7};
        EXPECT_EQ(Sdk->MP4Sys_MotionAnalyzer(h, input, 12, results), -1);
        EXPECT_EQ(results[0] + results[1] + results[2] + results[3], -4);
    }
    int32_t results[4];
    EXPECT_EQ(Sdk->MP4Sys_MotionAnalyzer(h, nullptr, 12, results), -1);
    EXPECT_EQ(Sdk->MP4Sys_MotionAnalyzer(h, packets[1].Bytes.data(), 12, nullptr), -1);
}

}  // namespace
}  // namespace talvane::boardtest
