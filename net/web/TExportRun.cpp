/*
 * Makes a private temporary folder, points the export's target at a file in it and runs
 * ExportRange on a thread. The thread and the connection meet on one mutex and condition variable:
 * Pace records the bytes written and blocks while they run LeadBytes past what Sent reported. The
 * end of the export is published through EndedFlag. The destructor stops and joins the thread
 * before it deletes the folder.
 */
#include "net/web/TExportRun.h"

#include <stdlib.h>

#include <filesystem>

namespace talvane::net::web {

std::unique_ptr<TExportRun> TExportRun::Start(std::shared_ptr<const player::TRecordingLibrary> library,
                                              player::TExportRequest request, std::string* error) {
    std::error_code tempError;
    std::string folder = (std::filesystem::temp_directory_path(tempError) / "talvane-web-XXXXXX").string();
    // mkdtemp fills in the XXXXXX of folder in place, so afterwards folder names the folder it
    // made.
    if (tempError || !::mkdtemp(folder.data())) {
        if (error) *error = "无法建立临时文件夹";
        return nullptr;
    }
    request.TargetPath = folder + "/export.MPG";
    return std::unique_ptr<TExportRun>(new TExportRun(std::move(library), std::move(request), std::move(folder)));
}

TExportRun::TExportRun(std::shared_ptr<const player::TRecordingLibrary> library, player::TExportRequest request,
                       std::string folder)
    : Library(std::move(library)), Request(std::move(request)), Folder(std::move(folder)) {
    Exporter = std::jthread([this](std::stop_token stop) {
        Outcome = player::ExportRange(
            *Library, Request, [this, stop](uint64_t done, uint64_t) { Pace(done, stop); }, stop);
        {
            std::lock_guard guard(Lock);
            // Set under the lock so that a waiter that has just found the flag false cannot miss
            // the notify; Outcome is written before it.
            EndedFlag.store(true, std::memory_order_release);
        }
        Done.notify_all();
    });
}

TExportRun::~TExportRun() {
    Exporter.request_stop();
    // request_stop also wakes Pace's wait, which takes the stop token; joining before remove_all
    // keeps the folder from being removed while the export still writes to it.
    if (Exporter.joinable()) Exporter.join();
    std::error_code error;
    std::filesystem::remove_all(Folder, error);
}

bool TExportRun::WaitEnded(std::chrono::milliseconds wait) {
    std::unique_lock guard(Lock);
    return Done.wait_for(guard, wait, [&] { return EndedFlag.load(std::memory_order_acquire); });
}

bool TExportRun::WaitEndedOrAhead(std::chrono::milliseconds wait) {
    std::unique_lock guard(Lock);
    return Done.wait_for(guard, wait, [&] {
        return EndedFlag.load(std::memory_order_acquire) || WrittenBytes >= SentBytes + LeadBytes;
    });
}

void TExportRun::Sent(uint64_t bytes) {
    {
        std::lock_guard guard(Lock);
        SentBytes = bytes;
    }
    Done.notify_all();
}

void TExportRun::Pace(uint64_t written, std::stop_token stop) {
    std::unique_lock guard(Lock);
    WrittenBytes = written;
    Done.notify_all();
    // With LeadBytes at 8 MiB, a write that reaches 8 MiB while nothing has been sent waits here
    // until Sent reports more than 0 bytes, or until a stop is asked.
    Done.wait(guard, stop, [&] { return WrittenBytes < SentBytes + LeadBytes; });
}

std::string TExportRun::File() const {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(Folder, error))
        if (entry.path().filename().string().rfind("export.MPG", 0) == 0) return entry.path().string();
    return {};
}

}  // namespace talvane::net::web
