// Recording files: their paths, the file switch and the end mark.
//
// Paths keep their Windows form ("E:\DVRDAT\20040506\1\CC\0-1-20040506070809.MPG");
// platform/NativeFile maps them to host paths at each file-system call.
// A recording file is created new (never overwriting: a name taken within
// the same second gets the one clash suffix of NativeFile, "..._2.MPG"),
// gets every packet with its own write and ends with the end mark
// 02 00 00 00 when it is finished.
//
// The functions taking a TChannel& expect the caller to hold channel.Lock;
// they make no board call, so the lock may be held across them.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "app/channel_table/NoFile.h"
#include "app/channel_table/TChannelTable.h"
#include "config/Config.h"

namespace talvane {

// A drive needs more than this many free megabytes to take (or keep) a
// recording file.
constexpr int32_t KeepDriveFreeMB = 800;
// The 32-bit little-endian value that ends every finished recording file.
constexpr uint8_t EndMark[4] = {0x02, 0x00, 0x00, 0x00};

// The configuration values a recording path and a switch depend on, copied
// from GlobalConfig so board threads never read it while it is written.
struct TRecordSettings {
    char BeginDrive = 'D';
    char EndDrive = 'Z';
    int32_t MaxFileSize = 100;
    bool LimitFileSize = true;   // MaxFileSize applies
    int32_t PackageMinutes = 0;  // a new file after this many minutes; 0: no time limit
    bool IsMotion = false;
    // The mode comes from a schedule (TChannel::ModeRule): the stream routine
    // follows a change of IsMotion at the next start point. A change of the
    // setting itself waits for the next start of the recording, as always.
    bool ModeFromSchedule = false;
    int32_t WarningEndiskSize = 1000;
};
// IsMotion as `rule` says (TChannel::ModeRule).
TRecordSettings RecordSettingsOf(const TConfig& config, int32_t channel, TRecordModeRule rule);
// Whether a channel records by motion: its setting, or its schedule's mode.
bool RecordsByMotion(const TDSPConfig& dsp, TRecordModeRule rule);

// "E:\DVRDAT\"
std::string RecordRoot(char drive);
// The file path of the format "%s%s%s%s\%d\%s\%d-1-%s%s" for a drive, a
// time stamp "yyyymmddhhnnss" (its first 8 characters name the day folder),
// a channel index and the motion setting.
std::string RecordFilePath(char drive, const std::string& stamp, int32_t channel, bool isMotion);

// MaxFileSize megabytes in bytes, as a 64-bit count (4096 is 4 GiB). A
// negative size, read as an unsigned count, means no size limit.
uint64_t FileSizeLimitBytes(int32_t maxFileSize);

// The local time file names are stamped with. Tests install a fixed clock;
// the default is the system's local time. Any thread.
using TRecordClock = std::tm (*)();
void SetRecordClock(TRecordClock clock);  // nullptr restores the default
std::tm RecordClockNow();
// RecordClockNow() as seconds since the epoch.
std::time_t RecordTimeNow();

// The path of the channel's next recording file on the first fixed drive of
// its range (letters D..Z within BeginDrive..EndDrive) with more than 800 MB
// free, its folders created; sets RecordDrive to that drive. Empty when no
// drive qualifies (RecordDrive unchanged); then `whyNone` (optional) says
// NoRoom when the range has a fixed drive, NoDrive when it has none. A letter
// whose disk is missing is skipped and told once (MissingDrives.h). When the
// last fixed drive of the range (D if none) has less than WarningEndiskSize
// free, a cleanup worker is started over the roots of every fixed drive of
// the range (at most one runs at a time per range,
// storage/TFileManagerThread.h).
std::string BuildRecordPath(TChannel& channel, int32_t index, const TRecordSettings& settings,
                            TNoFileCause* whyNone = nullptr);

// Builds the next path and creates the file into FileHandle and FilePath
// (no header is written); FileStartedAt := RecordTimeNow(). Returns why there is none: NoRoom or NoDrive from
// the path build, CreateFailed with errno and the path tried.
TNoFile CreateNextRecordFile(TChannel& channel, int32_t index, const TRecordSettings& settings);

// Appends the end mark to the open file, syncs it to the disk, closes it,
// FileHandle := -1. Nothing when no file is open. An end mark the disk has
// no room for is left out whole (the file then ends at its last whole
// packet). A motion file that got no picture is deleted instead.
void FinishRecordFile(TChannel& channel);

// Writes one packet to the channel's file as a whole record. Nothing with
// no file (the packet is counted in Dropped.NoFile while recording). When
// the disk refuses it, see GiveUpRecordFile.
// True when it reached the file.
bool WritePacketToFile(TChannel& channel, int32_t index, const uint8_t* packet, int32_t length);

// After a write the disk refused (full, or failing; `error` its errno, 0
// when not known): the file was cut back to its last whole packet;
// `lostPackets` are counted, the file is finished and closed, and the
// channel records without a file (WriteFailed): every start point retries,
// and recording resumes in a new file as soon as one can be made on a drive
// of the range with more than 800 MB free.
void GiveUpRecordFile(TChannel& channel, int32_t index, uint64_t lostPackets, int error);

// A switch is due when the open file was deleted (by hand, or with its
// folder: nothing written to it would be kept), FileBytes passes the size
// limit (with LimitFileSize), the file is PackageMinutes old (when set), or
// RecordDrive has 800 MB or less free (a failed query counts as low). A
// record clock set back behind the file's start restarts its interval from
// now: the file neither ends at once nor runs on for the time the clock
// went back.
bool FileSwitchDue(TChannel& channel, const TRecordSettings& settings);

// With ModeFromSchedule, MotionMode takes settings.IsMotion at every start
// point of a recording channel, so a mode change starts with a key frame in
// a file of its own. When a switch is due, or the channel records without a file: finishes
// the current file, opens the next one, writes the stream header to it and
// sets FileBytes to HeaderLength + packetLength. Without a new file the
// channel records without one, with its cause (FileState.h), whatever the
// cause - no drive with room, no drive at all, a file that could not be
// created, a refused write - and the next start point tries again. So
// recording resumes at the first key frame after the cause is gone: room
// back on any drive of the range (RecordDrive included: it still names the
// low drive, and its room coming back would otherwise make the switch test
// pass), a drive appearing, a folder becoming writable. Retrying at start
// points only (a key frame every second or two) keeps a broken drive from
// being hammered with every packet.
void CheckFileSwitch(TChannel& channel, int32_t index, int32_t packetLength,
                     const TRecordSettings& settings);

// Writes an I-frame capture file "<dir>\CaptureIframe_<channel>_<stamp>.MPG"
// (the folder created with its parents): the stream header, then the
// packet; no end mark. False when the file could not be created.
bool WriteIFrameCapture(const std::string& captureFrameDir, int32_t index,
                        const uint8_t* header, int32_t headerLength, const uint8_t* packet,
                        int32_t length);

}  // namespace talvane
