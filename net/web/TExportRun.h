// One download's export: ExportRange writing a range into a private
// temporary folder on a thread of its own, so the connection can send the
// file while it grows, and can look at how the export begins before it
// answers.
//
// The client sets the pace: the export stops writing while it is more than
// LeadBytes ahead of what the connection has sent (Sent), and the
// connection frees the file's blocks it has sent, so a download holds
// about LeadBytes of temporary disk however long its range and however
// slow its client.
//
// Threads: made, asked and destroyed on one connection at a time; the
// export runs on the object's own thread. The destructor stops an export
// under way, waits for it and removes the folder with what was written.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "player/export/ExportRange.h"

namespace talvane::net::web {

class TExportRun {
public:
    // Starts exporting `request`'s channel and range (its TargetPath is set
    // here). Null, with `error` saying why, when no folder can be made.
    static std::unique_ptr<TExportRun> Start(std::shared_ptr<const player::TRecordingLibrary> library,
                                             player::TExportRequest request, std::string* error);
    ~TExportRun();
    TExportRun(const TExportRun&) = delete;
    TExportRun& operator=(const TExportRun&) = delete;

    static constexpr uint64_t LeadBytes = 8 << 20;

    // Waits until the export has ended, at most `wait`; whether it has.
    bool WaitEnded(std::chrono::milliseconds wait);
    // Waits until the export has ended or is held back by its client (it
    // has written LeadBytes more than was sent), at most `wait`; whether
    // either came.
    bool WaitEndedOrAhead(std::chrono::milliseconds wait);
    // The connection has sent the file's first `bytes`.
    void Sent(uint64_t bytes);
    bool Ended() const { return EndedFlag.load(std::memory_order_acquire); }
    // What the export came to; only once Ended.
    const player::TExportResult& Result() const { return Outcome; }
    // The file being written (its temporary name) or written; "" before the
    // export has made it. The same file either way: the name is a second
    // link, so a reader that opened the temporary one reads on to the end.
    std::string File() const;
    int Channel() const { return Request.Channel; }

private:
    TExportRun(std::shared_ptr<const player::TRecordingLibrary> library, player::TExportRequest request,
               std::string folder);

    const std::shared_ptr<const player::TRecordingLibrary> Library;
    const player::TExportRequest Request;
    const std::string Folder;
    // Holds the export while it is LeadBytes ahead of the client.
    void Pace(uint64_t written, std::stop_token stop);

    std::mutex Lock;  // with Done: the end of the export, and the pace
    std::condition_variable_any Done;
    std::atomic<bool> EndedFlag{false};
    uint64_t WrittenBytes = 0;  // guarded by Lock
    uint64_t SentBytes = 0;     // guarded by Lock
    player::TExportResult Outcome;  // written by the export before EndedFlag
    std::jthread Exporter;          // last: stopped and joined first
};

}  // namespace talvane::net::web
