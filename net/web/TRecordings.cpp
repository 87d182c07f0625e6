#include "net/web/TRecordings.h"

namespace talvane::net::web {

namespace {
constexpr auto FreshFor = std::chrono::seconds(3);
}

TRecordings::~TRecordings() {
    Close();
}

std::shared_ptr<const player::TRecordingLibrary> TRecordings::Current() {
    std::unique_lock guard(Lock);
    if (Library) {
        if (!Scanning && Clock::now() - LibraryBegun >= FreshFor) StartScan();
        return Library;
    }
    if (!Scanning) StartScan();
    Scanned.wait(guard, [&] { return Library != nullptr; });
    return Library;
}

std::shared_ptr<const player::TRecordingLibrary> TRecordings::Since(Clock::time_point since, Clock::duration wait) {
    const auto deadline = Clock::now() + wait;
    std::unique_lock guard(Lock);
    for (;;) {
        if (Closed) return nullptr;
        if (Library && LibraryBegun >= since) return Library;
        // A scan under way that began before `since` may have passed a
        // folder before it changed: its end is waited for, and the next
        // scan, begun now, is the one that counts.
        if (!Scanning) StartScan();
        if (Scanned.wait_until(guard, deadline) == std::cv_status::timeout)
            return !Closed && Library && LibraryBegun >= since ? Library : nullptr;
    }
}

void TRecordings::Close() {
    {
        std::lock_guard guard(Lock);
        Closed = true;
    }
    Scanned.notify_all();
}

void TRecordings::StartScan() {
    Scanning = true;
    // The previous scan has ended (Scanning was false): its thread only waits to be joined.
    if (Scanner.joinable()) Scanner.join();
    const Clock::time_point begun = Clock::now();
    Scanner = std::jthread([this, begun](std::stop_token stop) { Scan(stop, begun); });
}

void TRecordings::Scan(std::stop_token stop, Clock::time_point begun) {
    auto library = std::make_shared<const player::TRecordingLibrary>(
        player::ScanLibrary(player::MappedDriveFolders(), Cache, {}, stop));
    {
        std::lock_guard guard(Lock);
        // A scan cut short by the destructor is kept only when there is no
        // index at all, so that a first call of Current still gets one.
        if (!stop.stop_requested() || !Library) {
            Library = std::move(library);
            LibraryBegun = begun;
        }
        Scanning = false;
    }
    Scanned.notify_all();
}

}  // namespace talvane::net::web
