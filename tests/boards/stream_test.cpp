// The stream a capture delivers: packet order and kinds, read results, and a
// recording made of it that FFmpeg opens and decodes.
#include <thread>

#include "BoardFixture.h"

namespace talvane::boardtest {
namespace {

using namespace std::chrono_literals;

class StreamTest : public TBoardTest {};

struct TFormatCase {
    const char* Name;
    int Format;
    int Width;
    int Height;
};

class StreamFormatTest : public TBoardTest, public ::testing::WithParamInterface<TFormatCase> {};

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
}  // namespace talvane::boardtest

namespace talvane::boardtest {
namespace {

// Without a callback the packets wait; each read hands out exactly one, with
// the read result its kind calls for, and a room too small copies nothing.
TEST_F(StreamTest, ReadHandsOutOnePacketPerCallWithItsResult) {
    StartBoard("[board]\nchannels=1\n", 1);
    ASSERT_EQ(Sdk->MP4Sys_RegisterStreamReadCallback(nullptr, nullptr), 0);
    const TMChannelHandle h = OpenChannel(0);
    ASSERT_EQ(Sdk->MP4Sys_SetIBPMode(h, 3, 2, 1, 25), 0);
    std::vector<uint8_t> buffer(TM_MAX_PACKET_BYTES);
    int32_t length = TM_MAX_PACKET_BYTES, kind = -7;
    EXPECT_EQ(Sdk->MP4Sys_ReadStreamData(h, buffer.data(), &length, &kind), TM_READ_NOTHING) << "not capturing";
    EXPECT_EQ(length, 0);

    ASSERT_EQ(Sdk->MP4Sys_StartVideoCapture(h), 0);
    std::this_thread::sleep_for(400ms);

    // The header is there at once; a room of 10 bytes is too small for it.
    length = 10;
    kind = -7;
    EXPECT_EQ(Sdk->MP4Sys_ReadStreamData(h, buffer.data(), &length, &kind), TM_READ_NOTHING);
    const int32_t headerBytes = length;
    EXPECT_GT(headerBytes, 10);
    EXPECT_EQ(Sdk->MP4Sys_ReadStreamData(h, nullptr, &length, &kind), TM_READ_NOTHING);
    EXPECT_EQ(Sdk->MP4Sys_ReadStreamData(h, buffer.data(), nullptr, &kind), TM_READ_NOTHING);
    EXPECT_EQ(Sdk->MP4Sys_ReadStreamData(h, buffer.data(), &length, nullptr), TM_READ_NOTHING);

    length = headerBytes;
    EXPECT_EQ(Sdk->MP4Sys_ReadStreamData(h, buffer.data(), &length, &kind), TM_READ_START_POINT);
    EXPECT_EQ(kind, TM_PACKET_HEADER);
    EXPECT_EQ(length, headerBytes);

    struct TExpect {
        int32_t Kind;
        int32_t Result;
    };
    const TExpect expected[] = {{TM_PACKET_KEY_FRAME, TM_READ_START_POINT}, {TM_PACKET_P_FRAME, TM_READ_CONTINUING},
                                {TM_PACKET_P_FRAME, TM_READ_CONTINUING},   {TM_PACKET_KEY_FRAME, TM_READ_START_POINT},
                                {TM_PACKET_P_FRAME, TM_READ_CONTINUING}};
    for (size_t i = 0; i < std::size(expected); ++i) {
        length = TM_MAX_PACKET_BYTES;
        EXPECT_EQ(Sdk->MP4Sys_ReadStreamData(h, buffer.data(), &length, &kind), expected[i].Result) << i;
        EXPECT_EQ(kind, expected[i].Kind) << i;
        EXPECT_GT(length, 14) << i;
        EXPECT_EQ(buffer[3], 0xBA) << "every packet starts with a pack header";
    }
    ASSERT_EQ(Sdk->MP4Sys_StopVideoCapture(h), 0);
}

// The frames' presentation times follow the encoder's rate exactly, and the
// packets arrive at about that rate in real time.
struct TRateCase {
    const char* Name;
    uint32_t Standard;
    int Requested;
    int Expected;
};

class StreamRateTest : public TBoardTest, public ::testing::WithParamInterface<TRateCase> {};

TEST_P(StreamRateTest, FramesComeAtTheEncoderRate) {
    const TRateCase& c = GetParam();
    StartBoard("[board]\nchannels=1\n", 1);
    const TMChannelHandle h = OpenChannel(0);
    ASSERT_EQ(Sdk->MP4Sys_SetVideoStandard(h, c.Standard), 0);
    ASSERT_EQ(Sdk->MP4Sys_SetIBPMode(h, 50, 2, 1, c.Requested), 0);
    ASSERT_EQ(Sdk->MP4Sys_StartVideoCapture(h), 0);
    std::this_thread::sleep_for(1300ms);
    ASSERT_EQ(Sdk->MP4Sys_StopVideoCapture(h), 0);

    std::vector<TReadPacket> frames;
    for (const auto& p : Collector->Packets(0))
        if (p.Kind == TM_PACKET_KEY_FRAME || p.Kind == TM_PACKET_P_FRAME) frames.push_back(p);
    ASSERT_GE(frames.size(), 6u);
    for (size_t i = 1; i < frames.size(); ++i) {
        uint64_t a = 0, b = 0;
        ASSERT_TRUE(PacketPts(frames[i - 1], a));
        ASSERT_TRUE(PacketPts(frames[i], b));
        EXPECT_EQ(b - a, 90000u / c.Expected) << "frame " << i;
    }
    const double seconds = std::chrono::duration<double>(frames.back().At - frames.front().At).count();
    const double rate = (frames.size() - 1) / seconds;
    EXPECT_GT(rate, c.Expected * 0.7);
    EXPECT_LT(rate, c.Expected * 1.3);
}

INSTANTIATE_TEST_SUITE_P(Rates, StreamRateTest,
                         ::testing::Values(TRateCase{"Pal", TM_STANDARD_PAL, 25, 25},
                                           TRateCase{"Ntsc", TM_STANDARD_NTSC, 30, 30},
                                           TRateCase{"PalCapsThirty", TM_STANDARD_PAL, 30, 25},
                                           TRateCase{"Ten", TM_STANDARD_PAL, 10, 10}),
                         [](const auto& info) { return std::string(info.param.Name); });

// MP4Sys_CaptureIFrame: the next frame is a key frame, delivered once as kind
// 0x200 instead of 1, and it starts a decodable file by itself (header + it).
TEST_F(StreamTest, CaptureIFrameDeliversOneIFramePacket) {
    StartBoard("[board]\nchannels=1\n", 1);
    const TMChannelHandle h = OpenChannel(0);
    EXPECT_EQ(Sdk->MP4Sys_CaptureIFrame(h), -1) << "not capturing: nothing to answer with";
    ASSERT_EQ(Sdk->MP4Sys_SetIBPMode(h, 100, 2, 1, 25), 0);
    ASSERT_EQ(Sdk->MP4Sys_StartVideoCapture(h), 0);
    ASSERT_TRUE(Collector->WaitForCount(0, 6, 5s));
    ASSERT_EQ(Sdk->MP4Sys_CaptureIFrame(h), 0);
    const size_t asked = Collector->Packets(0).size();
    ASSERT_TRUE(Collector->WaitForCount(0, asked + 8, 5s));
    ASSERT_EQ(Sdk->MP4Sys_StopVideoCapture(h), 0);

    const auto packets = Collector->Packets(0);
    std::vector<size_t> iframes;
    int keyFrames = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        if (packets[i].Kind == TM_PACKET_IFRAME) iframes.push_back(i);
        keyFrames += packets[i].Kind == TM_PACKET_KEY_FRAME;
    }
    ASSERT_EQ(iframes.size(), 1u);
    EXPECT_GE(iframes[0], asked);
    EXPECT_LE(iframes[0], asked + 2) << "the next frame answers";
    EXPECT_EQ(packets[iframes[0]].Result, TM_READ_START_POINT);
    EXPECT_EQ(keyFrames, 1) << "only the first frame of the capture besides";

