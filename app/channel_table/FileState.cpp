/*
 * Keeps a recording channel's no-file state and reports it. SetFileState swaps in the new cause,
 * recomputes WithoutFile and emits one event only when the cause or errno changes; NoRoom and
 * WriteFailed count as the same full disk. NoFileText turns a cause into a status line.
 */
#include "app/channel_table/FileState.h"

#include <cstring>
#include <utility>

#include "events/TEventBus.h"

namespace talvane {
namespace {

std::string ErrorWords(int error) {
    // Errno 0 gives empty text, so NoFileText then adds no ": " suffix.
    if (error == 0) return {};
    char buffer[256];
    // GNU strerror_r: returns the text, in `buffer` or a static string.
    return strerror_r(error, buffer, sizeof buffer);
}

bool LackOfRoom(TNoFileCause cause) {
    return cause == TNoFileCause::NoRoom || cause == TNoFileCause::WriteFailed;
}

TEventKind EventOfCause(TNoFileCause cause) {
    switch (cause) {
        case TNoFileCause::NoDrive: return TEventKind::NoRecordingDrive;
        case TNoFileCause::CreateFailed: return TEventKind::FileCreateFailed;
        // NoRoom and WriteFailed both fall here and are reported as one lack of room.
        default: return TEventKind::NoDriveWithRoom;
    }
}

std::string ReasonOf(const TNoFile& why) {
    switch (why.Cause) {
        case TNoFileCause::NoDrive:
            return std::string("磁盘范围 ") + why.BeginDrive + "-" + why.EndDrive + " 内没有可用的磁盘";
        case TNoFileCause::CreateFailed:
        case TNoFileCause::WriteFailed:
            return ErrorWords(why.Error);
        default:
            return {};
    }
}

}  // namespace

std::string NoFileText(const TNoFile& why) {
    std::string words;
    switch (why.Cause) {
        case TNoFileCause::None: return {};
        case TNoFileCause::NoRoom: return "没有剩余空间超过 800 MB 的磁盘";
        // NoDrive returns at once, so its text never gets an errno suffix.
        case TNoFileCause::NoDrive: return ReasonOf(why);
        case TNoFileCause::CreateFailed: words = "无法创建文件 " + why.Path; break;
        case TNoFileCause::WriteFailed: words = "写入被拒绝"; break;
    }
    if (const std::string error = ErrorWords(why.Error); !error.empty()) words += ": " + error;
    return words;
}

void SetFileState(TChannel& state, int32_t channel, TNoFile why) {
    const TNoFile before = std::exchange(state.NoFile, std::move(why));
    const TNoFile& after = state.NoFile;
    state.WithoutFile = !after.HasFile();
    // For example, NoRoom followed by NoRoom with the same errno emits nothing, while CreateFailed
    // with another errno emits again.
    if (before.Cause == after.Cause && before.Error == after.Error) return;
    // A refused write that finds no room on the retry is the same full disk.
    if (LackOfRoom(before.Cause) && LackOfRoom(after.Cause)) return;

    TRecorderEvent event;
    event.Channel = channel;
    if (after.HasFile()) {
        // For example, WriteFailed then None gives DriveRoomAgain, and CreateFailed then None
        // gives RecordingResumed.
        event.Kind = LackOfRoom(before.Cause) ? TEventKind::DriveRoomAgain : TEventKind::RecordingResumed;
        event.File = state.FilePath;
        event.Drive = state.RecordDrive;
    } else {
        event.Kind = EventOfCause(after.Cause);
        event.File = after.Path;
        event.Reason = ReasonOf(after);
    }
    RecorderEvents().Emit(std::move(event));
}

void ClearFileState(TChannel& state) {
    state.NoFile = TNoFile{};
    state.WithoutFile = false;
}

}  // namespace talvane
