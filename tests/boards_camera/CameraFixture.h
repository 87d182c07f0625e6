// The camera tests' fixture: a board whose channel 0 takes a real source,
// and the test cameras themselves — a clip file made by the `ffmpeg`
// program, live streams served by it over HTTP and UDP, and GStreamer's RTSP
// server — each a real server started and stopped by the test.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "CameraPictures.h"
#include "TServerProcess.h"
#include "tests/boards/BoardFixture.h"

namespace talvane::boardtest {

enum class TCameraKind { File, Http, Udp, Rtsp };

// What the test camera shows: still colour bars, or a moving pattern.
enum class TPattern { Bars, Moving };

class TCameraTest : public TBoardTest {
protected:
    void TearDown() override;

    // Makes a 640x480 H.264 clip at 30 fps of `seconds`, with a 1 kHz tone
    // (AAC, 48 kHz stereo) when `sound`; its path.
    std::string MakeClip(TPattern pattern, double seconds, const std::string& name, bool sound = false);
    // Starts a live camera of `kind` (not File) on `port`; the server.
    // `rtspOptions`: further options of an RTSP camera (rtsp_server.py).
    std::unique_ptr<TServerProcess> StartCamera(TCameraKind kind, int port, TPattern pattern,
                                                const std::vector<std::string>& rtspOptions = {});
    // The URL a camera of `kind` on `port` is read from; `credentials` go
    // before the host ("user:password").
    static std::string CameraUrl(TCameraKind kind, int port, const std::string& credentials = "");

    // MP4Sys_GetOriginalImage of the open channel (CIF 4:2:2).
    std::vector<uint8_t> Grab(TMChannelHandle h);
    // Polls the raw picture until `test` holds or `timeout` passes.
    bool WaitForPicture(TMChannelHandle h, bool (*test)(const TYuvView&), std::chrono::milliseconds timeout);
    // Frames (not header, audio or motion) read so far on channel 0.
    size_t FramesRead() const;
    // The OSD lines the program sets, switched on.
    void ShowOsd(TMChannelHandle h);

    std::vector<std::unique_ptr<TServerProcess>> Servers;
};

// The frames (not header, audio or motion packets) among `packets`.
size_t CountFrames(const std::vector<TReadPacket>& packets);

// The board's packets of one channel: presentation times of the frames
// strictly increasing, one frame time (90 kHz / 25) apart.
void ExpectSteadyFrameTimes(const std::vector<TReadPacket>& packets);

// The library's counters for DSP `index` equal what the collector read.
void ExpectCountersMatch(int index, const std::vector<TReadPacket>& packets);

}  // namespace talvane::boardtest
