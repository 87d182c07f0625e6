// A copied camera live: the pane, motion and snapshots from its small
// preview stream, and a camera that goes away and comes back while it is
// copied.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>

#include "CameraFixture.h"
#include "CopyStreams.h"
#include "capture/CodedVideo.h"
#include "player/library/PackParse.h"
#include "player/library/TRecordingIndex.h"

namespace talvane::boardtest {
namespace {

using namespace std::chrono_literals;

const TMRect Quarters[4] = {{0, 0, 176, 144}, {176, 0, 351, 144}, {0, 144, 176, 287}, {176, 144, 351, 287}};

bool IsFrame(const TReadPacket& p) {
    return p.Kind == TM_PACKET_KEY_FRAME || p.Kind == TM_PACKET_P_FRAME || p.Kind == TM_PACKET_IFRAME;
}

// Motion packets: with no motion detection running, what a copied channel
// sends once a second while its camera is away.
size_t CountMotionPackets(const std::vector<TReadPacket>& packets) {
    return size_t(
        std::count_if(packets.begin(), packets.end(), [](const auto& p) { return p.Kind == TM_PACKET_MOTION; }));
}

// A 2 s H.264 clip at 25 fps of `pattern` (a lavfi source), `size` "WxH".
std::string MakeH264Clip(const std::string& folder, const std::string& pattern, const std::string& size,
                         const std::string& name) {
    const std::string path = folder + name;
    EXPECT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", pattern + "=size=" + size + ":rate=25", "-t", "2", "-pix_fmt",
                           "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", path},
                          folder + "ffmpeg-" + name + ".log", 120));
    return path;
}

struct TPreviewCase {
    const char* Name;
    const char* MainPattern;     // the 1920x1080 main stream
    const char* PreviewPattern;  // the 640x360 sub-stream
    bool Motion;                 // what motion detection says
    bool SnapshotShowsBars;      // the snapshot is the sub-stream's picture
};
void PrintTo(const TPreviewCase& c, std::ostream* out) { *out << c.Name; }

class CopyPreviewTest : public TCameraTest, public ::testing::WithParamInterface<TPreviewCase> {};

// Motion and snapshots come from the sub-stream, whatever the main stream
// (which is copied) shows.
TEST_P(CopyPreviewTest, MotionAndSnapshotsFromTheSubStream) {
    const TPreviewCase& c = GetParam();
    const std::string main = MakeH264Clip(Folder, c.MainPattern, "1920x1080", "main.mp4");
    const std::string preview = MakeH264Clip(Folder, c.PreviewPattern, "640x360", "sub.mp4");
    StartBoard("[board]\nchannels=1\n[channel 0]\nsource=" + main + "\npreview_source=" + preview + "\n", 1);
    const TMChannelHandle h = OpenChannel(0);
    ASSERT_EQ(Sdk->MP4Sys_AdjustMotionDetectPrecision(h, 2, 2, 0), 0);
    ASSERT_EQ(Sdk->MP4Sys_SetupMotionDetection(h, Quarters, 4), 0);
    ASSERT_EQ(Sdk->MP4Sys_StartMotionDetection(h), 0);
    ASSERT_EQ(Sdk->MP4Sys_StartVideoCapture(h), 0);
    auto motionPackets = [](const std::vector<TReadPacket>& packets) {
        return std::count_if(packets.begin(), packets.end(), [](const auto& p) { return p.Kind == TM_PACKET_MOTION; });
    };
    ASSERT_TRUE(Collector->WaitFor(0, [&](const auto& packets) { return motionPackets(packets) >= 12; }, 60s));
    const bool bars = WaitForPicture(h, ShowsColourBars, c.SnapshotShowsBars ? 20s : 2s);
    ASSERT_EQ(Sdk->MP4Sys_StopVideoCapture(h), 0);
    EXPECT_EQ(bars, c.SnapshotShowsBars);

    const auto packets = Collector->Packets(0);
    int moving = 0, still = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        if (packets[i].Kind != TM_PACKET_MOTION) continue;
        int32_t r[4] = {-1, -1, -1, -1};
        ASSERT_EQ(Sdk->MP4Sys_MotionAnalyzer(h, packets[i].Bytes.data(), 12, r), 0);
        (r[0] + r[1] + r[2] + r[3] >= 0 ? moving : still) += 1;
    }
    // The first comparison may fall on the clip's start.
    if (c.Motion) {
        EXPECT_GE(moving, 10) << still << " still";
    } else {
        EXPECT_LE(moving, 1) << still << " still";
    }
    // The recording is the main stream's, as it came.
    const auto decoded = DecodeStrictly(WriteRecording(packets, "copy.mpg"));
    EXPECT_EQ(decoded.Width, 1920);
    EXPECT_EQ(decoded.Height, 1080);
    EXPECT_EQ(decoded.Errors, 0);
}

