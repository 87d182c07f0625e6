#include "app/channel_table/MissingDrives.h"

#include <atomic>
#include <cstdint>

#include "events/TEventBus.h"
#include "platform/DriveMap.h"

namespace talvane {
namespace {

// One bit per letter 'A'..'Z': told missing and not seen back since.
std::atomic<uint32_t> ToldMissing{0};

}  // namespace

void NoteDriveMissing(char letter, bool missing) {
    const char key = DriveLetter(letter);
    if (key == 0) return;
    const uint32_t bit = 1u << (key - 'A');
    if (!missing) {
        if (ToldMissing.load(std::memory_order_relaxed) & bit) ToldMissing.fetch_and(~bit);
        return;
    }
    if (ToldMissing.fetch_or(bit) & bit) return;
    TRecorderEvent event;
    event.Kind = TEventKind::DriveMissing;
    event.Drive = key;
    event.File = CurrentDriveMap().Folder(key).value_or(std::string());
    event.Reason = "磁盘未挂载或已移除, 该盘不录像";
    RecorderEvents().Emit(std::move(event));
}

std::optional<TDiskState> DiskStateMakingOwnFolder(char letter) {
    const auto disk = DiskStateOf(letter);
    if (disk != TDiskState::Unusable || !MakeOwnDriveFolder(letter)) return disk;
    TRecorderEvent event;
    event.Kind = TEventKind::DriveFolderMade;
    event.Drive = DriveLetter(letter);
    event.File = CurrentDriveMap().OwnFolder(letter).value_or(std::string());
    RecorderEvents().Emit(std::move(event));
    // Judged as at start-up: the same folder on the same disk is drive D again.
    return DiskStateOf(letter);
}

}  // namespace talvane
