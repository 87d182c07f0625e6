// One channel's path from the recorder's packets to its network readers
// (one per RTSP client's media): the channel's codecs, the pictures since
// the last key frame (so a new reader starts at once, on a key frame), and
// every reader with its own bounded queue (its appsrc, capped in bytes).
//
// A reader whose queue is full is cut back: it drops everything until the
// next key frame and goes on from there, so a slow client never holds
// packets and never sees a broken picture. The source side never learns how
// many readers there are.
//
// Threads: Feed runs on the service's fan-out thread; AddReader and
// RemoveReader on the service's main-loop thread; Map on either. One lock
// guards everything; nothing here ever waits on a client (appsrc pushes
// never block).
#pragma once

#include <gst/app/gstappsrc.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "net/ProgramStreamUnits.h"
#include "net/rtsp/TPacketRing.h"

namespace talvane::net {

class TChannelPath {
public:
    // `channel` 0..15, for messages.
    explicit TChannelPath(int32_t channel);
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

private:
    struct TReader;
    struct TCachedUnit {
        TEsUnit Unit;
        bool Key = false;
    };
    void Deliver(TReader& reader, const TEsUnit& unit, bool key);

    const int32_t Channel;
    mutable std::mutex Lock;
    TStreamMap StreamMap;
    std::vector<TCachedUnit> Gop;  // from the last key frame on
    uint64_t GopBytes = 0;
    bool GopValid = false;
    std::vector<std::unique_ptr<TReader>> Readers;
    uint64_t NextReaderId = 1;
    uint64_t CutBackCount = 0;
};

}  // namespace talvane::net