INSTANTIATE_TEST_SUITE_P(
    SubStreams, CopyPreviewTest,
    ::testing::Values(TPreviewCase{"MovingSubStreamStillMain", "smptebars", "testsrc2", true, false},
                      TPreviewCase{"StillSubStreamMovingMain", "testsrc2", "smptebars", false, true}),
    [](const auto& info) { return std::string(info.param.Name); });

// A copied camera recorded across a loss: the board copies the camera at
// `url` that `serve` starts, the camera is killed once 40 frames came and
// started again `away` after the pane said 无视频信号 and the board sent
// everything the camera gave before, and the capture stops 50 frames after
// its return. While it is away the board says it lives (packets that change)
// with no frame that is not the camera's.
class CopyLossTest : public TCameraTest {
protected:
    struct TLossRecording {
        std::vector<TReadPacket> Packets;
        size_t BeforeLoss = 0;  // frames read before the loss
    };
    void RecordAcrossALoss(const std::string& url, const std::function<std::unique_ptr<TServerProcess>()>& serve,
                           std::chrono::milliseconds away, TLossRecording& out);
    // Writes the packets as the recorder does (one continuous file) and
    // checks that the player's index shows the time the camera was away
    // (at least `away`) as a gap between two stretches, never as recorded
    // video: the first ends with the last frame before the loss, the second
    // with the file. Returns the file.
    std::string ExpectGapInRecording(const TLossRecording& recording, std::chrono::milliseconds away);
};

void CopyLossTest::RecordAcrossALoss(const std::string& url,
                                     const std::function<std::unique_ptr<TServerProcess>()>& serve,
                                     std::chrono::milliseconds away, TLossRecording& out) {
    Servers.push_back(serve());
    StartBoard("[board]\nchannels=1\n[channel 0]\nsource=" + url + "\ntimeout_seconds=1\n", 1);
    const TMChannelHandle h = OpenChannel(0);
    ASSERT_EQ(Sdk->MP4Sys_StartVideoCapture(h), 0);
    ASSERT_TRUE(Collector->WaitFor(0, [](const auto& packets) { return CountFrames(packets) >= 40; }, 60s));

    const size_t motion = CountMotionPackets(Collector->Packets(0));
    Servers.back()->Signal(SIGKILL);
    ASSERT_TRUE(WaitForPicture(h, ShowsNoSignal, 20s)) << "the lost camera was not noticed";
    // The pane may say so a tick before the board has sent the camera's last
    // pictures; its first word that it lives without the camera comes after
    // them.
    ASSERT_TRUE(Collector->WaitFor(0, [&](const auto& packets) { return CountMotionPackets(packets) > motion; }, 20s))
        << "the board said nothing while the camera was away";
    out.BeforeLoss = FramesRead();
    std::this_thread::sleep_for(away);
    const auto during = Collector->Packets(0);
    EXPECT_EQ(CountFrames(during), out.BeforeLoss);
    EXPECT_GE(CountMotionPackets(during), motion + 2);

    Servers.back()->Kill();
    Servers.push_back(serve());
    ASSERT_TRUE(Collector->WaitFor(
        0, [&](const auto& packets) { return CountFrames(packets) >= out.BeforeLoss + 50; }, 60s))
        << Servers.back()->Log();
    ASSERT_EQ(Sdk->MP4Sys_StopVideoCapture(h), 0);
    out.Packets = Collector->Packets(0);
}

