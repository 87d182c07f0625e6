// The first and last video time stamps of a recording file, read from its
// head and its tail only (never by decoding or walking the whole file), and
// what state its end is in.
//
// Any thread; the file is opened read-only and closed before returning. A
// file that grows while it is read is read up to the size it had when
// opened.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

namespace talvane::player {

enum class TFileEnd {
    Finished,   // whole packs, then the end mark
    Open,       // whole packs and no end mark: still being written, or cut off by a crash
    Damaged,    // the tail is torn or holds bytes that are no packs
};

enum class TFileContent {
    Recording,  // packs with at least one video time stamp
    Empty,      // no bytes at all
    Foreign,    // does not start with a pack header: not a recording
    NoVideo,    // packs, but no video frame with a time stamp (yet)
};

struct TStreamTimes {
    TFileContent Content = TFileContent::Foreign;
    TFileEnd End = TFileEnd::Damaged;
    uint64_t Bytes = 0;     // the size read
    uint64_t FirstPts = 0;  // 90 kHz, of the first video frame
    uint64_t LastPts = 0;   // 90 kHz, of the last whole video frame
    // The clock reference of the header pack the file starts with, if it
    // does: the stream's clock when that header was written.
    bool StartsWithHeader = false;
    uint64_t HeaderScr = 0;
    // A stop request cut the read short: nothing above is to be kept.
    bool Stopped = false;
};

// Reads the head, then the tail in growing pieces. Linear in the bytes read,
// whatever they hold (up to 64 MB of tail for a file without a video frame
// near its end); a stop request is seen between a few hundred KB of work.
TStreamTimes ReadStreamTimes(const std::string& hostPath, std::stop_token stop = {});

}  // namespace talvane::player
