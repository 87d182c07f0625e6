// The recordings as the web service sees them: the player's index of every
// DVRDAT tree, scanned on the object's own worker (the scan cache makes a
// scan cheap when little changed).
//
// Two ways to ask:
//  - Current: the index at hand, at once (the first call waits for the
//    first scan). One that finds it older than a few seconds has a new scan
//    start in the background, whose result the following calls get. For
//    the timeline and the day list, where a few seconds do not matter.
//  - Since: an index from a scan that began at a given moment or later, so
//    it holds every file added, grown or removed before that moment. It
//    waits for such a scan (starting one, or waiting for the scan under way
//    to end and then starting the next), up to a given time. For downloads,
//    which must match the recordings at the time they were asked for.
//
// Threads: any connection thread. One scan at a time, on the object's own
// worker; the destructor stops a scan under way.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "player/library/TRecordingIndex.h"

namespace talvane::net::web {

class TRecordings {
public:
    using Clock = std::chrono::steady_clock;

    TRecordings() = default;
    ~TRecordings();
    TRecordings(const TRecordings&) = delete;
    TRecordings& operator=(const TRecordings&) = delete;

    std::shared_ptr<const player::TRecordingLibrary> Current();
    // An index from a scan begun at `since` or later; null when none is
    // ready within `wait`, or after Close.
    std::shared_ptr<const player::TRecordingLibrary> Since(Clock::time_point since, Clock::duration wait);
    // Since answers null from now on, at once (the service stops).
    void Close();

private:
    void StartScan();  // Lock held, no scan under way
    void Scan(std::stop_token stop, Clock::time_point begun);

    std::mutex Lock;  // guards everything below but Cache and Scanner's work
    std::condition_variable Scanned;  // a scan ended, or Close
    std::shared_ptr<const player::TRecordingLibrary> Library;
    Clock::time_point LibraryBegun{};  // when the scan that made Library began
    bool Scanning = false;
    bool Closed = false;
    player::TScanCache Cache;  // used by the scan under way only
    std::jthread Scanner;      // last: stopped and joined first
};

}  // namespace talvane::net::web
