// One channel's live picture for the web: the stream packets it is handed
// are decoded and turned into JPEG pictures at a modest rate, by one
// worker per channel shared by every viewer of it.
//
// The worker decodes only while someone watches (TViewer); with no viewer
// it keeps the packets since the last key frame, so a new viewer gets a
// picture at once. Packets reach the worker through a lock-free ring; a
// full ring loses the packet for the web only, and the worker then waits
// for the next key frame. The
// newest picture is kept as a shared value: viewers take it when they are
// ready, so a slow viewer skips pictures and never holds a packet.
//
// Threads: TakePacket on board threads (never waits); Watch/WaitPicture
// on connection threads; the worker is the object's own. For H.264 the
// worker also keeps the access units since the last key frame, untouched,
// for viewers that are sent the camera's own stream (WaitVideo).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "net/ProgramStreamUnits.h"
#include "net/rtsp/TPacketRing.h"

namespace talvane::net::web {

using TJpeg = std::shared_ptr<const std::vector<uint8_t>>;

// One access unit of an H.264 channel as the camera sent it (Annex B).
struct TVideoUnit {
    uint64_t Sequence = 0;  // grows by one per unit
    bool Key = false;
    uint64_t Pts = 0;       // 90 kHz
    uint64_t Dts = 0;       // 90 kHz, the PTS when the stream gave none
    std::vector<uint8_t> Data;
};
using TVideoUnitPtr = std::shared_ptr<const TVideoUnit>;

struct TLivePicture {
    TJpeg Jpeg;               // null: none yet
    uint64_t Sequence = 0;    // grows by one per picture
    std::chrono::steady_clock::time_point Made{};
};

class TLiveChannel {
public:
    // `picturesPerSecond`: at most that many JPEG pictures are made.
    explicit TLiveChannel(int picturesPerSecond = 5);
    ~TLiveChannel();
    TLiveChannel(const TLiveChannel&) = delete;
    TLiveChannel& operator=(const TLiveChannel&) = delete;

    void TakePacket(const uint8_t* packet, int32_t length, int32_t kind) noexcept;

    // Counts a viewer while it lives.
    class TViewer {
    public:
        explicit TViewer(TLiveChannel& channel);
        ~TViewer();
        TViewer(const TViewer&) = delete;
        TViewer& operator=(const TViewer&) = delete;

    private:
        TLiveChannel& Channel;
    };

    // The newest picture once its Sequence is above `after`, waiting up to
    // `wait`; the current one (maybe older or none) when the wait ends.
    TLivePicture WaitPicture(uint64_t after, std::chrono::milliseconds wait);
    // H.264 units for viewers that take the stream as it is: those after
    // `after`, or the whole group since the last key frame when `after` is
    // older than it (a new or slow viewer starts there), waiting up to
    // `wait` for one; empty when none came.
    std::vector<TVideoUnitPtr> WaitVideo(uint64_t after, std::chrono::milliseconds wait);
    // The codec the last header packet named ("mpeg4", "h264", "h265"), or
    // "" before any.
    const char* CodecName() const;
    // Calls `wake` whenever a new picture or video unit is ready, and at the
    // close, while the returned handle lives. `wake` runs on the worker's
    // thread and must only hand the news on (post, notify), never wait.
    class TListener {
    public:
        TListener(TLiveChannel& channel, std::function<void()> wake);
        ~TListener();
        TListener(const TListener&) = delete;
        TListener& operator=(const TListener&) = delete;

    private:
        TLiveChannel& Channel;
        uint64_t Id;
    };

    // Wakes every waiter for good (the service stops); listeners are told
    // once more and never after Close returns.
    void Close();
    bool IsClosed();

private:
    void Run(std::stop_token stop);
    void KeepVideo(const TRingPacket& packet, bool key);
    void DropVideo();
    void TellListeners();

    const std::chrono::milliseconds PictureInterval;
    TPacketRing Ring;
    std::atomic<int> Viewers{0};
    std::atomic<bool> Lost{false};
    std::atomic<int> Codec{-1};  // a TVideoCodec value, -1 none yet

    std::mutex PictureLock;  // guards Picture and Closed
    std::condition_variable PictureReady;
    TLivePicture Picture;
    bool Closed = false;

    // The H.264 units since the last key frame, guarded by PictureLock too.
    std::condition_variable VideoReady;
    std::vector<TVideoUnitPtr> VideoGroup;
    uint64_t VideoSequence = 0;

    // Held while the listeners are called, so a listener is never called
    // after its handle is gone.
    std::mutex ListenersLock;
    std::map<uint64_t, std::function<void()>> Listeners;
    bool ListenersClosed = false;  // after Close
    uint64_t NextListener = 0;

    std::jthread Worker;  // last: stopped first
};

}  // namespace talvane::net::web
