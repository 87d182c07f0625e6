// The stream a capture delivers: packet order and kinds, read results, and a
// recording made of it that FFmpeg opens and decodes.
#include <thread>

#include "SimBoardFixture.h"

namespace talvane::simtest {
namespace {

using namespace std::chrono_literals;

class StreamTest : public TSimBoardTest {};

struct TFormatCase {
    const char* Name;
    int Format;
    int Width;
    int Height;
};

class StreamFormatTest : public TSimBoardTest, public ::testing::WithParamInterface<TFormatCase> {};

// A recording of header + packets + end mark decodes to as many frames as
// frame packets were delivered, at the format's size, with a key frame every
// interval.
TEST_P(StreamFormatTest, RecordingDecodesWithKeyFrameSpacing) {
    const TFormatCase& c = GetParam();
    StartBoard("[board]\nchannels=1\n", 1);
    const TMChannelHandle h = OpenChannel(0);
    ASSERT_EQ(Sdk->MP4Sys_SetEncoderPictureFormat(h, c.Format), 0);
    ASSERT_EQ(Sdk->MP4Sys_SetIBPMode(h, 10, 2, 1, 25), 0);
    ASSERT_EQ(Sdk->MP4Sys_StartVideoCapture(h), 0);
    ASSERT_TRUE(Collector->WaitFor(
        0, [](const auto& packets) {
            int frames = 0;
            for (const auto& p : packets) frames += p.Kind == TM_PACKET_KEY_FRAME || p.Kind == TM_PACKET_P_FRAME;
            return frames >= 32;
        },
        10s));
    ASSERT_EQ(Sdk->MP4Sys_StopVideoCapture(h), 0);

    const auto packets = Collector->Packets(0);
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets.front().Kind, TM_PACKET_HEADER);
    EXPECT_EQ(packets.front().Result, TM_READ_START_POINT);
    EXPECT_LT(packets.front().Bytes.size(), 200u);
    int frames = 0;
    std::vector<int> keys;
    for (size_t i = 1; i < packets.size(); ++i) {
        EXPECT_NE(packets[i].Kind, TM_PACKET_HEADER) << "packet " << i;
        if (packets[i].Kind == TM_PACKET_KEY_FRAME) keys.push_back(frames);
        frames += packets[i].Kind == TM_PACKET_KEY_FRAME || packets[i].Kind == TM_PACKET_P_FRAME;
    }
    ASSERT_GE(keys.size(), 3u);
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], static_cast<int>(i) * 10);

    const TDecodeReport report = DecodeRecording(WriteRecording(packets, "capture.mpg"));
    ASSERT_TRUE(report.Opened);
    EXPECT_EQ(report.VideoStreams, 1);
    EXPECT_EQ(report.AudioStreams, 0);
    EXPECT_EQ(report.CodecName, "mpeg4");
    EXPECT_EQ(report.Width, c.Width);
    EXPECT_EQ(report.Height, c.Height);
    EXPECT_EQ(report.Frames, frames);
    EXPECT_EQ(report.DecodeErrors, 0);
    EXPECT_EQ(report.KeyFrames, keys);
}

INSTANTIATE_TEST_SUITE_P(Formats, StreamFormatTest,
                         ::testing::Values(TFormatCase{"Cif", 0, 352, 288}, TFormatCase{"Qcif", 1, 176, 144},
                                           TFormatCase{"Hd", 2, 704, 288}, TFormatCase{"Md", 3, 512, 288}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace talvane::simtest
