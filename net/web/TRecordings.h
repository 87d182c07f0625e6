// The recordings as the web service sees them: the player's index of every
// DVRDAT tree. The first request scans; later ones get the index at hand at
// once, and one that finds it older than a few seconds has a new scan start
// in the background (the scan cache makes it cheap when nothing changed),
// whose result the following requests get. So a request never waits for a
// rescan, and the index it gets is at most a few seconds and one scan old.
//
// Threads: any connection thread. One scan at a time, on the object's own
// worker; the destructor stops a scan under way.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "player/library/TRecordingIndex.h"

namespace talvane::net::web {

class TRecordings {
public:
    std::shared_ptr<const player::TRecordingLibrary> Current();

private:
    void Rescan(std::stop_token stop);

    std::mutex FirstScanLock;  // the first scan, made inline
    std::mutex Lock;           // guards Library, ScannedAt and Scanning
    std::shared_ptr<const player::TRecordingLibrary> Library;
    std::chrono::steady_clock::time_point ScannedAt{};
    bool Scanning = false;
    player::TScanCache Cache;  // used by one scan at a time
    std::jthread Scanner;      // last: stopped and joined first
};

}  // namespace talvane::net::web
