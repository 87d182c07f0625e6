#include "net/rtsp/TChannelPath.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "capture/tmsdk_abi.h"

namespace talvane::net {
namespace {

// A picture group larger than this is not cached (a camera with a very
// long key-frame interval): new readers then wait for the next key frame.
constexpr uint64_t GopCacheBytes = 8 * 1024 * 1024;

bool IsMediaPacket(int32_t kind) {
    return kind == TM_PACKET_KEY_FRAME || kind == TM_PACKET_P_FRAME || kind == TM_PACKET_BBP_GROUP ||
           kind == TM_PACKET_AUDIO;
}

}  // namespace

struct TChannelPath::TReader {
    uint64_t Id = 0;
    GstAppSrc* Video = nullptr;
    GstAppSrc* Audio = nullptr;
    bool WaitingForKey = true;
    bool CutBack = false;  // waits for a key frame because its queue was full
    bool Gone = false;     // dropped for falling behind; gets nothing more
    // The board time (90 kHz) that is stamped StartNs; later units are
    // stamped StartNs plus their distance from it.
    std::optional<uint64_t> FirstPts;
    uint64_t StartNs = 0;
    uint64_t LastPts = 0;

    ~TReader() {
        if (Video) gst_object_unref(Video);
        if (Audio) gst_object_unref(Audio);
    }
};

TChannelPath::TChannelPath(int32_t channel, TDroppedReader dropped) : Channel(channel), Dropped(std::move(dropped)) {}
TChannelPath::~TChannelPath() = default;

bool TChannelPath::Feed(const TRingPacket& packet) {
    if (packet.Kind == TM_PACKET_HEADER) {
        const auto map = ReadStreamMap(packet.Data.data(), packet.Data.size());
        if (!map) return false;
        std::lock_guard lock(Lock);
        const bool changed = map->Video != StreamMap.Video || map->Audio != StreamMap.Audio;
        StreamMap = *map;
        return changed;
    }
    if (!IsMediaPacket(packet.Kind)) return false;
    std::vector<TEsUnit> units = ReadEsUnits(packet.Data.data(), packet.Data.size());
    const bool keyPacket = packet.Kind == TM_PACKET_KEY_FRAME;
    std::vector<uint64_t> dropped;
    const TClock::time_point arrived = TClock::now();
    std::unique_lock lock(Lock);
    for (TEsUnit& unit : units) {
        const bool key = keyPacket && unit.Video;
        for (auto& reader : Readers)
            if (!Deliver(*reader, unit, key)) dropped.push_back(reader->Id);
        if (key) {
            Gop.clear();
            GopBytes = 0;
            GopValid = true;
        }
        if (!GopValid) continue;
        GopBytes += unit.Data.size();
        if (GopBytes > GopCacheBytes) {
            Gop.clear();
            GopBytes = 0;
            GopValid = false;
            continue;
        }
        if (unit.Video) NewestArrival = arrived;
        Gop.push_back({std::move(unit), key});
    }
    lock.unlock();
    if (Dropped)
        for (const uint64_t id : dropped) Dropped(Channel, id);
    return false;
}

void TChannelPath::Resync() {
    std::lock_guard lock(Lock);
    Gop.clear();
    GopBytes = 0;
    GopValid = false;
    for (auto& reader : Readers) reader->WaitingForKey = true;
}

TStreamMap TChannelPath::Map() const {
    std::lock_guard lock(Lock);
    return StreamMap;
}

bool TChannelPath::Deliver(TReader& reader, const TEsUnit& unit, bool key, std::optional<uint64_t> stamp) {
    if (reader.Gone) return true;
    if (reader.WaitingForKey) {
        if (!key) return true;
        if (reader.CutBack && gst_app_src_get_current_level_bytes(reader.Video) > ReaderQueueBytes / 2) {
            // A whole picture group later its queue has hardly moved: the
            // client does not read. Keeping it would only keep a full queue.
            reader.Gone = true;
            ++DropCount;
            std::fprintf(stderr, "talvane: rtsp: a client of channel %d still has not read its queue; it is disconnected\n",
                         Channel + 1);
            return false;
        }
        reader.WaitingForKey = false;
        reader.CutBack = false;
    }
    GstAppSrc* source = unit.Video ? reader.Video : reader.Audio;
    if (!source || unit.Data.empty()) return true;
    if (gst_app_src_get_current_level_bytes(source) + unit.Data.size() > ReaderQueueBytes) {
        reader.WaitingForKey = true;
        reader.CutBack = true;
        ++CutBackCount;
        std::fprintf(stderr, "talvane: rtsp: a client of channel %d falls behind; it goes on from the next key frame\n",
                     Channel + 1);
        return true;
    }
    GstBuffer* buffer = gst_buffer_new_memdup(unit.Data.data(), unit.Data.size());
    if (stamp) {
        GST_BUFFER_PTS(buffer) = *stamp;
    } else {
        const uint64_t pts = unit.Pts.value_or(reader.LastPts);
        reader.LastPts = pts;
        if (!reader.FirstPts) reader.FirstPts = pts;
        const uint64_t since = pts >= *reader.FirstPts ? pts - *reader.FirstPts : 0;
        GST_BUFFER_PTS(buffer) = reader.StartNs + gst_util_uint64_scale(since, GST_SECOND, 90000);
    }
    // Takes the buffer; never blocks (block=false), a stopped media drops it.
    (void)gst_app_src_push_buffer(source, buffer);
    return true;
}

uint64_t TChannelPath::AddReader(GstAppSrc* video, GstAppSrc* audio) {
    auto reader = std::make_unique<TReader>();
    reader->Video = GST_APP_SRC(gst_object_ref(video));
    reader->Audio = audio ? GST_APP_SRC(gst_object_ref(audio)) : nullptr;
    std::lock_guard lock(Lock);
    reader->Id = NextReaderId++;
    // One RTP clock tick (90 kHz) apart, so each cached picture keeps a
    // time stamp of its own on the wire.
    constexpr uint64_t Step = GST_SECOND / 90000 + 1;
    reader->StartNs = Gop.size() * Step;
    // Live units go on from the newest cached one's board time moved on by
    // how long ago it came (at most one frame interval, so no later picture
    // is stamped before it): the next picture is on time against the
    // media's clock, which starts now.
    std::optional<uint64_t> newest, before;
    for (auto it = Gop.rbegin(); it != Gop.rend() && !before; ++it) {
        if (!it->Unit.Video || !it->Unit.Pts) continue;
        (newest ? before : newest) = *it->Unit.Pts;
    }
    if (newest) {
        const uint64_t interval = before && *before < *newest ? *newest - *before : 0;
        const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(TClock::now() - NewestArrival);
        const uint64_t waitedTicks = static_cast<uint64_t>(std::max<int64_t>(0, waited.count())) * 90 / 1000;
        reader->FirstPts = *newest + std::min(waitedTicks, interval);
    }
    // A new reader has an empty queue: it is never dropped here.
    uint64_t stamp = 0;
    for (const TCachedUnit& cached : Gop) {
        (void)Deliver(*reader, cached.Unit, cached.Key, stamp);
        stamp += Step;
    }
    const uint64_t id = reader->Id;
    Readers.push_back(std::move(reader));
    return id;
}

void TChannelPath::RemoveReader(uint64_t id) {
    std::unique_ptr<TReader> removed;
    {
        std::lock_guard lock(Lock);
        for (auto it = Readers.begin(); it != Readers.end(); ++it) {
            if ((*it)->Id != id) continue;
            removed = std::move(*it);
            Readers.erase(it);
            break;
        }
    }
}

size_t TChannelPath::ReaderCount() const {
    std::lock_guard lock(Lock);
    return Readers.size();
}

uint64_t TChannelPath::CutBacks() const {
    std::lock_guard lock(Lock);
    return CutBackCount;
}

uint64_t TChannelPath::Drops() const {
    std::lock_guard lock(Lock);
    return DropCount;
}

}  // namespace talvane::net
