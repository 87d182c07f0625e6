/*
 * Builds the camera tests' sources and probes on top of the board fixture. Clips and live cameras
 * are ffmpeg or Python processes run through TServerProcess, and the board's channel is checked
 * through SDK calls and the collector's packets. Live cameras a test keeps go in Servers, which
 * TearDown empties only after the board has shut down. The free functions check a channel's
 * packets for their frame count, for steady frame times and for agreement with the board library's
 * own counters.
 */
#include "CameraFixture.h"

#include <dlfcn.h>

#include <thread>

#include "boards/BoardTesting.h"

namespace talvane::boardtest {

using namespace std::chrono_literals;

namespace {

// The lavfi source spec for a pattern at 640x480: Bars at rate 25 gives
// "smptebars=size=640x480:rate=25", and Moving gives the same with testsrc.
std::string LavfiInput(TPattern pattern, int rate) {
    const std::string size = "size=640x480:rate=" + std::to_string(rate);
    return pattern == TPattern::Bars ? "smptebars=" + size : "testsrc=" + size;
}

}  // namespace

void TCameraTest::TearDown() {
    // The board first: its cameras let go of the servers, then these end.
    TBoardTest::TearDown();
    Servers.clear();
}

std::string TCameraTest::MakeClip(TPattern pattern, double seconds, const std::string& name, bool sound) {
    const std::string path = Folder + name;
    // The tone is a second lavfi input. The "-t" below comes after both inputs, so it cuts the
    // whole output, video and sound, to `seconds`.
    std::vector<std::string> arguments{"-f", "lavfi", "-i", LavfiInput(pattern, 30)};
    if (sound)
        arguments.insert(arguments.end(),
                         {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-ac", "2", "-c:a", "aac"});
    arguments.insert(arguments.end(), {"-t", std::to_string(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-g",
                                       "30", "-pix_fmt", "yuv420p", path});
    // EXPECT, not ASSERT: a failure is recorded, yet the path is still returned and the caller
    // goes on with it.
    const bool made = RunFfmpeg(arguments, Folder + "ffmpeg-clip.log");
    EXPECT_TRUE(made) << "ffmpeg could not make " << path;
    return path;
}

std::unique_ptr<TServerProcess> TCameraTest::StartCamera(TCameraKind kind, int port, TPattern pattern,
                                                        const std::vector<std::string>& rtspOptions) {
    const std::string log = Folder + "server-" + std::to_string(port) + ".log";
    std::vector<std::string> arguments;
    if (kind == TCameraKind::Rtsp) {
        arguments = {"/usr/bin/python3", TALVANE_RTSP_SERVER, std::to_string(port),
                     pattern == TPattern::Bars ? "smpte" : "ball", "300"};
        arguments.insert(arguments.end(), rtspOptions.begin(), rtspOptions.end());
    } else {
        // -re makes ffmpeg send at the source's own 25 fps rather than as fast as it can, so the
        // board sees live timing; -g 25 puts a key frame every second.
        arguments = {"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi",
                     "-i", LavfiInput(pattern, 25), "-c:v", "libx264", "-preset", "ultrafast", "-tune",
                     "zerolatency", "-g", "25", "-pix_fmt", "yuv420p", "-f", "mpegts"};
        // With -listen 1, ffmpeg itself serves the stream at the HTTP URL; for UDP it sends
        // datagrams to the URL instead.
        if (kind == TCameraKind::Http) {
            arguments.insert(arguments.end(), {"-listen", "1", CameraUrl(kind, port)});
        } else {
            arguments.push_back(CameraUrl(kind, port) + "?pkt_size=1316");
        }
    }
    auto server = std::make_unique<TServerProcess>(arguments, log);
    // The check is non-fatal: the server is returned even when its process did not start, and the
    // caller owns it.
    EXPECT_TRUE(server->Started());
    return server;
}

std::string TCameraTest::CameraUrl(TCameraKind kind, int port, const std::string& credentials) {
    const std::string user = credentials.empty() ? "" : credentials + "@";
    const std::string host = user + "127.0.0.1:" + std::to_string(port);
    switch (kind) {
    case TCameraKind::Http: return "http://" + host + "/cam.ts";
    case TCameraKind::Udp: return "udp://" + host;
    case TCameraKind::Rtsp: return "rtsp://" + host + "/cam";
    case TCameraKind::File: break;
    }
    return {};
}

std::vector<uint8_t> TCameraTest::Grab(TMChannelHandle h) {
    // CIF 4:2:2 is 2 bytes a pixel, a full Y plane plus half-width U and V planes: 352*288*2 =
    // 202752.
    std::vector<uint8_t> image(352 * 288 * 2);
    int32_t size = static_cast<int32_t>(image.size());
    EXPECT_EQ(Sdk->MP4Sys_GetOriginalImage(h, image.data(), &size), 0);
    return image;
}

bool TCameraTest::WaitForPicture(TMChannelHandle h, bool (*test)(const TYuvView&),
                                 std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    // A zero or negative timeout never grabs and returns false. Otherwise it grabs about every 100
    // ms, and each failed grab also records a test failure.
    while (std::chrono::steady_clock::now() < until) {
        const auto image = Grab(h);
        if (test(Yuv422View(image, 352, 288))) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

size_t CountFrames(const std::vector<TReadPacket>& packets) {
    size_t frames = 0;
    for (const auto& p : packets)
        frames += p.Kind == TM_PACKET_KEY_FRAME || p.Kind == TM_PACKET_P_FRAME || p.Kind == TM_PACKET_IFRAME;
    return frames;
}

size_t TCameraTest::FramesRead() const { return CountFrames(Collector->Packets(0)); }

void TCameraTest::ShowOsd(TMChannelHandle h) {
    const auto line1 = ChannelNumberLine(0);
    const auto line2 = DateTimeLine();
    // ASSERT returns only from this function, so a failed mode call skips switching the OSD on
    // while the test runs on.
    ASSERT_EQ(Sdk->MP4Sys_SetOsdDisplayMode(h, 255, 0, 0, line1.data(), line2.data()), 0);
    ASSERT_EQ(Sdk->MP4Sys_SetOsd(h, 1), 0);
}

void ExpectSteadyFrameTimes(const std::vector<TReadPacket>& packets) {
    uint64_t previous = 0;
    bool first = true;
    size_t frames = 0;
    for (const auto& p : packets) {
        if (p.Kind != TM_PACKET_KEY_FRAME && p.Kind != TM_PACKET_P_FRAME && p.Kind != TM_PACKET_IFRAME) continue;
        uint64_t pts = 0;
        ASSERT_TRUE(PacketPts(p, pts)) << "frame " << frames;
        if (!first) {
            // The subtraction is unsigned, so a time that goes back wraps to a huge value and
            // fails too. With 90000 / 25 = 3600, the times 0, 3600, 7200 pass.
            ASSERT_EQ(pts - previous, 90000u / 25) << "frame " << frames << " after " << previous;
        }
        first = false;
        previous = pts;
        ++frames;
    }
    EXPECT_GT(frames, 0u);
}

void ExpectCountersMatch(int index, const std::vector<TReadPacket>& packets) {
    uint64_t bytes = 0;
    for (const auto& p : packets) bytes += p.Bytes.size();
    // RTLD_NOLOAD only finds a library the board has already loaded, so this reads the running
    // instance's counters instead of loading a fresh copy.
    void* library = dlopen(TALVANE_BOARD_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    const auto counters = reinterpret_cast<SimBoard_GetCounters_Fn>(dlsym(library, "SimBoard_GetCounters"));
    ASSERT_NE(counters, nullptr);
    uint64_t countedPackets = 0, countedBytes = 0;
    ASSERT_EQ(counters(index, &countedPackets, &countedBytes), 0);
    dlclose(library);
    EXPECT_EQ(countedPackets, packets.size());
    EXPECT_EQ(countedBytes, bytes);
}

}  // namespace talvane::boardtest
