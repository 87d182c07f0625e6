#include "net/web/TRecordings.h"

namespace talvane::net::web {

namespace {
constexpr auto FreshFor = std::chrono::seconds(3);
}

std::shared_ptr<const player::TRecordingLibrary> TRecordings::Current() {
    std::lock_guard guard(Lock);
    const auto now = std::chrono::steady_clock::now();
    if (!Library || now - ScannedAt >= FreshFor) {
        Library = std::make_shared<const player::TRecordingLibrary>(
            player::ScanLibrary(player::MappedDriveFolders(), Cache));
        ScannedAt = std::chrono::steady_clock::now();
    }
    return Library;
}

}  // namespace talvane::net::web