    const TDecodeReport alone = DecodeRecording(WriteRecording({packets[0], packets[iframes[0]]}, "iframe.mpg"));
    EXPECT_EQ(alone.Frames, 1);
    EXPECT_EQ(alone.KeyFrames, std::vector<int>{0});
    const TDecodeReport whole = DecodeRecording(WriteRecording(packets, "whole.mpg"));
    EXPECT_EQ(whole.DecodeErrors, 0);
    EXPECT_EQ(whole.KeyFrames.size(), 2u);
}

// With sound asked for, the header declares it, audio packets (kind 8, read
// result -2) come between the frames, and FFmpeg decodes both streams.
TEST_F(StreamTest, StreamTypeWithSoundCarriesDecodableAudio) {
    StartBoard("[board]\nchannels=1\n", 1);
    const TMChannelHandle h = OpenChannel(0);
    ASSERT_EQ(Sdk->MP4Sys_SetStreamType(h, 3), 0);
    ASSERT_EQ(Sdk->MP4Sys_StartVideoCapture(h), 0);
    ASSERT_TRUE(Collector->WaitForCount(0, 40, 5s));
    ASSERT_EQ(Sdk->MP4Sys_StopVideoCapture(h), 0);
    const auto packets = Collector->Packets(0);
    int audio = 0;
    for (const auto& p : packets) {
        if (p.Kind != TM_PACKET_AUDIO) continue;
        ++audio;
        EXPECT_EQ(p.Result, TM_READ_CONTINUING);
    }
    EXPECT_GE(audio, 10);
    int32_t level = 0;
    EXPECT_EQ(Sdk->MP4Sys_GetAudioLevel(h, &level), 0);
    EXPECT_GT(level, 0);

    const TDecodeReport report = DecodeRecording(WriteRecording(packets, "sound.mpg"));
    EXPECT_EQ(report.VideoStreams, 1);
    EXPECT_EQ(report.AudioStreams, 1);
    EXPECT_GE(report.AudioFrames, audio);
    EXPECT_EQ(report.DecodeErrors, 0);
}

// The oversized-header fault: the header packet is padded to the INI's size
// (beyond the program's 200-byte copy) and the stream still plays.
TEST_F(StreamTest, OversizedHeaderIsPaddedAndStillPlays) {
    StartBoard("[board]\nchannels=2\n[channel 1]\nheader_bytes=400\n", 2);
    const TMChannelHandle h = OpenChannel(1);
    ASSERT_EQ(Sdk->MP4Sys_StartVideoCapture(h), 0);
    ASSERT_TRUE(Collector->WaitForCount(1, 10, 5s));
    ASSERT_EQ(Sdk->MP4Sys_StopVideoCapture(h), 0);
    const auto packets = Collector->Packets(1);
    ASSERT_EQ(packets.front().Kind, TM_PACKET_HEADER);
    EXPECT_EQ(packets.front().Bytes.size(), 400u);
    const TDecodeReport report = DecodeRecording(WriteRecording(packets, "padded.mpg"));
    EXPECT_EQ(report.Frames, static_cast<int>(packets.size()) - 1);
    EXPECT_EQ(report.DecodeErrors, 0);
}

// Constant bit rate (SetupBitrateControl with -1) gives a stream near the
// asked rate; the quantiser mode ignores the rate.
TEST_F(StreamTest, ConstantBitRateFollowsTheAskedRate) {
    StartBoard("[board]\nchannels=1\n[channel 0]\nmotion=always\n", 1);
    auto capture = [&](int32_t maxBps, int32_t mode, int quant) {
        const TMChannelHandle h = OpenChannel(0);
        EXPECT_EQ(Sdk->MP4Sys_SetDefaultQuant(h, quant, quant, quant + 5), 0);
        EXPECT_EQ(Sdk->MP4Sys_SetupBitrateControl(h, maxBps, mode), 0);
        EXPECT_EQ(Sdk->MP4Sys_StartVideoCapture(h), 0);
        std::this_thread::sleep_for(1000ms);
        EXPECT_EQ(Sdk->MP4Sys_StopVideoCapture(h), 0);
        int32_t bps = 0;
        EXPECT_EQ(Sdk->MP4Sys_GetChannelBitrate(h, &bps), 0);
        EXPECT_EQ(Sdk->MP4Sys_ChannelClose(h), 0);
        return bps;
    };
    const int32_t fine = capture(0, 0, 2);
    const int32_t coarse = capture(0, 0, 31);
    const int32_t constant = capture(256000, -1, 2);
    RecordProperty("BitRates", std::to_string(fine) + " " + std::to_string(coarse) + " " + std::to_string(constant));
    EXPECT_GT(fine, 3 * coarse) << "quantiser 2 against 31";
    EXPECT_LT(constant, fine / 2) << "the rate limit bites";
    EXPECT_LT(constant, 256000 * 2);
}

}  // namespace
}  // namespace talvane::boardtest
