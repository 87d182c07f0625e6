// The settings of the simulated boards: a small INI file read at
// MP4Sys_InitDSPs.
//
// Where: the file named by the environment variable TALVANE_SIM_CONFIG, else
// "tmSDK.ini" in the folder of libtmSDK.so itself. A missing file gives the
// defaults (4 healthy channels).
//
// Layout: section [board] holds the board keys and may hold any channel key,
// which then applies to every channel; a section [channel N] (N the 0-based
// channel index, as MP4Sys_ChannelOpen takes it) overrides channel keys for
// that channel. Names are case-insensitive; ';' and '#' start comment lines.
//
//   [board]
//   channels=4            number of DSPs reported (0..64; more than 16 is
//                         allowed so the program's clamping can be tested)
//   init_fails=0          1: MP4Sys_InitDSPs fails and no DSP is reported
//   counters_file=        a path: MP4Sys_DeInitDSPs writes the per-channel
//                         packet and byte counters there (for tests that run
//                         the program as a separate process)
//   [channel 2]
//   scene=street          street | bars | flat  (what the camera sees)
//   noise=6               camera noise, 0..40: up to 8 it never reads as
//                         motion (a pixel changes by at most 3 x noise
//                         between frames); above, a noisy camera does
//   motion=0-10           seconds after capture start in which the objects
//                         move: "a-b,c-d", "always" or "never". Default:
//                         0-10 repeated every 30 s, so a demo shows both.
//   motion_period=30      repeat the motion ranges of the same section every
//                         this many seconds; ranges given without it do not
//                         repeat
//   video_lost=never      seconds after capture start in which the input
//                         has no signal (ranges as for motion=; they do
//                         not repeat): the picture is the no-signal one
//                         and MP4Sys_GetVideoSignal says 0
//   stall_after=           seconds of capture after which the DSP hangs until
//                         MP4Sys_ResetDSP (empty = never)
//   stall_mode=silent     silent: no more packets; repeat: the last frame
//                         packet again and again, byte for byte
//   stall_repeat=0        1: after a reset the DSP hangs again, stall_after
//                         seconds into the next capture
//   open_fails=0          1: MP4Sys_ChannelOpen fails for this channel
//   header_bytes=0        above 0: the header packet is padded to this many
//                         bytes (an oversized header; at most 65000)
//
// Where the picture comes from (see source/CameraInput.h):
//   source=scene          the drawn scene (default), or a camera input:
//                         rtsp://, rtsps://, http://, https://, udp://, tcp://
//                         URLs, v4l2:/dev/videoN, or a file path (played at
//                         its own rate; a relative path is read from this
//                         file's folder)
//   rtsp_transport=tcp    tcp | udp, for rtsp:// and rtsps://
//   timeout_seconds=5     no picture for this long: the camera is lost (the
//                         channel shows "no signal" and reconnects); also the
//                         deadline of every open and read. 0.5..120
//   loop=1                files: start again at the end; 0: the end is
//                         "no signal" until MP4Sys_ResetDSP
//   record=               copy | encode | auto (the default): copy stores
//                         the camera's own H.264/H.265 pictures unchanged
//                         (and its AAC sound); encode decodes them and
//                         encodes MPEG-4 at the size and rate the program
//                         asks for. auto copies a network or file source
//                         whose video is H.264 or H.265, and encodes
//                         anything else. copy with another codec encodes,
//                         with a line on stderr.
//   preview_source=       a second input of the same camera (same forms as
//                         source=), typically its small sub-stream: decoded
//                         for the pane, motion detection, snapshots and
//                         picture values while the main stream is copied.
//                         Without it the main stream is decoded for those
//                         only while one of them is in use.
// The scene keys (scene, noise, motion) apply to the drawn scene only.
//
// Seconds may have fractions ("0.5-1.5"), so tests run quickly. Unknown keys
// and unreadable values are reported once on stderr (naming the section) and
// ignored. A comment after a value ("5   ; seconds") is part of the value,
// so such a value is refused too, never applied in part. A source= that is
// refused leaves its channel with no signal, not the drawn scene. A file
// that holds a camera password and is readable by group or others gets a
// warning.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace talvane::board {

enum class TSceneKind { Street, Bars, Flat };
enum class TStallMode { Silent, Repeat };
enum class TRecordMode { Auto, Copy, Encode };

// When the scene's objects move, in seconds after capture start.
struct TMotionSchedule {
    std::vector<std::pair<double, double>> Ranges;  // [from, to)
    bool Always = false;
    double PeriodSeconds = 0;  // 0: the ranges do not repeat

    bool MovingAt(double seconds) const;
};

struct TChannelSetup {
    TSceneKind Scene = TSceneKind::Street;
    int NoiseAmplitude = 6;
    TMotionSchedule Motion;
    TMotionSchedule VideoLost;  // when the input has no signal; default never
    double StallAfterSeconds = -1;  // below 0: never
    TStallMode StallMode = TStallMode::Silent;
    bool StallRepeat = false;
    bool OpenFails = false;
    int HeaderBytes = 0;
    std::string Source;  // empty: the drawn scene (or no signal); else source= as written
    bool SourceRefused = false;  // source= named nothing usable: no signal, not the scene
    bool RtspOverUdp = false;
    double TimeoutSeconds = 5;
    bool Loop = true;
    TRecordMode Record = TRecordMode::Auto;
    std::string PreviewSource;  // empty: none
};

struct TBoardConfig {
    static constexpr int MaxChannels = 64;

    int Channels = 4;
    bool InitFails = false;
    std::string CountersFile;
    std::vector<TChannelSetup> Channel;  // one per channel, Channels entries

    const TChannelSetup& For(int channel) const { return Channel.at(channel); }
};

// Parses INI text; `warnings` receives one line per key it could not use.
TBoardConfig ParseBoardConfig(const std::string& text, std::vector<std::string>* warnings = nullptr);

// The file TALVANE_SIM_CONFIG names, else tmSDK.ini beside this library.
std::string BoardConfigPath();

// Reads the file at `path`; defaults when it is missing. `warnings` receives
// one line per problem (values, and a password readable by others).
TBoardConfig LoadBoardConfig(const std::string& path, std::vector<std::string>& warnings);

// Reads BoardConfigPath(); defaults when the file is missing. Warnings go to
// stderr.
TBoardConfig LoadBoardConfig();

// "10-20,40-50", "always", "never"; false for text it cannot read.
bool ParseMotionSchedule(const std::string& text, TMotionSchedule& schedule);

}  // namespace talvane::board
