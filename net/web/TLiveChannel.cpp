#include "net/web/TLiveChannel.h"

#include <optional>

#include "net/web/TFrameCoder.h"

namespace talvane::net::web {
namespace {

constexpr size_t RingSlots = 128;
constexpr int32_t KindKeyFrame = 1;
constexpr int32_t KindHeader = 0x80;
constexpr auto PollInterval = std::chrono::milliseconds(20);

}  // namespace

TLiveChannel::TLiveChannel(int picturesPerSecond)
    : PictureInterval(1000 / (picturesPerSecond > 0 ? picturesPerSecond : 1)),
      Ring(RingSlots),
      Worker([this](std::stop_token stop) { Run(stop); }) {}

TLiveChannel::~TLiveChannel() {
    Close();
    Worker.request_stop();
    Wake.notify_all();
}

void TLiveChannel::TakePacket(const uint8_t* packet, int32_t length, int32_t kind) noexcept {
    if (length <= 0) return;
    if (kind == KindHeader) {
        if (const auto map = ReadStreamMap(packet, static_cast<size_t>(length)))
            Codec.store(static_cast<int>(map->Video), std::memory_order_relaxed);
    }
    if (Viewers.load(std::memory_order_relaxed) == 0) return;
    if (!Ring.Push(kind, packet, static_cast<size_t>(length))) Lost.store(true, std::memory_order_relaxed);
}

TLiveChannel::TViewer::TViewer(TLiveChannel& channel) : Channel(channel) {
    if (Channel.Viewers.fetch_add(1) == 0) {
        std::lock_guard guard(Channel.WakeLock);
        Channel.Wake.notify_all();
    }
}

TLiveChannel::TViewer::~TViewer() {
    Channel.Viewers.fetch_sub(1);
}

TLivePicture TLiveChannel::WaitPicture(uint64_t after, std::chrono::milliseconds wait) {
    std::unique_lock lock(PictureLock);
    PictureReady.wait_for(lock, wait, [&] { return Closed || Picture.Sequence > after; });
    return Picture;
}

const char* TLiveChannel::CodecName() const {
    switch (Codec.load(std::memory_order_relaxed)) {
        case static_cast<int>(TVideoCodec::Mpeg4): return "mpeg4";
        case static_cast<int>(TVideoCodec::H264): return "h264";
        case static_cast<int>(TVideoCodec::H265): return "h265";
        default: return "";
    }
}

void TLiveChannel::Close() {
    {
        std::lock_guard guard(PictureLock);
        Closed = true;
    }
    PictureReady.notify_all();
}

bool TLiveChannel::IsClosed() {
    std::lock_guard guard(PictureLock);
    return Closed;
}

void TLiveChannel::Run(std::stop_token stop) {
    std::optional<TFrameCoder> coder;
    bool waitKey = true;
    auto nextPicture = std::chrono::steady_clock::now();
    TRingPacket packet;
    while (!stop.stop_requested()) {
        if (Viewers.load() == 0) {
            // Nobody watches: let go of what is queued and sleep.
            while (Ring.Pop(packet)) {}
            coder.reset();
            waitKey = true;
            std::unique_lock lock(WakeLock);
            Wake.wait(lock, stop, [this] { return Viewers.load() > 0; });
            continue;
        }
        if (!Ring.Pop(packet)) {
            std::this_thread::sleep_for(PollInterval);
            continue;
        }
        if (Lost.exchange(false)) waitKey = true;
        if (packet.Kind == KindHeader) continue;
        if (waitKey) {
            if (packet.Kind != KindKeyFrame) continue;
            waitKey = false;
        }
        const int codec = Codec.load(std::memory_order_relaxed);
        const TVideoCodec video = codec < 0 ? TVideoCodec::Mpeg4 : static_cast<TVideoCodec>(codec);
        if (!coder || coder->Codec() != video) {
            coder.emplace(video);
            if (packet.Kind != KindKeyFrame) {
                waitKey = true;
                continue;
            }
        }
        bool got = false;
        for (const TEsUnit& unit : ReadEsUnits(packet.Data.data(), packet.Data.size()))
            if (unit.Video && coder->Decode(unit.Data.data(), unit.Data.size(), unit.Pts)) got = true;
        const auto now = std::chrono::steady_clock::now();
        if (!got || now < nextPicture) continue;
        nextPicture = now + PictureInterval;
        std::vector<uint8_t> jpeg = coder->EncodeJpeg();
        if (jpeg.empty()) continue;
        {
            std::lock_guard guard(PictureLock);
            Picture.Jpeg = std::make_shared<const std::vector<uint8_t>>(std::move(jpeg));
            ++Picture.Sequence;
            Picture.Made = now;
        }
        PictureReady.notify_all();
    }
}

}  // namespace talvane::net::web
