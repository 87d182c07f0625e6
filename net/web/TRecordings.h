// The recordings as the web service sees them: the player's index of every
// DVRDAT tree, scanned again when a request finds it older than a few
// seconds (the scan cache makes that cheap when nothing changed).
//
// Threads: any connection thread; one scan at a time, the others wait for
// it and share its result.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "player/library/TRecordingIndex.h"

namespace talvane::net::web {

class TRecordings {
public:
    std::shared_ptr<const player::TRecordingLibrary> Current();

private:
    std::mutex Lock;  // guards everything below
    player::TScanCache Cache;
    std::shared_ptr<const player::TRecordingLibrary> Library;
    std::chrono::steady_clock::time_point ScannedAt{};
};

}  // namespace talvane::net::web
