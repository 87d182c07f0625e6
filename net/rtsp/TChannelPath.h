// One channel's path from the recorder's packets to its network readers
// (one per RTSP client's media): the channel's codecs, the pictures since
// the last key frame (so a new reader starts at once, on a key frame), and
// every reader with its own bounded queue (its appsrc, capped in bytes).
//
// A new reader's cached pictures go out stamped one RTP tick apart from
// zero (its media's clock starts as the media is made), and live pictures
// follow at the board's pace from the newest cached one, moved on by how
// long ago that one came: the client decodes
// the cached ones at once and then stays at the live edge, instead of
// playing the cached group at its own pace and trailing the camera by a
// key-frame interval for as long as it watches.
//
// A reader whose queue is full is cut back: it drops everything until the
// next key frame and goes on from there, so a slow client never holds
// packets and never sees a broken picture. A reader whose queue is still
// more than half full when that key frame comes has not kept up at all (a
// client that stopped reading): it is dropped for good and the owner is told
// through `dropped`, so the client can be disconnected. The source side never
// learns how many readers there are.
//
// Threads: Feed runs on the service's fan-out thread; AddReader and
// RemoveReader on the service's main-loop thread; Map on either. One lock
// guards everything; nothing here ever waits on a client (appsrc pushes
// never block). `dropped` is called on the fan-out thread, outside the lock.
#pragma once

#include <gst/app/gstappsrc.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "net/ProgramStreamUnits.h"
#include "net/rtsp/TPacketRing.h"

namespace talvane::net {

class TChannelPath {
public:
    // Told the id of a reader that was dropped for falling behind.
    using TDroppedReader = std::function<void(int32_t channel, uint64_t readerId)>;

    // `channel` 0..15, for messages.
    explicit TChannelPath(int32_t channel, TDroppedReader dropped = {});
    ~TChannelPath();
    TChannelPath(const TChannelPath&) = delete;
    TChannelPath& operator=(const TChannelPath&) = delete;

    // What a reader's appsrc may hold before it is cut back.
    static constexpr uint64_t ReaderQueueBytes = 2 * 1024 * 1024;

    // One board packet. True when it changed the channel's codecs.
    bool Feed(const TRingPacket& packet);
    // Packets were lost before the path: every reader and the cache wait
    // for the next key frame.
    void Resync();

    TStreamMap Map() const;

    // Takes a reference on both sources (`audio` may be null) and hands the
    // new reader the pictures since the last key frame. Returns its id.
    uint64_t AddReader(GstAppSrc* video, GstAppSrc* audio);
    void RemoveReader(uint64_t id);
    size_t ReaderCount() const;
    // How many times a reader was cut back to a key frame since start.
    uint64_t CutBacks() const;
    // How many readers were dropped for falling behind since start.
    uint64_t Drops() const;

private:
    struct TReader;
    struct TCachedUnit {
        TEsUnit Unit;
        bool Key = false;
    };
    // False when the reader was dropped now. `stamp` (nanoseconds) replaces
    // the time from the unit's own time stamp.
    bool Deliver(TReader& reader, const TEsUnit& unit, bool key, std::optional<uint64_t> stamp = std::nullopt);

    const int32_t Channel;
    const TDroppedReader Dropped;
    mutable std::mutex Lock;
    TStreamMap StreamMap;
    using TClock = std::chrono::steady_clock;
    std::vector<TCachedUnit> Gop;  // from the last key frame on
    TClock::time_point NewestArrival;  // of the newest cached picture
    uint64_t GopBytes = 0;
    bool GopValid = false;
    std::vector<std::unique_ptr<TReader>> Readers;
    uint64_t NextReaderId = 1;
    uint64_t CutBackCount = 0;
    uint64_t DropCount = 0;
};

}  // namespace talvane::net
