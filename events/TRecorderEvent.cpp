/*
 * Gives each TEventKind a fixed lowercase ASCII name with underscores, alongside the Chinese words
 * that EventKindText gives for the same kinds.
 */
#include "events/TRecorderEvent.h"

namespace talvane {

// Each kind has its own name, e.g. FileSwitched gives "file_switched", so a name maps back to one
// kind. A new kind needs a case here as well as in EventKindText, or it gets the fallback.
const char* EventKindName(TEventKind kind) {
    switch (kind) {
        case TEventKind::ProgramStarted: return "program_started";
        case TEventKind::ProgramStopped: return "program_stopped";
        case TEventKind::RecordingStarted: return "recording_started";
        case TEventKind::RecordingStopped: return "recording_stopped";
        case TEventKind::FileSwitched: return "file_switched";
        case TEventKind::MotionBegan: return "motion_began";
        case TEventKind::MotionEnded: return "motion_ended";
        case TEventKind::WatchdogReset: return "watchdog_reset";
        case TEventKind::VideoLost: return "video_lost";
        case TEventKind::VideoBack: return "video_back";
        case TEventKind::NoDriveWithRoom: return "no_drive_with_room";
        case TEventKind::DriveRoomAgain: return "drive_room_again";
        case TEventKind::NoRecordingDrive: return "no_recording_drive";
        case TEventKind::FileCreateFailed: return "file_create_failed";
        case TEventKind::RecordingResumed: return "recording_resumed";
        case TEventKind::DriveMissing: return "drive_missing";
        case TEventKind::DriveFolderMade: return "drive_folder_made";
        case TEventKind::CleanupDeletedDay: return "cleanup_deleted_day";
        case TEventKind::SnapshotSaved: return "snapshot_saved";
        case TEventKind::IFrameSaved: return "iframe_saved";
        case TEventKind::ClientConnected: return "client_connected";
        case TEventKind::ClientDisconnected: return "client_disconnected";
        case TEventKind::ClientRefused: return "client_refused";
        case TEventKind::WebFailed: return "web_failed";
        case TEventKind::HistoryCut: return "history_cut";
    }
    // Reached only by a value that names no enumerator.
    return "unknown";
}

}  // namespace talvane
