// The channel table: the per-channel state the recorder, the watchdog and
// the main window share, for all 16 channel slots whatever the number of
// opened channels.
//
// Owner: the main window (or headless runner) owns one TChannelTable for the
// program's life, from before the boards are initialised until after they
// are released (ShutdownBoards). It must outlive every stream callback: the
// board library gets its address as the callback context.
//
// Threads. The UI thread does everything except the stream callback, which
// the board library runs on threads of its own. What both touch is guarded:
//   - per channel, TChannel::Lock guards FileHandle, FileBytes, RecordDrive,
//     NoFile, StreamHeader, HeaderLength, AlarmBuffer and the data area
//     (LatestData / SnapshotData);
//   - Recording, MotionMode and MotionFlag are atomics (the overlays read
//     them without a lock);
//   - ChannelHandle and ChannelCount are written by the UI thread only while
//     no callback for that channel can run (before the callback is
//     registered, or between MP4Sys_ChannelClose and MP4Sys_ChannelOpen of a
//     reset), so the callback reads them without a lock.
// Never hold a channel's Lock across a call into the board library: its
// capture stop waits for the delivery thread, which may be waiting for that
// very lock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Unit/AlarmFile.h"
#include "app/channel_table/IntakeCounts.h"
#include "app/channel_table/NoFile.h"
#include "app/channel_table/PacketClock.h"
#include "app/channel_table/PacketTap.h"
#include "app/channel_table/TWindowPort.h"
#include "capture/TTmSdk.h"
#include "config/Schedule.h"

namespace talvane {

// Sizes the table is built around.
constexpr int32_t MaxChannels = 16;
// The room of one stream read: the largest packet the board hands out.
constexpr int32_t PacketRoomBytes = TM_MAX_PACKET_BYTES;
// One channel data area: SnapshotData then LatestData, 500,000 bytes each.
constexpr int32_t WatchAreaBytes = 500000;
constexpr int32_t DataAreaBytes = 2 * WatchAreaBytes;
constexpr int32_t StreamHeaderBytes = 200;

// What the program itself lost of a channel's stream, counted from start-up.
// Written by the board thread, read by any thread (status line, overlays).
struct TDropCounts {
    // Packets (or their part) that a failed or short write kept out of the
    // file; the file was cut back to its last whole packet.
    std::atomic<uint64_t> FailedWrites{0};
    // Packets lost to an exception caught in the stream routine.
    std::atomic<uint64_t> Exceptions{0};
    // Packets refused because the library reported an impossible length.
    std::atomic<uint64_t> BadLengths{0};
    // Packets that arrived while the channel recorded without a file.
    std::atomic<uint64_t> NoFile{0};
    // Packets of a motion channel's history its pre-alarm buffer could not
    // keep: the history asked for is larger than the buffer's bound. Not in
    // Total: they were lost only had an alarm needed them.
    std::atomic<uint64_t> HistoryCut{0};

    uint64_t Total() const { return FailedWrites + Exceptions + BadLengths + NoFile; }
};

// How a recording channel records: as its settings say (IsMotion), or as
// the current period of its schedule says (Schedules.h).
enum class TRecordModeRule : uint8_t { Settings, Continuous, Motion };

struct TChannel {
    // ---- guarded by Lock ----
    std::mutex Lock;
    int FileHandle = -1;         // open recording file; -1 = none
    std::string FilePath;        // its path as created (Windows form); empty with no file
    uint64_t FileBytes = 0;      // bytes counted into the current file
    char RecordDrive = 0;        // drive letter of the current file
    std::time_t FileStartedAt = 0;  // record clock when the current file was made
    // The current file was opened for motion recording ("AC"), and got a
    // picture (a key frame). A motion file that never got one is deleted
    // when it is finished rather than left behind empty.
    bool FileIsMotion = false;
    bool FileHasPicture = false;
    // Stream time of the packets, for the pre-alarm buffer's history.
    TPacketClock PacketClock;
    // The recording's pre-alarm buffer reached its bound and said so.
    bool HistoryCutTold = false;
    int64_t WritebackAtMs = 0;  // steady clock of the open file's last writeback
    // Why the recording channel has no file (None: it has one, or does not
    // record). Changed only by SetFileState (FileState.h); while not None
    // every start point tries to open a file again.
    TNoFile NoFile;
    std::array<uint8_t, StreamHeaderBytes> StreamHeader{};
    int32_t HeaderLength = 0;    // valid bytes of StreamHeader
    // Present from construction until ShutdownBoards releases it.
    std::unique_ptr<TAlarmFile> AlarmBuffer;
    // SnapshotData (first half) and LatestData (second half), allocated
    // once and zero-filled.
    std::unique_ptr<uint8_t[]> DataArea;

