/*
 * Carries packets from board threads to one worker thread, and pictures and H.264 units from that
 * worker to connection threads. TakePacket takes the codec from header packets and pushes every
 * packet into the ring. Run pops packets, keeps the group since the last key frame, hands each
 * packet to KeepVideo and, while viewers exist, decodes and encodes a JPEG at most once per
 * PictureInterval. PictureLock guards Picture, Closed and the video group, with PictureReady and
 * VideoReady for the waiters. ListenersLock guards the wake callbacks.
 */
#include "net/web/TLiveChannel.h"

#include <optional>

#include "net/web/TFrameCoder.h"

namespace talvane::net::web {
namespace {

// When every slot is full, TakePacket sets Lost instead of waiting.
constexpr size_t RingSlots = 128;
// Packet kinds as TakePacket receives them; Run treats any other value as an ordinary packet.
constexpr int32_t KindKeyFrame = 1;
constexpr int32_t KindHeader = 0x80;
// The worker polls the ring instead of being woken, sleeping this long each time it finds the ring
// empty.
constexpr auto PollInterval = std::chrono::milliseconds(20);
constexpr size_t MaxGroupBytes = 8 * 1024 * 1024;

}  // namespace

// Example: 5 pictures per second gives 200 ms, 3 gives 333 ms by integer division, and zero or
// less counts as 1, giving 1000 ms. Worker is declared last, so Run starts only after Ring exists.
TLiveChannel::TLiveChannel(int picturesPerSecond)
    : PictureInterval(1000 / (picturesPerSecond > 0 ? picturesPerSecond : 1)),
      Ring(RingSlots),
      Worker([this](std::stop_token stop) { Run(stop); }) {}

// Close wakes the waiters and gives the listeners their last call; then Worker, declared last and
// so destroyed first, requests stop and joins before any other member goes.
TLiveChannel::~TLiveChannel() {
    Close();
}

// A header updates Codec only when ReadStreamMap parses it, and still goes into the ring like any
// other packet.
void TLiveChannel::TakePacket(const uint8_t* packet, int32_t length, int32_t kind) noexcept {
    if (length <= 0) return;
    if (kind == KindHeader) {
        if (const auto map = ReadStreamMap(packet, static_cast<size_t>(length)))
            Codec.store(static_cast<int>(map->Video), std::memory_order_relaxed);
    }
    if (!Ring.Push(kind, packet, static_cast<size_t>(length))) Lost.store(true, std::memory_order_relaxed);
}

TLiveChannel::TViewer::TViewer(TLiveChannel& channel) : Channel(channel) {
    Channel.Viewers.fetch_add(1);
}

TLiveChannel::TViewer::~TViewer() {
    Channel.Viewers.fetch_sub(1);
}

// A timeout or Close still returns the current Picture, so callers compare its Sequence with
// `after`.
TLivePicture TLiveChannel::WaitPicture(uint64_t after, std::chrono::milliseconds wait) {
    std::unique_lock lock(PictureLock);
    PictureReady.wait_for(lock, wait, [&] { return Closed || Picture.Sequence > after; });
    return Picture;
}

std::vector<TVideoUnitPtr> TLiveChannel::WaitVideo(uint64_t after, std::chrono::milliseconds wait) {
    std::unique_lock lock(PictureLock);
    VideoReady.wait_for(lock, wait, [&] { return Closed || (!VideoGroup.empty() && VideoGroup.back()->Sequence > after); });
    if (VideoGroup.empty() || VideoGroup.back()->Sequence <= after) return {};
    // Example: the group holds 10..14; after = 12 gives 13 and 14 (offset 12 + 1 - 10 = 3); after
    // = 5 gives all five.
    if (VideoGroup.front()->Sequence > after + 1) return VideoGroup;  // missed some: from the key frame
    return {VideoGroup.begin() + static_cast<std::ptrdiff_t>(after + 1 - VideoGroup.front()->Sequence),
            VideoGroup.end()};
}

// Only the first video unit of a key packet is marked Key, and units are dropped while the group
// is empty and not starting with a key, so the group always begins with a key unit.
void TLiveChannel::KeepVideo(const TRingPacket& packet, bool key) {
    if (Codec.load(std::memory_order_relaxed) != static_cast<int>(TVideoCodec::H264)) {
        DropVideo();
        return;
    }
    std::vector<std::shared_ptr<TVideoUnit>> units;
    for (TEsUnit& unit : ReadEsUnits(packet.Data.data(), packet.Data.size())) {
        if (!unit.Video || unit.Data.empty()) continue;
        if (!unit.Pts) {
            // A unit without a time cannot be placed: the viewers wait for
            // the next key frame.
            DropVideo();
            return;
        }
        auto one = std::make_shared<TVideoUnit>();
        one->Key = key && units.empty();
        one->Pts = *unit.Pts;
        one->Dts = unit.Dts.value_or(*unit.Pts);
        one->Data = std::move(unit.Data);
        units.push_back(std::move(one));
    }
    if (units.empty()) return;
    {
        std::lock_guard guard(PictureLock);
        if (key) VideoGroup.clear();
        if (VideoGroup.empty() && !units.front()->Key) return;
        for (auto& unit : units) {
            // Sequence is never reset when the group is cleared, so a viewer's `after` stays
            // comparable from one group to the next.
            unit->Sequence = ++VideoSequence;
            VideoGroup.push_back(std::move(unit));
        }
    }
    VideoReady.notify_all();
    TellListeners();
}

void TLiveChannel::DropVideo() {
    std::lock_guard guard(PictureLock);
    VideoGroup.clear();
}

// -1 and any unlisted value give "".
const char* TLiveChannel::CodecName() const {
    switch (Codec.load(std::memory_order_relaxed)) {
        case static_cast<int>(TVideoCodec::Mpeg4): return "mpeg4";
        case static_cast<int>(TVideoCodec::H264): return "h264";
        case static_cast<int>(TVideoCodec::H265): return "h265";
        default: return "";
    }
}

// Closed is set under the lock, so a waiter cannot test its predicate between the store and the
// notify and then sleep through the notify.
void TLiveChannel::Close() {
    {
        std::lock_guard guard(PictureLock);
        Closed = true;
    }
    PictureReady.notify_all();
    VideoReady.notify_all();
    TellListeners();
    // From now nobody is told: the service's network is going, and a
    // wake-up must not reach it.
    std::lock_guard guard(ListenersLock);
    ListenersClosed = true;
}

// Callbacks run with ListenersLock held, so a TListener destructor on another thread waits until
// the running calls end.
void TLiveChannel::TellListeners() {
    std::lock_guard guard(ListenersLock);
    if (ListenersClosed) return;
    for (auto& [id, wake] : Listeners) wake();
}

TLiveChannel::TListener::TListener(TLiveChannel& channel, std::function<void()> wake) : Channel(channel) {
    std::lock_guard guard(Channel.ListenersLock);
    Id = ++Channel.NextListener;
    Channel.Listeners.emplace(Id, std::move(wake));
}

TLiveChannel::TListener::~TListener() {
    std::lock_guard guard(Channel.ListenersLock);
    Channel.Listeners.erase(Id);
}

bool TLiveChannel::IsClosed() {
    std::lock_guard guard(PictureLock);
    return Closed;
}

void TLiveChannel::Run(std::stop_token stop) {
    // The packets since the last key frame: a new viewer gets a picture at
    // once, decoded from them, instead of waiting for the next key frame.
    std::vector<TRingPacket> group;
    size_t groupBytes = 0;
    std::optional<TFrameCoder> coder;
    bool waitKey = true;
    auto nextPicture = std::chrono::steady_clock::now();
    TRingPacket packet;
    while (!stop.stop_requested()) {
        if (!Ring.Pop(packet)) {
            std::this_thread::sleep_for(PollInterval);
            continue;
        }
        // A packet lost in the ring resets the group, the decoder and the kept H.264 units, and
        // the next key frame starts over.
        if (Lost.exchange(false)) {
            waitKey = true;
            group.clear();
            groupBytes = 0;
            coder.reset();
            DropVideo();
        }
        if (packet.Kind == KindHeader) continue;
        if (packet.Kind == KindKeyFrame) {
            waitKey = false;
            group.clear();
            groupBytes = 0;
        }
        if (waitKey) continue;
        if (groupBytes + packet.Data.size() > MaxGroupBytes) {
            // A group this long is no use for a quick start: wait for the next.
            waitKey = true;
            group.clear();
            groupBytes = 0;
            coder.reset();
            DropVideo();
            continue;
        }
        groupBytes += packet.Data.size();
        group.push_back(packet);
        KeepVideo(packet, packet.Kind == KindKeyFrame);
        // With nobody watching, the group is still kept but the decoder is freed; the next viewer
        // rebuilds it from the group.
        if (Viewers.load() == 0) {
            coder.reset();
            continue;
        }
        const int codec = Codec.load(std::memory_order_relaxed);
        // MPEG-4 is assumed until a header names a codec; a header naming another codec rebuilds
        // the decoder below.
        const TVideoCodec video = codec < 0 ? TVideoCodec::Mpeg4 : static_cast<TVideoCodec>(codec);
        bool got = false;
        auto decode = [&](const TRingPacket& one) {
            for (const TEsUnit& unit : ReadEsUnits(one.Data.data(), one.Data.size()))
                if (unit.Video && coder->Decode(unit.Data.data(), unit.Data.size(), unit.Pts)) got = true;
        };
        if (!coder || coder->Codec() != video) {
            // A viewer came: catch up from the group's key frame.
            coder.emplace(video);
            for (const TRingPacket& one : group) decode(one);
            // A zeroed time lets the catch-up picture out at once.
            nextPicture = {};
        } else {
            decode(packet);
        }
        const auto now = std::chrono::steady_clock::now();
        // Every packet is decoded, but at 5 pictures per second a 25-frame stream yields about one
        // JPEG for every five frames.
        if (!got || now < nextPicture) continue;
        nextPicture = now + PictureInterval;
        std::vector<uint8_t> jpeg = coder->EncodeJpeg();
        // A failed encode keeps the old picture and still uses up the interval.
        if (jpeg.empty()) continue;
        {
            std::lock_guard guard(PictureLock);
            // A new buffer each time, so viewers holding the previous TJpeg keep it unchanged.
            Picture.Jpeg = std::make_shared<const std::vector<uint8_t>>(std::move(jpeg));
            ++Picture.Sequence;
            Picture.Made = now;
        }
        PictureReady.notify_all();
        TellListeners();
    }
}

}  // namespace talvane::net::web
