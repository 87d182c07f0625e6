// Decoding one channel's recordings ahead of the play clock, on a thread of
// its own.
//
// The decoder owns a copy of the channel's spans (in time order). A Seek
// flushes what was decoded and restarts at the key frame at or before the
// target (found in the pack layer, then a byte seek in libavformat); it
// delivers the last frame before the target and every frame from it on,
// running from one file into the next with a fresh demuxer and decoder (each
// file starts with its header and a key frame), so a recording split over
// files plays without a gap or a repeated frame. A gap between spans needs
// nothing special: the next frame simply has a later time.
//
// Frames wait in a small queue (a few frames); the thread sleeps while it is
// full. The play clock (on the UI thread) takes from the queue the newest
// frame due by its time.
//
// The live edge: at the end of a file the recorder still writes (it holds
// its lock), the decoder waits for more bytes instead of ending, and when
// the recorder has gone on to a next file it waits for the index to bring
// that file (UpdateSpans) and goes on there. A target past the end the
// index knows of a file being written is looked for in the bytes that came
// since.
//
// Threads: every public call is made on one thread (the UI thread); the
// worker is joined by the destructor (stop requested, waits wake at once).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "player/library/TRecordingIndex.h"

namespace talvane::player {

// The largest picture the player decodes and shows: 4096 x 3072 (12.6
// megapixels, 50 MB as BGRA; a 4K camera's 3840 x 2160 fits). A stream whose
// header claims more (damage, or a crafted file) is skipped like an
// unreadable file, and a bigger picture inside a stream is dropped, so its
// numbers never size an allocation.
inline constexpr int MaxFrameSide = 8192;
inline constexpr int64_t MaxFramePixels = int64_t(4096) * 3072;

// One decoded picture: 32-bit pixels, bytes B, G, R, 0xFF (what QImage's
// Format_RGB32 is on a little-endian machine), rows `Width * 4` bytes.
struct TDecodedFrame {
    int64_t TimeMs = 0;   // wall time by the index
    uint64_t Pts = 0;     // 90 kHz time stamp in its file
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Pixels;
    uint64_t Seek = 0;    // the seek it belongs to
};

class TChannelDecoder {
public:
    explicit TChannelDecoder(std::vector<TRecordingSpan> spans, size_t queueFrames = 8);
    ~TChannelDecoder();
    TChannelDecoder(const TChannelDecoder&) = delete;
    TChannelDecoder& operator=(const TChannelDecoder&) = delete;

    // Restarts at `timeMs`. Frames of earlier seeks are never delivered after it.
    void Seek(int64_t timeMs);

    // The newest queued frame with TimeMs <= clockMs (older ones are
    // dropped); nothing when none is due yet.
    std::optional<TDecodedFrame> TakeDue(int64_t clockMs);
    // The time of the next queued frame, if one is queued.
    std::optional<int64_t> NextFrameTime() const;
    // Everything after the target has been decoded and taken: nothing more
    // will come until the next seek.
    bool Finished() const;
    // The time of the newest frame queued since the last seek (taken or
    // not), if any: how far the decoder has come.
    std::optional<int64_t> NewestFrameTime() const;

    // A newer index of the channel (the same files, grown, and new ones):
    // the decoder goes on with it without a seek.
    void UpdateSpans(std::vector<TRecordingSpan> spans);

    // How long the decoder waits, after the recorder let go of the file it
    // followed, for an index that holds a next file.
    static constexpr int NextFileWaitMs = 10000;

private:
    void Run(std::stop_token stop);
    // Decodes the spans from `target` on; returns when done, on a newer
    // seek or on stop.
    void DecodeFrom(int64_t target, uint64_t seek, std::stop_token stop);
    // Queues a frame unless a newer seek came; waits while the queue is
    // full. False: stop or a newer seek.
    bool Deliver(TDecodedFrame frame, std::stop_token stop);

    using TSpans = std::shared_ptr<const std::vector<TRecordingSpan>>;
    TSpans CurrentSpans() const;
    // After `path` was read to its end while it was being written: waits
    // (up to NextFileWaitMs) for spans that hold a file after it; its
    // index there, or nothing (stop, a newer seek, no next file).
    std::optional<size_t> WaitForNextFile(const std::string& path, uint64_t seek, TSpans& spans,
                                          std::stop_token stop);

    TSpans Spans;  // replaced whole by UpdateSpans; under Mutex
    uint64_t SpansSerial = 0;
    const size_t QueueFrames;
    mutable std::mutex Mutex;
    std::condition_variable_any Changed;
    std::deque<TDecodedFrame> Queue;
    uint64_t SeekSerial = 0;      // bumped by Seek
    int64_t SeekTarget = 0;
    bool DoneForSeek = true;      // the worker finished the current seek
    std::optional<int64_t> Newest;  // of the current seek
    std::jthread Worker;          // last: joined before the rest goes
};

}  // namespace talvane::player