    uint8_t* SnapshotData() { return DataArea.get(); }
    uint8_t* LatestData() { return DataArea.get() + WatchAreaBytes; }

    // ---- flags, any thread ----
    std::atomic<bool> Recording{false};
    std::atomic<bool> MotionMode{false};
    std::atomic<bool> MotionFlag{false};
    // NoFile is not None (no drive with room, no drive, a create or write
    // that failed): the overlays and hints of a recording channel say
    // "无文件". Set with NoFile.
    std::atomic<bool> WithoutFile{false};
    // The board reported no video signal at the last check of a channel
    // whose video-loss alarm is on (VideoSignal.h): the pane says
    // "无视频信号". Written by the UI (or headless) thread only.
    std::atomic<bool> VideoLost{false};
    // Written by the UI (or headless) thread, read by the stream routine:
    // at its next start point a recording channel whose motion mode differs
    // from what the rule says switches to a new file in the new mode.
    std::atomic<TRecordModeRule> ModeRule{TRecordModeRule::Settings};
    TDropCounts Dropped;

    // ---- UI thread only ----
    int32_t StallCount = 0;  // watchdog checks that found no change
    // Capture was started (MP4Sys_StartVideoCapture) and not stopped since.
    bool Capturing = false;
    // The channel's MP4Sys_ChannelOpen gave a usable handle (0 or more).
    bool Opened = false;
    TMRect PreviewRect{};  // where the preview is drawn; the window writes it
    TScheduleFollower Schedule;  // where the channel's schedule was at the last check

    // ---- intake totals, any thread ----
    TIntakeCounts Intake;
};

class TChannelTable {
public:
    // `sdk` and `port` must outlive the table. Allocates the 16 data areas
    // and pre-alarm buffers; no board call is made.
    TChannelTable(TTmSdk& sdk, TWindowPort& port);
    ~TChannelTable();
    TChannelTable(const TChannelTable&) = delete;
    TChannelTable& operator=(const TChannelTable&) = delete;

    TTmSdk& Sdk;
    TWindowPort& Port;

    std::array<TChannel, MaxChannels> Channel;
    // What MP4Sys_ChannelOpen returned, per channel (0 until opened).
    std::array<TMChannelHandle, MaxChannels> ChannelHandle{};
    // Channels the boards reported (at most 16); below 1 means none.
    int32_t ChannelCount = 0;

    // Who else gets the stream packets (the RTSP service), or none. Set
    // before the boards start and cleared only after they are released, so
    // the tap outlives every callback that may read it.
    std::atomic<TPacketTap*> Tap{nullptr};

    // The two 100 ms waits of the shutdown; tests replace it.
    std::function<void(std::chrono::milliseconds)> Sleep;

    // A channel index the table has (0..15) and the boards reported.
    bool IsReported(int32_t channel) const { return channel >= 0 && channel < ChannelCount; }
    // Reported and opened with a usable handle: only such a channel gets
    // settings, previews and recordings.
    bool IsOpened(int32_t channel) const {
        return IsReported(channel) && Channel[channel].Opened;
    }
};

}  // namespace talvane
