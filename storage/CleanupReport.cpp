/*
 * Measures the bytes of a day's folders per drive and emits one CleanupDeletedDay event per drive.
 * DayBytesByDrive must run before the folders are deleted; ReportDayDeleted then takes its result.
 */
#include "storage/CleanupReport.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "events/TEventBus.h"
#include "platform/DriveMap.h"

namespace talvane {
namespace {

// Sums regular file sizes. A missing host path gives 0, a listing error ends the walk with the sum
// so far, and unreadable entries are skipped.
uint64_t FolderBytes(const std::string& folder) {
    const auto host = HostPath(folder);
    if (!host) return 0;
    uint64_t total = 0;
    std::error_code failed;
    namespace fs = std::filesystem;
    for (fs::recursive_directory_iterator it(*host, failed), end; !failed && it != end;
         it.increment(failed)) {
        std::error_code unreadable;
        if (!it->is_regular_file(unreadable)) continue;
        const uintmax_t size = it->file_size(unreadable);
        if (!unreadable) total += size;
    }
    return total;
}

}  // namespace

TDayBytes DayBytesByDrive(const std::string& day, const std::vector<std::string>& folders) {
    TDayBytes bytes;
    for (const auto& folder : folders) {
        if (folder.empty() || folder.find(day) == std::string::npos) continue;
        // The drive letter is the path's first character.
        const char drive = folder.front();
        auto slot = std::find_if(bytes.begin(), bytes.end(), [drive](const auto& b) { return b.first == drive; });
        // Drives keep the order in which they are first seen.
        if (slot == bytes.end()) slot = bytes.insert(bytes.end(), {drive, 0});
        slot->second += FolderBytes(folder);
    }
    return bytes;
}

void ReportDayDeleted(const std::string& day, const TDayBytes& bytes) {
    for (const auto& [drive, total] : bytes) {
        TRecorderEvent event;
        event.Kind = TEventKind::CleanupDeletedDay;
        event.Drive = drive;
        event.Day = day;
        // Truncates: 1,572,864 bytes give 1 MB, and under 1 MB gives 0, which is still emitted.
        event.FreedMB = static_cast<int64_t>(total / 1048576);
        RecorderEvents().Emit(std::move(event));
    }
}

}  // namespace talvane
