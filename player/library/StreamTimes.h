// The first and last video time stamps of a recording file, read from its
// head and its tail only (never by decoding or walking the whole file), and
// what state its end is in.
//
// Any thread; the file is opened read-only and closed before returning. A
// file that grows while it is read is read up to the size it had when
// opened.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace talvane::player {

// Two video frames further apart than this (90 kHz ticks) have a hole
// between them: the stretches of pictures on either side are shown, listed
// and played as stretches of their own. A recording runs at 1 to 30 frames
// a second, so two seconds is far beyond any frame step.
inline constexpr int64_t HoleTicks = 2 * 90000;

// A run of frames inside one file without a hole: the time stamps of its
// first and last frame.
struct TPtsRange {
    uint64_t FirstPts = 0;
    uint64_t LastPts = 0;
};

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
    uint64_t FirstScr = 0;  // the clock reference of the pack that carries it
    uint64_t LastPts = 0;   // 90 kHz, of the last whole video frame
    // The clock reference of the header pack the file starts with, if it
    // does: the stream's clock when that header was written.
    bool StartsWithHeader = false;
    uint64_t HeaderScr = 0;
    // The run marks of the first and last video frames (a copied camera's;
    // none in a recording the board encoded): when they differ, pictures
    // are missing somewhere between them.
    std::optional<uint32_t> FirstRun;
    std::optional<uint32_t> LastRun;
    // A stop request cut the read short: nothing above is to be kept.
    bool Stopped = false;
    // The runs of frames between holes, in file order, when the whole file
    // was walked (ReadBursts); empty: one run from FirstPts to LastPts.
    std::vector<TPtsRange> Bursts;
};

// Reads the head, then the tail in growing pieces. Linear in the bytes read,
// whatever they hold (up to 64 MB of tail for a file without a video frame
// near its end); a stop request is seen between a few hundred KB of work.
TStreamTimes ReadStreamTimes(const std::string& hostPath, std::stop_token stop = {});

}  // namespace talvane::player

namespace talvane::player {

// Walks every pack of the file (the pack layer only: no decode; damaged
// bytes are passed at the next whole pack) up to `bytes` and splits its
// video frames into runs wherever the time stamp jumps forward by more than
// HoleTicks or goes back by more (a smaller step back is B-picture order).
// A file that is one run gives an empty list. False
// on a stop request (the result is then not to be kept). Linear in the
// bytes; the stop request is looked at every 256 KB.
bool ReadBursts(const std::string& hostPath, uint64_t bytes, std::vector<TPtsRange>& bursts,
                std::stop_token stop = {});

}  // namespace talvane::player
