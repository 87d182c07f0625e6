#include "net/web/TRecordings.h"

namespace talvane::net::web {

namespace {
constexpr auto FreshFor = std::chrono::seconds(3);
}

std::shared_ptr<const player::TRecordingLibrary> TRecordings::Current() {
    {
        std::lock_guard guard(Lock);
        if (Library) {
            if (!Scanning && std::chrono::steady_clock::now() - ScannedAt >= FreshFor) {
                Scanning = true;
                // The previous scan has ended (Scanning was false): its thread only waits to be joined.
                if (Scanner.joinable()) Scanner.join();
                Scanner = std::jthread([this](std::stop_token stop) { Rescan(stop); });
            }
            return Library;
        }
    }
    std::lock_guard first(FirstScanLock);
    {
        std::lock_guard guard(Lock);
        if (Library) return Library;
    }
    auto library = std::make_shared<const player::TRecordingLibrary>(
        player::ScanLibrary(player::MappedDriveFolders(), Cache));
    std::lock_guard guard(Lock);
    Library = library;
    ScannedAt = std::chrono::steady_clock::now();
    return Library;
}

void TRecordings::Rescan(std::stop_token stop) {
    auto library =
        std::make_shared<const player::TRecordingLibrary>(player::ScanLibrary(player::MappedDriveFolders(), Cache, {}, stop));
    std::lock_guard guard(Lock);
    if (!stop.stop_requested()) {
        Library = std::move(library);
        ScannedAt = std::chrono::steady_clock::now();
    }
    Scanning = false;
}

}  // namespace talvane::net::web