std::string CopyLossTest::ExpectGapInRecording(const TLossRecording& recording, std::chrono::milliseconds away) {
    const std::string cc = "drive/DVRDAT/20240102/1/CC/";
    std::filesystem::create_directories(Folder + cc);
    const std::string path = WriteRecording(recording.Packets, cc + "0-1-20240102030405.MPG");
    player::TScanCache cache;
    const auto library = player::ScanLibrary({{'D', Folder + "drive"}}, cache);
    EXPECT_EQ(library.Spans.size(), 1u);
    const auto stretches = library.StretchesOf(1);
    EXPECT_EQ(stretches.size(), 2u) << "the gap is not shown";
    if (library.Spans.size() != 1 || stretches.size() != 2) return path;
    const int64_t gapMs = stretches[1]->StartMs - stretches[0]->EndMs;
    EXPECT_GE(gapMs, away.count()) << "the camera was away for longer";
    EXPECT_LE(gapMs, 30000);
    // 25 fps: the first stretch holds the frames before the loss.
    EXPECT_NEAR(double(stretches[0]->EndMs - stretches[0]->StartMs), (double(recording.BeforeLoss) - 1) * 40.0,
                80.0);
    EXPECT_EQ(stretches[1]->EndMs, library.Spans[0].EndMs);
    return path;
}

// A camera served over HTTP (the `ffmpeg` program sending a clip in a loop)
// is killed while it is copied, then comes back: every frame it sent before
// the loss is in the recording in its order, and the recording goes on in
// the same stream at the camera's first key frame after its return, times
// rising across the gap.
TEST_F(CopyLossTest, CopiedCameraLostAndBack) {
    const std::string mp4 = MakeH264Clip(Folder, "testsrc2", "1280x720", "cam.mp4");
    const std::string clip = Folder + "cam.ts";
    ASSERT_TRUE(RunFfmpeg({"-i", mp4, "-c", "copy", clip}, Folder + "ffmpeg-ts.log"));
    const auto original = ReadSourceAccessUnits(clip);
    ASSERT_FALSE(original.empty());
    const std::string url = CameraUrl(TCameraKind::Http, FreePort(false));
    TLossRecording recording;
    RecordAcrossALoss(url, [&] {
        return std::make_unique<TServerProcess>(
            std::vector<std::string>{"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re",
                                     "-stream_loop", "-1", "-i", clip, "-c", "copy", "-f", "mpegts", "-listen", "1",
                                     url},
            Folder + "server.log");
    }, 2500ms, recording);
    if (HasFatalFailure()) return;
    const auto& packets = recording.Packets;
    const size_t beforeLoss = recording.BeforeLoss;
    // One header: the same stream goes on.
    EXPECT_EQ(std::count_if(packets.begin(), packets.end(), [](const auto& p) { return p.Kind == TM_PACKET_HEADER; }), 1);
    std::vector<std::vector<uint8_t>> units;
    std::vector<int32_t> kinds;
    uint64_t lastDts = 0;
    for (const auto& p : packets) {
        if (!IsFrame(p)) continue;
        units.push_back(PesPayload(p, 0xE0));
        kinds.push_back(p.Kind);
        uint64_t pts = 0, dts = 0;
        ASSERT_TRUE(PesTimes(p, pts, dts));
        if (units.size() > 1) {
            EXPECT_GT(dts, lastDts) << "frame " << units.size() - 1;
        }
        lastDts = dts;
    }
    // Before the loss: the camera's frames one after the other, none missing.
    auto at = std::find(original.begin(), original.end(), units[0]);
    ASSERT_NE(at, original.end());
    size_t k = size_t(at - original.begin());
    size_t i = 0;
    for (; i < beforeLoss; ++i, k = (k + 1) % original.size())
        ASSERT_TRUE(units[i] == original[k]) << "frame " << i << " is not the camera's frame " << k;
    // After the return: from a key frame on, again the camera's frames in
    // order.
    ASSERT_LT(i, units.size());
    EXPECT_EQ(kinds[i], TM_PACKET_KEY_FRAME);
    at = std::find(original.begin(), original.end(), units[i]);
    ASSERT_NE(at, original.end()) << "the first frame after the return is not the camera's";
    k = size_t(at - original.begin());
    for (; i < units.size(); ++i, k = (k + 1) % original.size())
        ASSERT_TRUE(units[i] == original[k]) << "frame " << i << " is not the camera's frame " << k;

    const auto decoded = DecodeStrictly(ExpectGapInRecording(recording, 2500ms));
    EXPECT_EQ(decoded.Errors, 0);
    EXPECT_EQ(decoded.Frames, static_cast<int>(units.size()));
    EXPECT_EQ(decoded.Width, 1280);
}

