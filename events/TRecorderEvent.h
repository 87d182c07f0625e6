// What the recorder tells its listeners: one small value per happening.
//
// Events are values, copied into every listener's queue; nothing in them
// points into the recorder. They are rare (starts, switches, motion edges,
// resets, cleanup): no event is made per packet.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace talvane {

enum class TEventKind : uint8_t {
    ProgramStarted,
    ProgramStopped,
    RecordingStarted,   // File: the new file
    RecordingStopped,   // File: the finished file, Bytes: bytes counted into it
    FileSwitched,       // OldFile/Bytes: the finished file, File: the new one
    MotionBegan,        // on a channel recording on motion
    MotionEnded,
    WatchdogReset,      // the watchdog found the channel stalled and resets it
    VideoLost,          // the channel's board reports no video signal (its alarm is on)
    VideoBack,          // ... and the signal is back
    NoDriveWithRoom,    // a recording channel found no drive of its range with room,
                        // or the disk refused a write (Reason)
    DriveRoomAgain,     // ... and has a file again (File, Drive)
    NoRecordingDrive,   // a recording channel's range holds no drive that is there (Reason)
    FileCreateFailed,   // a recording file could not be created (File: the path tried, Reason)
    RecordingResumed,   // a channel without a file for another reason has one again (File, Drive)
    DriveMissing,       // a drive's disk is not there; the letter is skipped (Drive, File: its folder)
    DriveFolderMade,    // the default drive folder was gone and is made again (Drive, File: its folder)
    CleanupDeletedDay,  // Day deleted on Drive, FreedMB freed there
    SnapshotSaved,      // File: the picture
    IFrameSaved,        // File: the I-frame capture
    ClientConnected,    // a network client started watching the channel (Reason: who, from where)
    ClientDisconnected, // ... and stopped (Reason: who, from where)
    ClientRefused,      // a network client was turned away (Reason: why, who, from where);
                        // Channel -1 when no channel was reached (a failed log-in)
    WebFailed,          // the web service could not start (Reason: why, e.g. its port is taken)
    HistoryCut,         // a motion channel's pre-alarm buffer reached its memory bound and keeps
                        // less history than asked (Bytes: the bound; once per recording)
};

// The event's name in reports: "recording_started", "file_switched", ...
const char* EventKindName(TEventKind kind);

struct TRecorderEvent {
    TEventKind Kind = TEventKind::ProgramStarted;
    // Channel index 0..15; -1 for events of the program or a drive.
    int32_t Channel = -1;
    std::string File;
    std::string OldFile;
    uint64_t Bytes = 0;
    char Drive = 0;       // drive letter, 0 = none
    std::string Day;      // "yyyymmdd"
    int64_t FreedMB = 0;
    std::string Reason;   // why, in words ("Permission denied", ...); empty = none given
    std::chrono::system_clock::time_point Time{};  // set when emitted
};

}  // namespace talvane
