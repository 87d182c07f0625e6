#include "app/channel_table/RecordFiles.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "app/channel_table/ChannelRecording.h"
#include "app/channel_table/FileState.h"
#include "app/channel_table/MissingDrives.h"
#include "app/channel_table/RecorderEvents.h"
#include "config/Helpers.h"
#include "platform/DriveMap.h"
#include "platform/NativeFile.h"
#include "storage/TFileManagerThread.h"

namespace talvane {
namespace {

std::tm SystemLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

std::atomic<TRecordClock> Clock{nullptr};

// The folder part of a Windows-form path (up to its last backslash).
std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

bool RecordsByMotion(const TDSPConfig& dsp, TRecordModeRule rule) {
    switch (rule) {
    case TRecordModeRule::Continuous: return false;
    case TRecordModeRule::Motion: return true;
    case TRecordModeRule::Settings: break;
    }
    return dsp.IsMotion;
}

TRecordSettings RecordSettingsOf(const TConfig& config, int32_t channel, TRecordModeRule rule) {
    const TDSPConfig& dsp = config.Dsp[channel];
    TRecordSettings settings;
    settings.BeginDrive = dsp.BeginDrive;
    settings.EndDrive = dsp.EndDrive;
    settings.MaxFileSize = dsp.MaxFileSize;
    settings.LimitFileSize = dsp.LimitFileSize;
    settings.PackageMinutes = config.PackageMinutes;
    settings.IsMotion = RecordsByMotion(dsp, rule);
    settings.ModeFromSchedule = rule != TRecordModeRule::Settings;
    settings.WarningEndiskSize = config.WarningEndiskSize;
    return settings;
}

std::string RecordRoot(char drive) {
    return std::string(1, drive) + ":\\" + "DVRDAT\\";
}

std::string RecordFilePath(char drive, const std::string& stamp, int32_t channel, bool isMotion) {
    const std::string day = stamp.substr(0, 8);
    return RecordRoot(drive) + day + "\\" + std::to_string(channel + 1) + "\\" +
           (isMotion ? "AC" : "CC") + "\\" + std::to_string(channel) + "-1-" + stamp + ".MPG";
}

uint64_t FileSizeLimitBytes(int32_t maxFileSize) {
    return static_cast<uint64_t>(static_cast<int64_t>(maxFileSize)) * 1048576u;
}

void SetRecordClock(TRecordClock clock) { Clock.store(clock); }

std::tm RecordClockNow() {
    const TRecordClock clock = Clock.load();
    return clock ? clock() : SystemLocalTime();
}

std::time_t RecordTimeNow() {
    std::tm local = RecordClockNow();
    // Board threads open files at once when a drive folder comes back.
    // mktime re-reads the zone (and replaces its saved name) under a lock of
    // the C library that ThreadSanitizer cannot see; this one it can, and at
    // one call per file or start point it costs nothing.
    static auto* zone = new std::mutex;
    std::lock_guard guard(*zone);
    return std::mktime(&local);
}

std::string BuildRecordPath(TChannel& channel, int32_t index, const TRecordSettings& settings,
                            TNoFileCause* whyNone) {
    // One reading of the clock names both the day folder and the file, so
    // a file started at midnight is not filed under the day before.
    const std::string stamp = DateTextAt(1, RecordClockNow());
    std::vector<std::string> roots;
    char last = 'D';
    std::string result;
    const auto begin = static_cast<unsigned char>(settings.BeginDrive);
    const auto end = static_cast<unsigned char>(settings.EndDrive);
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
        const auto code = static_cast<unsigned char>(letter);
        if (code < begin || code > end) continue;
        const auto disk = DiskStateMakingOwnFolder(letter);
        if (disk) NoteDriveMissing(letter, disk == TDiskState::Missing);
        if (disk != TDiskState::Present) continue;
        last = letter;
        roots.push_back(RecordRoot(letter));
        if (result.empty() && DriveFreeMB(letter) > KeepDriveFreeMB) {
            channel.RecordDrive = letter;
            result = RecordFilePath(letter, stamp, index, settings.IsMotion);
            const std::string folder = FolderOf(result);
            if (!FolderExists(folder)) (void)CreateFolderWithParents(folder);  // a failure shows at create
        }
    }
    if (DriveFreeMB(last) < settings.WarningEndiskSize) {
        // Skipped while another pass runs; the next path build asks again.
        (void)TFileManagerThread::Start(roots);
    }
    if (whyNone && result.empty()) *whyNone = roots.empty() ? TNoFileCause::NoDrive : TNoFileCause::NoRoom;
    return result;
}

TNoFile CreateNextRecordFile(TChannel& channel, int32_t index, const TRecordSettings& settings) {
    TNoFile why;
    TNoFileCause whyNone = TNoFileCause::None;
    const std::string path = BuildRecordPath(channel, index, settings, &whyNone);
    if (path.empty()) {
        why.Cause = whyNone;
        why.BeginDrive = settings.BeginDrive;
        why.EndDrive = settings.EndDrive;
        return why;
    }
    channel.FileHandle = CreateNativeFile(path, &channel.FilePath);
    if (channel.FileHandle == -1) {
        why.Cause = TNoFileCause::CreateFailed;
        why.Error = errno;
        why.Path = path;
        channel.FilePath.clear();
    } else {
        channel.FileStartedAt = RecordTimeNow();
        channel.FileIsMotion = settings.IsMotion;
        channel.FileHasPicture = false;
    }
    return why;
}

void FinishRecordFile(TChannel& channel) {
    if (channel.FileHandle == -1) return;
    if (channel.FileIsMotion && !channel.FileHasPicture) {
        // A motion file that no motion reached holds no picture: it would
        // only stand for a recording that is not there.
        const std::string path = channel.FilePath;
        CloseNativeFile(channel.FileHandle);
        (void)DeleteNativeFile(path);
    } else {
        // Whole or not at all: a file without its end mark still ends at a
        // whole packet, as after a crash; a torn end mark would not.
        (void)AppendNativeFileWhole(channel.FileHandle, EndMark, sizeof EndMark);
        // On the disk before it counts as finished: a power cut then loses
        // nothing of a file that was ended.
        (void)SyncNativeFile(channel.FileHandle);
        CloseNativeFile(channel.FileHandle);
    }
    channel.FileHandle = -1;
    channel.FilePath.clear();
}

bool WritePacketToFile(TChannel& channel, int32_t index, const uint8_t* packet, int32_t length) {
    if (channel.FileHandle == -1) {
        if (channel.Recording) ++channel.Dropped.NoFile;
        return false;
    }
    if (!AppendNativeFileWhole(channel.FileHandle, packet, static_cast<size_t>(length))) {
        GiveUpRecordFile(channel, index, 1, errno);
        return false;
    }
    return true;
}

void GiveUpRecordFile(TChannel& channel, int32_t index, uint64_t lostPackets, int error) {
    channel.Dropped.FailedWrites += lostPackets;
    FinishRecordFile(channel);
    if (!channel.Recording) return;
    TNoFile why;
    why.Cause = TNoFileCause::WriteFailed;
    why.Error = error;
    SetFileState(channel, index, why);
}

bool FileSwitchDue(TChannel& channel, const TRecordSettings& settings) {
    if (NativeFileDeleted(channel.FileHandle)) return true;
    if (settings.LimitFileSize && channel.FileBytes > FileSizeLimitBytes(settings.MaxFileSize)) return true;
    if (settings.PackageMinutes > 0) {
        const std::time_t now = RecordTimeNow();
        if (now < channel.FileStartedAt) channel.FileStartedAt = now;
        if (now - channel.FileStartedAt >= std::time_t{settings.PackageMinutes} * 60) return true;
    }
    return DriveFreeMB(channel.RecordDrive) <= KeepDriveFreeMB;
}

void CheckFileSwitch(TChannel& channel, int32_t index, int32_t packetLength,
                     const TRecordSettings& settings) {
    const bool hadFile = channel.NoFile.HasFile();
    const bool packetCounted = !channel.MotionMode;  // FileBytes holds it already
    // From this key frame on the packets go the new mode's way, in a new file
    // named for it; the old file ends with the packets before it.
    const bool modeChange = settings.ModeFromSchedule && channel.MotionMode != settings.IsMotion;
    if (hadFile && !modeChange && !FileSwitchDue(channel, settings)) return;
    if (channel.AlarmBuffer) {
        // History that continues the old file ends it: the new file starts
        // at this start point, and no packet falls between the two.
        channel.AlarmBuffer->EndFile(channel.FileHandle);
        TakeAlarmBufferCounts(channel, index);
    }
    if (modeChange) {
        channel.MotionMode = settings.IsMotion;
        // Motion recording starts from here with a history of its own.
        if (channel.AlarmBuffer) channel.AlarmBuffer->Reset(TAlarmFile::TTellUser::Later);
    }
    const TFileBefore before = FileBeforeSwitch(channel, packetCounted ? packetLength : 0);
    FinishRecordFile(channel);
    TNoFile why = CreateNextRecordFile(channel, index, settings);
    // A motion file counts what reaches it; the packet may go to the ring.
    channel.FileBytes = static_cast<uint64_t>(channel.HeaderLength) +
                        (channel.MotionMode ? 0 : static_cast<uint64_t>(packetLength));
    if (why.HasFile() && !AppendNativeFileWhole(channel.FileHandle, channel.StreamHeader.data(),
                                                static_cast<size_t>(channel.HeaderLength))) {
        // No room even for the header: the new file is still empty and of
        // no use; it goes again rather than stay as a file without content.
        why.Cause = TNoFileCause::WriteFailed;
        why.Error = errno;
        const std::string path = channel.FilePath;
        CloseNativeFile(channel.FileHandle);
        channel.FileHandle = -1;
        channel.FilePath.clear();
        (void)DeleteNativeFile(path);
    }
    // A switch from file to file is reported as one; coming back from no
    // file is the resumption SetFileState reports (there was no old file
    // and no bytes to tell).
    if (hadFile) NoteFileSwitch(before, channel, index);
    SetFileState(channel, index, why);
}

bool WriteIFrameCapture(const std::string& captureFrameDir, int32_t index,
                        const uint8_t* header, int32_t headerLength, const uint8_t* packet,
                        int32_t length) {
    const std::string folder = PathWithSlash(captureFrameDir);
    if (!folder.empty() && !FolderExists(folder)) (void)CreateFolderWithParents(folder);
    const std::string path = folder + "CaptureIframe_" + std::to_string(index) + "_" +
                             DateTextAt(1, RecordClockNow()) + ".MPG";
    TNativeFile file = TNativeFile::Create(path);
    if (!file.IsOpen()) return false;
    (void)file.Write(header, static_cast<size_t>(headerLength));
    (void)file.Write(packet, static_cast<size_t>(length));
    EmitChannelEvent(TEventKind::IFrameSaved, index, path);
    return true;
}

}  // namespace talvane