// The same over RTSP (GStreamer's server killed and started again), whose
// first packets after a reconnect come without times: the time away is
// still a gap, and the times rise across it.
TEST_F(CopyLossTest, CopiedRtspCameraAwayIsAGap) {
    const int port = FreePort(false);
    TLossRecording recording;
    RecordAcrossALoss(CameraUrl(TCameraKind::Rtsp, port),
                      [&] { return StartCamera(TCameraKind::Rtsp, port, TPattern::Moving); }, 3s, recording);
    if (HasFatalFailure()) return;
    uint64_t lastDts = 0;
    size_t frames = 0;
    for (const auto& p : recording.Packets) {
        if (!IsFrame(p)) continue;
        uint64_t pts = 0, dts = 0;
        ASSERT_TRUE(PesTimes(p, pts, dts));
        if (frames++ > 0) {
            ASSERT_GT(dts, lastDts) << "frame " << frames - 1;
        }
        lastDts = dts;
    }
    EXPECT_EQ(DecodeStrictly(ExpectGapInRecording(recording, 3s)).Errors, 0);
}

// A copied RTSP camera killed and started again several times: the
// recording's times stay with the real ones, however many reconnects came
// before. Each stretch of pictures ends where the test killed the camera, as
// long after the first kill as the test's clock says; each starts no earlier
// than the camera listened again, and no later than a camera takes from
// there to its first picture. Every other time the camera comes back at
// 10 fps instead of 25 (as a camera that lowers its rate at night):
// libavformat's probing then holds a longer stretch of it before anything is
// handed over.
TEST_F(CopyLossTest, CopiedRtspCameraStaysWithRealTimeAcrossReconnects) {
    using Clock = std::chrono::steady_clock;
    constexpr int Outages = 5;
    constexpr int Rates[Outages + 1] = {25, 10, 25, 10, 25, 10};  // of the first camera and each return
    auto frameMs = [&](int camera) { return 1000.0 / Rates[camera]; };
    // How far a stretch's times may be from the test's clock. Which picture
    // was the last before a kill depends on where the kill fell between two
    // pictures: up to a frame step of either camera compared. The recording
    // may place a camera's pictures a frame step off (libavformat hands a
    // picture over when the next one begins, so a camera at a lower rate is
    // seen that much later). 20 ms more for the camera's own latency and the
    // index's whole milliseconds.
    auto slackMs = [&](int camera) { return std::max(frameMs(0), frameMs(camera)) + frameMs(camera) + 20; };
    // From listening to the first picture: the board's next try (four a
    // second early in a loss), the RTSP set-up (the server builds its
    // pipeline then, about 0.2 s here) and the first frame, with room for a
    // busy machine.
    constexpr double StartupMs = 1000;

    const int port = FreePort(false);
    auto startCamera = [&](int camera) {
        Servers.push_back(
            StartCamera(TCameraKind::Rtsp, port, TPattern::Moving, {"fps=" + std::to_string(Rates[camera])}));
        // Every camera on the port writes to the same log: this one is
        // ready at the log's (camera + 1)th "ready".
        const auto until = Clock::now() + 20s;
        while (Clock::now() < until) {
            const std::string log = Servers.back()->Log();
            int ready = 0;
            for (size_t at = log.find("ready\n"); at != std::string::npos; at = log.find("ready\n", at + 1)) ++ready;
            if (ready > camera) return Clock::now();
            std::this_thread::sleep_for(5ms);
        }
        ADD_FAILURE() << "camera " << camera << " did not start: " << Servers.back()->Log();
        return Clock::now();
    };
    // Three seconds of the camera's pictures from now.
    auto waitForPictures = [&](int camera) {
        const size_t frames = FramesRead() + size_t(3 * Rates[camera]);
        return Collector->WaitFor(0, [&](const auto& packets) { return CountFrames(packets) >= frames; }, 60s);
    };

    startCamera(0);
    StartBoard("[board]\nchannels=1\n[channel 0]\nsource=" + CameraUrl(TCameraKind::Rtsp, port) +
                   "\ntimeout_seconds=1\n",
               1);
    const TMChannelHandle h = OpenChannel(0);
    ASSERT_EQ(Sdk->MP4Sys_StartVideoCapture(h), 0);
    std::vector<Clock::time_point> killed, listening;
    for (int outage = 0; outage < Outages; ++outage) {
        ASSERT_TRUE(waitForPictures(outage)) << "camera " << outage << ": " << Servers.back()->Log();
        // Away until the board said four times that it lives without it
        // (once a second).
        const size_t beats = CountMotionPackets(Collector->Packets(0));
        killed.push_back(Clock::now());
        Servers.back()->Kill();
        ASSERT_TRUE(Collector->WaitFor(
            0, [&](const auto& packets) { return CountMotionPackets(packets) >= beats + 4; }, 20s))
            << "the board did not go on without the camera";
        listening.push_back(startCamera(outage + 1));
    }
    ASSERT_TRUE(waitForPictures(Outages)) << Servers.back()->Log();
    ASSERT_EQ(Sdk->MP4Sys_StopVideoCapture(h), 0);

    // The pack clock never runs back: what the board says while the camera
    // is away never claims a moment whose pictures come after it.
    const auto packets = Collector->Packets(0);
    uint64_t latestScr = 0;
    size_t back = 0;
    std::string firstBack;
    for (size_t i = 0; i < packets.size(); ++i) {
        player::TPackInfo pack;
        ASSERT_EQ(player::ParsePack(packets[i].Bytes.data(), packets[i].Bytes.size(), true, pack),
                  player::TPackResult::Whole)
            << "packet " << i;
        if (pack.Scr < latestScr && back++ == 0)
            firstBack = "packet " + std::to_string(i) + " (kind " + std::to_string(packets[i].Kind) + ") " +
                        std::to_string((latestScr - pack.Scr) / 90) + " ms back";
        latestScr = std::max(latestScr, pack.Scr);
    }
    EXPECT_EQ(back, 0u) << "packs whose clock runs back, the first: " << firstBack;

    const std::string cc = "drive/DVRDAT/20240102/1/CC/";
    std::filesystem::create_directories(Folder + cc);
    WriteRecording(packets, cc + "0-1-20240102030405.MPG");
    player::TScanCache cache;
    const auto library = player::ScanLibrary({{'D', Folder + "drive"}}, cache);
    const auto stretches = library.StretchesOf(1);
    ASSERT_EQ(stretches.size(), size_t(Outages + 1)) << "each time away is a gap";
    // Both measured from the end of the first stretch, and the first kill.
    auto onLineMs = [&](int64_t ms) { return double(ms - stretches[0]->EndMs); };
    auto realMs = [&](Clock::time_point at) {
        return std::chrono::duration<double, std::milli>(at - killed[0]).count();
    };
    for (int k = 1; k <= Outages; ++k) {
        const double startMs = onLineMs(stretches[k]->StartMs);
        const double backMs = realMs(listening[k - 1]);
        EXPECT_GE(startMs, backMs - slackMs(k)) << "stretch " << k << " starts before its camera was back";
        EXPECT_LE(startMs, backMs + StartupMs + slackMs(k)) << "stretch " << k << " starts after its camera was back";
        if (k < Outages) {
            EXPECT_NEAR(onLineMs(stretches[k]->EndMs), realMs(killed[k]), slackMs(k))
                << "stretch " << k << " ends away from its camera's kill";
        }
    }
}

}  // namespace
}  // namespace talvane::boardtest
