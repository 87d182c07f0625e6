// Channels that record a real source: a clip file, HTTP and UDP streams from
// the `ffmpeg` program and a live RTSP camera from GStreamer's RTSP server,
// each through the whole board (picture, OSD, encoder, program stream).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <thread>

#include "CameraFixture.h"
#include "CameraSound.h"
#include "TStderrCapture.h"

namespace talvane::boardtest {
namespace {

using namespace std::chrono_literals;

// Generous: a loaded 2-core machine, and live encoders that start slowly.
constexpr auto PictureTimeout = 40s;

struct TSourceCase {
    const char* Name;
    TCameraKind Kind;
};
void PrintTo(const TSourceCase& c, std::ostream* out) { *out << c.Name; }

class CameraSourceTest : public TCameraTest, public ::testing::WithParamInterface<TSourceCase> {
protected:
    // The source= value for the case, with its server started.
    std::string StartSource(TCameraKind kind, TPattern pattern) {
        if (kind == TCameraKind::File) return MakeClip(pattern, 2, "clip.mp4");
        const int port = FreePort(kind == TCameraKind::Udp);
        Servers.push_back(StartCamera(kind, port, pattern));
        return CameraUrl(kind, port);
    }
};

// The camera's picture (its colour bars) reaches the recording at the
// channel's own size and rate, whatever the camera's (640x480, 25 or 30
// fps), and a snapshot and an I-frame capture work on it.
TEST_P(CameraSourceTest, RecordsTheCameraPicture) {
    const TSourceCase& c = GetParam();
    const std::string source = StartSource(c.Kind, TPattern::Bars);
    StartBoard("[board]\nrecord=encode\nchannels=2\n[channel 0]\nsource=" + source + "\ntimeout_seconds=5\n", 2);
    const TMChannelHandle h = OpenChannel(0);
    ShowOsd(h);
    ASSERT_EQ(Sdk->MP4Sys_StartVideoCapture(h), 0);
    ASSERT_TRUE(WaitForPicture(h, ShowsColourBars, PictureTimeout))
        << "no camera picture; server log:\n" << (Servers.empty() ? "" : Servers.back()->Log());

    // Two more seconds of camera, with an I-frame asked for on the way.
    const size_t before = FramesRead();
    ASSERT_TRUE(Collector->WaitFor(0, [&](const auto& packets) { return CountFrames(packets) >= before + 25; }, 20s));
    ASSERT_EQ(Sdk->MP4Sys_CaptureIFrame(h), 0);
    ASSERT_TRUE(Collector->WaitFor(
        0, [&](const auto& packets) { return packets.back().Kind == TM_PACKET_IFRAME || CountFrames(packets) >= before + 50; },
        20s));
    ASSERT_TRUE(Collector->WaitFor(0, [&](const auto& packets) { return CountFrames(packets) >= before + 50; }, 20s));
    ASSERT_EQ(Sdk->MP4Sys_StopVideoCapture(h), 0);

    const auto packets = Collector->Packets(0);
    bool iframe = false;
    for (const auto& p : packets) iframe |= p.Kind == TM_PACKET_IFRAME;
    EXPECT_TRUE(iframe) << "the I-frame capture gave no I-frame packet";
    ExpectSteadyFrameTimes(packets);

    const std::string file = WriteRecording(packets, "camera.mpg");
    const TDecodeReport report = DecodeRecording(file);
    EXPECT_EQ(report.Width, 352);
    EXPECT_EQ(report.Height, 288);
    EXPECT_EQ(report.DecodeErrors, 0);
    EXPECT_EQ(report.Frames, static_cast<int>(FramesRead()));
    int trailingBars = 0, frames = 0;
    ASSERT_TRUE(VisitPictures(file, [&](const TYuvView& picture) {
        ++frames;
        trailingBars = ShowsColourBars(picture) ? trailingBars + 1 : 0;
    }));
    // Once there, the camera's picture stays, also where a clip starts
    // again. (Frames read after the picture appeared may still include a
    // few encoded before it, on a slow machine.)
    EXPECT_GE(trailingBars, 40) << "of " << frames << " frames";
}

INSTANTIATE_TEST_SUITE_P(Sources, CameraSourceTest,
                         ::testing::Values(TSourceCase{"ClipFile", TCameraKind::File},
                                           TSourceCase{"HttpStream", TCameraKind::Http},
                                           TSourceCase{"UdpStream", TCameraKind::Udp},
                                           TSourceCase{"RtspCamera", TCameraKind::Rtsp}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A camera that goes away, or hangs without closing its connection: the
// channel goes on at its rate with the no-signal picture (OSD drawn over it)
// and comes back to the camera when it does, with no gap in stream time and
// no packet lost.
struct TLossCase {
    const char* Name;
    TCameraKind Kind;
    int LossSignal;  // what the server gets: SIGKILL (gone) or SIGSTOP (hung)
};
void PrintTo(const TLossCase& c, std::ostream* out) { *out << c.Name; }

class CameraLossTest : public TCameraTest, public ::testing::WithParamInterface<TLossCase> {};

TEST_P(CameraLossTest, NoSignalWhileLostThenThePictureAgain) {
    const TLossCase& c = GetParam();
    const int port = FreePort(c.Kind == TCameraKind::Udp);
    Servers.push_back(StartCamera(c.Kind, port, TPattern::Bars));
    StartBoard("[board]\nrecord=encode\nchannels=1\n[channel 0]\nsource=" + CameraUrl(c.Kind, port) + "\ntimeout_seconds=1\n", 1);
    const TMChannelHandle h = OpenChannel(0);
    ShowOsd(h);
    ASSERT_EQ(Sdk->MP4Sys_StartVideoCapture(h), 0);
    ASSERT_TRUE(WaitForPicture(h, ShowsColourBars, PictureTimeout)) << Servers.back()->Log();
    EXPECT_EQ(Sdk->MP4Sys_GetVideoSignal(h), 1);
    const size_t seen = FramesRead();
    ASSERT_TRUE(Collector->WaitFor(0, [&](const auto& packets) { return CountFrames(packets) >= seen + 25; }, 20s));

    Servers.back()->Signal(c.LossSignal);
    ASSERT_TRUE(WaitForPicture(h, ShowsNoSignal, 20s)) << "the lost camera was not noticed";
    EXPECT_EQ(Sdk->MP4Sys_GetVideoSignal(h), 0) << "a lost or hung camera is no signal";
    // Frames go on while the camera is away.
    const size_t lost = FramesRead();
    ASSERT_TRUE(Collector->WaitFor(0, [&](const auto& packets) { return CountFrames(packets) >= lost + 25; }, 20s));

    // A frozen server is killed now, then a new one comes up on the port.
    Servers.back()->Kill();
    Servers.push_back(StartCamera(c.Kind, port, TPattern::Bars));
    ASSERT_TRUE(WaitForPicture(h, ShowsColourBars, 60s)) << "the camera did not come back";
    EXPECT_EQ(Sdk->MP4Sys_GetVideoSignal(h), 1);
    const size_t back = FramesRead();
    ASSERT_TRUE(Collector->WaitFor(0, [&](const auto& packets) { return CountFrames(packets) >= back + 25; }, 20s));
    ASSERT_EQ(Sdk->MP4Sys_StopVideoCapture(h), 0);

    const auto packets = Collector->Packets(0);
    ExpectSteadyFrameTimes(packets);
    ExpectCountersMatch(0, packets);
    const std::string file = WriteRecording(packets, "lost.mpg");
    EXPECT_EQ(DecodeRecording(file).DecodeErrors, 0);
    int bars = 0, noSignal = 0, noSignalWithOsd = 0, lastBars = -1, lastNoSignal = -1, frame = 0;
    ASSERT_TRUE(VisitPictures(file, [&](const TYuvView& picture) {
        if (ShowsColourBars(picture)) {
            ++bars;
            lastBars = frame;
        }
        if (ShowsNoSignal(picture)) {
            ++noSignal;
            noSignalWithOsd += ShowsOsdLowerLeft(picture);
            lastNoSignal = frame;
        }
        ++frame;
    }));
    EXPECT_GE(noSignal, 25);
    EXPECT_EQ(noSignalWithOsd, noSignal) << "the OSD is drawn over the no-signal picture";
    EXPECT_GE(bars, 35) << "a second of camera before the loss and one after";
    EXPECT_GT(lastBars, lastNoSignal) << "the recording ends with the camera back; server:\n" << Servers.back()->Log();
}

INSTANTIATE_TEST_SUITE_P(Losses, CameraLossTest,
                         ::testing::Values(TLossCase{"UdpServerGone", TCameraKind::Udp, SIGKILL},
                                           TLossCase{"RtspServerGone", TCameraKind::Rtsp, SIGKILL},
                                           TLossCase{"RtspServerHung", TCameraKind::Rtsp, SIGSTOP}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A camera that goes away again and again comes back soon after each
// return: early in a loss the board tries it four times a second, so a back-off
// grown while the camera was away (a try after 1, 3, 7, 15, 31 s) never
// makes the return wait. Each time the server is away longer than the old
// back-off's fourth try, so a deadline of a few seconds after the restart
// fails on that back-off (its next try is 15 s later).
TEST_F(TCameraTest, RepeatedLossesComeBackQuickly) {
    const int port = FreePort(false);
    Servers.push_back(StartCamera(TCameraKind::Rtsp, port, TPattern::Bars));
    StartBoard("[board]\nrecord=encode\nchannels=1\n[channel 0]\nsource=" + CameraUrl(TCameraKind::Rtsp, port) +
                   "\ntimeout_seconds=1\n",
               1);
    const TMChannelHandle h = OpenChannel(0);
    ASSERT_EQ(Sdk->MP4Sys_StartVideoCapture(h), 0);
    ASSERT_TRUE(WaitForPicture(h, ShowsColourBars, PictureTimeout)) << Servers.back()->Log();

    constexpr auto AwayTime = 17s;
    constexpr auto ReturnDeadline = 10s;  // the server's start and the camera's first key frame
    for (int loss = 1; loss <= 2; ++loss) {
        SCOPED_TRACE("loss " + std::to_string(loss));
        const auto lostAt = std::chrono::steady_clock::now();
        Servers.back()->Kill();
        ASSERT_TRUE(WaitForPicture(h, ShowsNoSignal, 10s)) << "the lost camera was not noticed";
        std::this_thread::sleep_until(lostAt + AwayTime);
        Servers.push_back(StartCamera(TCameraKind::Rtsp, port, TPattern::Bars));
        ASSERT_TRUE(WaitForPicture(h, ShowsColourBars, ReturnDeadline))
            << "the camera did not come back soon after its return; server:\n" << Servers.back()->Log();
        EXPECT_EQ(Sdk->MP4Sys_GetVideoSignal(h), 1);
    }
    ASSERT_EQ(Sdk->MP4Sys_StopVideoCapture(h), 0);
    ExpectCountersMatch(0, Collector->Packets(0));
}

// A camera named as people type it: an upper-case scheme (libavformat knows
// only "http") and a host name, which the board looks up itself and hands
// to libavformat as an address, with the name still sent as the web host.
TEST_F(TCameraTest, UpperCaseSchemeAndHostName) {
    const int port = FreePort(false);
    Servers.push_back(StartCamera(TCameraKind::Http, port, TPattern::Bars));
    StartBoard("[board]\nrecord=encode\nchannels=1\n[channel 0]\nsource=HTTP://localhost:" + std::to_string(port) + "/cam.ts\n", 1);
    const TMChannelHandle h = OpenChannel(0);
    EXPECT_TRUE(WaitForPicture(h, ShowsColourBars, PictureTimeout)) << Servers.back()->Log();
}

// A file played once: its end is "no signal", and MP4Sys_ResetDSP opens it
// again at once. Named relative to the INI's folder, which holds it.
TEST_F(TCameraTest, FileEndIsNoSignalUntilReset) {
    (void)MakeClip(TPattern::Bars, 1, "once.mp4");
    StartBoard("[board]\nrecord=encode\nchannels=1\n[channel 0]\nsource=once.mp4\nloop=0\n", 1);
    const TMChannelHandle h = OpenChannel(0);
    ASSERT_TRUE(WaitForPicture(h, ShowsColourBars, PictureTimeout));
    ASSERT_TRUE(WaitForPicture(h, ShowsNoSignal, 20s));
    // Well past the longest back-off: nothing opens it again by itself.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(ShowsNoSignal(Yuv422View(Grab(h), 352, 288)));
    EXPECT_EQ(Sdk->MP4Sys_GetVideoSignal(h), 0);
    ASSERT_EQ(Sdk->MP4Sys_ResetDSP(0), 0);
    EXPECT_TRUE(WaitForPicture(h, ShowsColourBars, 10s));
}

// Sound on a camera channel whose stream type asks for it: the camera's own
// (a 1 kHz tone, peak 1/8 of full scale), or silence when it has none.
struct TSoundCase {
    const char* Name;
    bool CameraHasSound;
};
void PrintTo(const TSoundCase& c, std::ostream* out) { *out << c.Name; }

class CameraSoundTest : public TCameraTest, public ::testing::WithParamInterface<TSoundCase> {};

TEST_P(CameraSoundTest, TheCamerasSoundOrSilence) {
    const TSoundCase& c = GetParam();
    const std::string clip = MakeClip(TPattern::Bars, 3, "sound.mp4", c.CameraHasSound);
    StartBoard("[board]\nrecord=encode\nchannels=1\n[channel 0]\nsource=" + clip + "\n", 1);
    const TMChannelHandle h = OpenChannel(0);
    ASSERT_EQ(Sdk->MP4Sys_SetStreamType(h, 2), 0);
    ASSERT_TRUE(WaitForPicture(h, ShowsColourBars, PictureTimeout));
    ASSERT_EQ(Sdk->MP4Sys_StartVideoCapture(h), 0);
    int loudest = 0;
    ASSERT_TRUE(Collector->WaitFor(
        0,
        [&](const auto& packets) {
            int32_t level = 0;
            if (Sdk->MP4Sys_GetAudioLevel(h, &level) == 0) loudest = std::max(loudest, int(level));
            return CountFrames(packets) >= 75;
        },
        30s));
    ASSERT_EQ(Sdk->MP4Sys_StopVideoCapture(h), 0);
    if (c.CameraHasSound) {
        EXPECT_GT(loudest, 2000);
        EXPECT_LT(loudest, 8000);
    } else {
        EXPECT_EQ(loudest, 0);
    }
    const TDecodeReport report = DecodeRecording(WriteRecording(Collector->Packets(0), "sound.mpg"));
    EXPECT_EQ(report.AudioStreams, 1);
    EXPECT_GT(report.AudioFrames, 0);
    EXPECT_EQ(report.DecodeErrors, 0);
}

INSTANTIATE_TEST_SUITE_P(Cameras, CameraSoundTest,
                         ::testing::Values(TSoundCase{"WithSound", true}, TSoundCase{"WithoutSound", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A camera whose sound format changes in the middle of the stream (48 kHz
// stereo, then 16 kHz mono, as two segments of a file): its 1 kHz tone stays
// a 1 kHz tone in the recording, through both segments and the loop.
TEST_F(TCameraTest, SoundFormatChangeMidStream) {
    const std::string clip = Folder + "changing.ts";
    {
        std::ofstream joined(clip, std::ios::binary);
        const struct {
            const char* Name;
            const char* Rate;
            const char* Channels;
            const char* Seconds;
        } segments[] = {{"a.ts", "48000", "2", "2"}, {"b.ts", "16000", "1", "3"}};
        for (const auto& segment : segments) {
            const std::string path = Folder + segment.Name;
            ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "smptebars=size=640x480:rate=30", "-f", "lavfi", "-i",
                                   std::string("sine=frequency=1000:sample_rate=") + segment.Rate, "-ac",
                                   segment.Channels, "-c:a", "mp2", "-t", segment.Seconds, "-c:v", "libx264", "-preset",
                                   "ultrafast", "-g", "30", "-pix_fmt", "yuv420p", "-f", "mpegts", path},
                                  Folder + "ffmpeg-segment.log"));
            joined << std::ifstream(path, std::ios::binary).rdbuf();
        }
    }
    StartBoard("[board]\nrecord=encode\nchannels=1\n[channel 0]\nsource=" + clip + "\n", 1);
    const TMChannelHandle h = OpenChannel(0);
    ASSERT_EQ(Sdk->MP4Sys_SetStreamType(h, 2), 0);
    ASSERT_TRUE(WaitForPicture(h, ShowsColourBars, PictureTimeout));
    ASSERT_EQ(Sdk->MP4Sys_StartVideoCapture(h), 0);
    // Both segments at least once.
    ASSERT_TRUE(Collector->WaitFor(0, [&](const auto& packets) { return CountFrames(packets) >= 150; }, 40s));
    ASSERT_EQ(Sdk->MP4Sys_StopVideoCapture(h), 0);

    std::vector<float> sound;
    int rate = 0;
    ASSERT_TRUE(ReadSound(WriteRecording(Collector->Packets(0), "changing.mpg"), sound, rate));
    const auto frequencies = ToneFrequencies(sound, rate, 0.25);
    int tone = 0;
    std::ostringstream heard;
    for (const double hz : frequencies) {
        tone += hz > 900 && hz < 1300;
        heard << hz << " ";
    }
    // A window on a switch of segment may hold a click; the 16 kHz segment
    // taken for 48 kHz would be a 3 kHz tone for 3 s of every 5.
    EXPECT_GE(frequencies.size(), 16u) << heard.str();
    EXPECT_GE(tone * 10, static_cast<int>(frequencies.size()) * 8) << "Hz per quarter second: " << heard.str();
}

// Motion detection on a camera: a moving test pattern raises motion, still
// colour bars never do.
struct TMotionCase {
    const char* Name;
    TPattern Pattern;
    bool Motion;
};
void PrintTo(const TMotionCase& c, std::ostream* out) { *out << c.Name; }

class CameraMotionTest : public TCameraTest, public ::testing::WithParamInterface<TMotionCase> {};

TEST_P(CameraMotionTest, VerdictFollowsThePicture) {
    const TMotionCase& c = GetParam();
    const std::string clip = MakeClip(c.Pattern, 4, "motion.mp4");
    StartBoard("[board]\nrecord=encode\nchannels=1\n[channel 0]\nsource=" + clip + "\n", 1);
    const TMChannelHandle h = OpenChannel(0);
    // Detection starts once the camera's picture is there: the change from
    // no signal to a picture is motion of its own.
    ASSERT_TRUE(WaitForPicture(h, [](const TYuvView& p) { return !ShowsNoSignal(p); }, PictureTimeout));
    const TMRect quarters[4] = {{0, 0, 176, 144}, {176, 0, 351, 144}, {0, 144, 176, 287}, {176, 144, 351, 287}};
    ASSERT_EQ(Sdk->MP4Sys_AdjustMotionDetectPrecision(h, 2, 2, 0), 0);
    ASSERT_EQ(Sdk->MP4Sys_SetupMotionDetection(h, quarters, 4), 0);
    ASSERT_EQ(Sdk->MP4Sys_StartMotionDetection(h), 0);
    ASSERT_EQ(Sdk->MP4Sys_StartVideoCapture(h), 0);
    ASSERT_TRUE(Collector->WaitFor(0, [&](const auto& packets) { return CountFrames(packets) >= 50; }, 20s));
    ASSERT_EQ(Sdk->MP4Sys_StopVideoCapture(h), 0);

    int packets = 0, moving = 0;
    for (const auto& p : Collector->Packets(0)) {
        if (p.Kind != TM_PACKET_MOTION) continue;
        int32_t results[4] = {-1, -1, -1, -1};
        ASSERT_EQ(Sdk->MP4Sys_MotionAnalyzer(0, p.Bytes.data(), 12, results), 0);
        ++packets;
        moving += results[0] + results[1] + results[2] + results[3] >= 0;
    }
    ASSERT_GE(packets, 5);
    if (c.Motion)
        EXPECT_GE(moving * 10, packets * 8) << moving << " of " << packets << " packets with motion";
    else
        EXPECT_EQ(moving, 0) << "of " << packets << " packets";
}

INSTANTIATE_TEST_SUITE_P(Patterns, CameraMotionTest,
                         ::testing::Values(TMotionCase{"MovingPattern", TPattern::Moving, true},
                                           TMotionCase{"StillBars", TPattern::Bars, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Everything the library writes (its own lines and libavformat's) while it
// reads cameras whose URLs carry a password: the password never shows, the
// hidden form does.
TEST_F(TCameraTest, PasswordNeverInOutput) {
    const std::string password = "Pw9sEcret";
    const int rtspPort = FreePort(false);
    const int closedPort = FreePort(false);  // nobody listens there
    Servers.push_back(StartCamera(TCameraKind::Rtsp, rtspPort, TPattern::Bars));
    TStderrCapture capture(Folder + "stderr.txt");
    StartBoard("[board]\nrecord=encode\nchannels=3\ntimeout_seconds=1\n"
               "[channel 0]\nsource=" + CameraUrl(TCameraKind::Rtsp, rtspPort, "admin:" + password) +
                   "\n[channel 1]\nsource=" + CameraUrl(TCameraKind::Http, closedPort, "admin:" + password) +
                   "\n[channel 2]\nsource=ftp://admin:" + password + "@127.0.0.1/cam\n",
               3);
    const TMChannelHandle h = OpenChannel(0);
    (void)OpenChannel(1);
    ASSERT_TRUE(WaitForPicture(h, ShowsColourBars, PictureTimeout));
    // Channel 1 fails and retries at least twice meanwhile.
    std::this_thread::sleep_for(3500ms);
    ASSERT_EQ(Sdk->MP4Sys_DeInitDSPs(), 0);
    Initialised = false;
    const std::string text = capture.Text();
    EXPECT_EQ(text.find(password), std::string::npos) << text;
    EXPECT_NE(text.find("rtsp://…@127.0.0.1:" + std::to_string(rtspPort) + "/cam"), std::string::npos) << text;
    EXPECT_NE(text.find("http://…@127.0.0.1:" + std::to_string(closedPort)), std::string::npos) << text;
    EXPECT_NE(text.find("ftp://…@127.0.0.1/cam"), std::string::npos) << "the refused source= is reported\n" << text;
}

}  // namespace
}  // namespace talvane::boardtest
