// Copy recording: a channel whose camera sends H.264 or H.265 stores the
// camera's own access units, packed into the board's program stream, at the
// camera's size and rate, each key frame able to start a file.
#include <dlfcn.h>

#include <algorithm>
#include <ostream>
#include <thread>

#include "CameraFixture.h"
#include "CopyStreams.h"
#include "capture/CodedVideo.h"

namespace talvane::boardtest {
namespace {

using namespace std::chrono_literals;
using coded::TVideoCodec;

constexpr auto WaitLimit = 60s;

bool IsFrame(const TReadPacket& p) {
    return p.Kind == TM_PACKET_KEY_FRAME || p.Kind == TM_PACKET_P_FRAME || p.Kind == TM_PACKET_IFRAME;
}
bool IsKeyKind(int32_t kind) { return kind == TM_PACKET_KEY_FRAME || kind == TM_PACKET_IFRAME; }

struct TCopyCase {
    const char* Name;
    TVideoCodec Codec;
    TCameraKind Kind;  // File: a clip made by ffmpeg; Rtsp: GStreamer's server with AAC sound
    int Width;
    int Height;
};
void PrintTo(const TCopyCase& c, std::ostream* out) { *out << c.Name; }

class CopyRecordingTest : public TCameraTest, public ::testing::WithParamInterface<TCopyCase> {
protected:
    // A 2 s clip of a moving pattern at 25 fps, a key frame every second.
    std::string MakeCodedClip(TVideoCodec codec, int width, int height, const std::string& name) {
        const std::string path = Folder + name;
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        std::vector<std::string> arguments{"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-t", "2",
                                           "-pix_fmt", "yuv420p", "-g", "25"};
        if (codec == TVideoCodec::H265)
            arguments.insert(arguments.end(), {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                               "log-level=error:keyint=25:min-keyint=25:scenecut=0"});
        else
            arguments.insert(arguments.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "0"});
        arguments.push_back(path);
        EXPECT_TRUE(RunFfmpeg(arguments, Folder + "ffmpeg-" + name + ".log", 120)) << "ffmpeg could not make " << path;
        return path;
    }
};

TEST_P(CopyRecordingTest, StoresTheCameraPicturesUnchanged) {
    const TCopyCase& c = GetParam();
    std::string source;
    std::string clip;
    if (c.Kind == TCameraKind::File) {
        clip = MakeCodedClip(c.Codec, c.Width, c.Height, std::string(c.Name) + ".mp4");
        source = clip;
    } else {
        const int port = FreePort(false);
        Servers.push_back(std::make_unique<TServerProcess>(
            std::vector<std::string>{"/usr/bin/python3", TALVANE_RTSP_SERVER, std::to_string(port), "ball", "300",
                                     std::to_string(c.Width) + "x" + std::to_string(c.Height), "aac", "once"},
            Folder + "rtsp.log"));
        ASSERT_TRUE(Servers.back()->Started());
        source = CameraUrl(TCameraKind::Rtsp, port);
    }
    StartBoard("[board]\nchannels=1\n[channel 0]\nsource=" + source + "\ntimeout_seconds=5\n", 1);
    const TMChannelHandle h = OpenChannel(0);
    ASSERT_EQ(Sdk->MP4Sys_SetStreamType(h, 2), 0);  // with sound
    ShowOsd(h);
    ASSERT_EQ(Sdk->MP4Sys_StartVideoCapture(h), 0);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(Collector->WaitFor(0, [](const auto& packets) { return CountFrames(packets) >= 40; }, WaitLimit))
        << (Servers.empty() ? "" : Servers.back()->Log());
    // What the channel records, for the program's status line and hint.
    {
        void* library = dlopen(TALVANE_BOARD_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(library, nullptr);
        const auto info = reinterpret_cast<TmBoard_GetRecordInfo_Fn>(dlsym(library, TM_RECORD_INFO_NAME));
        ASSERT_NE(info, nullptr);
        char text[64] = {};
        ASSERT_GT(info(h, text, sizeof text), 0);
        EXPECT_EQ(std::string(text), std::to_string(c.Width) + "x" + std::to_string(c.Height) + " " +
                                         coded::CodecName(c.Codec) + " 复制");
        dlclose(library);
    }
    ASSERT_EQ(Sdk->MP4Sys_CaptureIFrame(h), 0);
    ASSERT_TRUE(Collector->WaitFor(
        0,
        [](const auto& packets) {
            return CountFrames(packets) >= 90 &&
                   std::any_of(packets.begin(), packets.end(), [](const auto& p) { return p.Kind == TM_PACKET_IFRAME; });
        },
        WaitLimit));
    // Past the clip's second start at least.
    std::this_thread::sleep_until(started + 6s);
    ASSERT_EQ(Sdk->MP4Sys_StopVideoCapture(h), 0);
    const auto packets = Collector->Packets(0);
    // A clip plays at its own rate, also after it starts again: never more
    // frames than 25 a second (and a second's worth ahead).
    const double ranSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LE(CountFrames(packets), static_cast<size_t>(25 * ranSeconds) + 25) << ranSeconds << " s";

    // The header first, its stream map naming the camera's codec (and AAC
    // where the camera's sound is copied); a key frame right after it.
    ASSERT_GE(packets.size(), 2u);
    ASSERT_EQ(packets[0].Kind, TM_PACKET_HEADER);
    const auto map = StreamMapEntries(packets[0]);
    ASSERT_FALSE(map.empty());
    EXPECT_EQ(map[0], std::make_pair(coded::StreamTypeOf(c.Codec), uint8_t(0xE0)));
    if (c.Kind == TCameraKind::Rtsp) {
        ASSERT_EQ(map.size(), 2u);
        EXPECT_EQ(map[1], std::make_pair(coded::StreamTypeAdtsAac, uint8_t(0xC0)));
    }
    EXPECT_TRUE(IsKeyKind(packets[1].Kind)) << packets[1].Kind;

    // Kinds tell key frames exactly; every key frame carries its parameter
    // sets; decoding times strictly increase, a frame (1/25 s) apart for a
    // clip, also where it starts again.
    std::vector<std::vector<uint8_t>> units;
    std::vector<size_t> keyPackets;
    uint64_t lastDts = 0;
    bool first = true;
    size_t audioPackets = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const TReadPacket& p = packets[i];
        audioPackets += p.Kind == TM_PACKET_AUDIO;
        if (!IsFrame(p)) continue;
        SCOPED_TRACE("packet " + std::to_string(i));
        units.push_back(PesPayload(p, 0xE0));
        const auto& unit = units.back();
        const bool key = coded::IsKeyAccessUnit(c.Codec, unit.data(), unit.size());
        EXPECT_EQ(IsKeyKind(p.Kind), key);
        if (key) {
            keyPackets.push_back(i);
            bool sets[3] = {c.Codec != TVideoCodec::H265, false, false};
            coded::ForEachNalUnit(unit.data(), unit.size(), [&](const coded::TNalUnit& nal) {
                const int slot = coded::ParameterSetSlot(c.Codec, coded::NalType(c.Codec, nal));
                if (slot >= 0) sets[slot] = true;
                return true;
            });
            EXPECT_TRUE(sets[0] && sets[1] && sets[2]) << "a key frame without its parameter sets";
        }
        uint64_t pts = 0, dts = 0;
        ASSERT_TRUE(PesTimes(p, pts, dts));
        if (!first) {
            EXPECT_GT(dts, lastDts);
            if (c.Kind == TCameraKind::File) EXPECT_EQ(dts - lastDts, 3600u);
        }
        first = false;
        lastDts = dts;
    }
    ASSERT_GE(keyPackets.size(), 3u);
    // Motion detection is off, and the camera never away: nothing else.
    EXPECT_EQ(std::count_if(packets.begin(), packets.end(), [](const auto& p) { return p.Kind == TM_PACKET_MOTION; }), 0);
    if (c.Kind == TCameraKind::Rtsp) {
        EXPECT_GT(audioPackets, 10u) << "the camera's sound is copied";
    }

    // The clip's own access units, byte for byte, in the clip's order
    // (round and round as the clip loops).
    if (c.Kind == TCameraKind::File) {
        const auto original = ReadSourceAccessUnits(clip);
        ASSERT_FALSE(original.empty());
        const auto start = std::find(original.begin(), original.end(), units[0]);
        ASSERT_NE(start, original.end()) << "the first frame is none of the clip's";
        size_t at = size_t(start - original.begin());
        for (size_t i = 0; i < units.size(); ++i, at = (at + 1) % original.size())
            ASSERT_TRUE(units[i] == original[at]) << "frame " << i << " differs from the clip's frame " << at;
    }

    // The whole recording, and a file from every key frame on (as the
    // program starts files there, and as an I-frame capture is kept),
    // decode from their first byte without one error.
    keyPackets.insert(keyPackets.begin(), 1);
    for (const size_t key : keyPackets) {
        SCOPED_TRACE("from packet " + std::to_string(key));
        std::vector<TReadPacket> piece{packets[0]};
        piece.insert(piece.end(), packets.begin() + long(key), packets.end());
        const std::string file = WriteRecording(piece, "piece.mpg");
        const TStrictDecode decoded = DecodeStrictly(file);
        ASSERT_TRUE(decoded.Opened);
        EXPECT_EQ(decoded.VideoCodec, c.Codec == TVideoCodec::H265 ? "hevc" : "h264");
        EXPECT_EQ(decoded.Width, c.Width);
        EXPECT_EQ(decoded.Height, c.Height);
        EXPECT_EQ(decoded.Errors, 0);
        EXPECT_EQ(decoded.Frames, static_cast<int>(CountFrames(piece)));
        // (The last piece may end before any sound came.)
        const bool withSound = std::any_of(piece.begin(), piece.end(), [](const auto& p) { return p.Kind == TM_PACKET_AUDIO; });
        if (c.Kind == TCameraKind::Rtsp && withSound) {
            EXPECT_EQ(decoded.AudioCodec, "aac");
            EXPECT_GT(decoded.AudioFrames, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, CopyRecordingTest,
    ::testing::Values(TCopyCase{"H264Clip1080p", TVideoCodec::H264, TCameraKind::File, 1920, 1080},
                      TCopyCase{"H265Clip1080p", TVideoCodec::H265, TCameraKind::File, 1920, 1080},
                      TCopyCase{"RtspH264WithAac720p", TVideoCodec::H264, TCameraKind::Rtsp, 1280, 720}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace talvane::boardtest
