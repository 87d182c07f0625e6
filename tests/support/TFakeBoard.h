// An in-process capture board for tests.
//
// TFakeBoard stands in for libtmSDK.so: Functions() gives a TTmSdkFunctions
// table whose entries forward to the one current fake (the most recently
// constructed one still alive; tests make one at a time). Every call is
// recorded in order with its arguments, results are configurable, and each
// channel delivers scripted packets on a thread of its own, as a board does:
// MP4Sys_StartVideoCapture starts the channel's delivery thread, and
// MP4Sys_StopVideoCapture / MP4Sys_ChannelClose join it, so no stream
// callback for the channel runs after they return.
//
// A scripted packet is {kind, read result, bytes}. The delivery thread takes
// the channel's script in order, makes the packet the pending one and calls
// the registered stream callback; the callback's MP4Sys_ReadStreamData hands
// the pending packet over (once). Fault switches: a stall (nothing delivered
// until MP4Sys_ResetDSP), identical packets (the last packet again and again
// until MP4Sys_ResetDSP) and lengths that lie (TFakePacket::ReportedLength).
//
// Configuration members are set by the test before the code under test runs;
// the call log and counters may be read at any time.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/TTmSdk.h"

namespace talvane::test {

struct TFakePacket {
    int32_t Kind = TM_PACKET_P_FRAME;
    int32_t Result = TM_READ_CONTINUING;
    std::vector<uint8_t> Bytes;
    // The length MP4Sys_ReadStreamData reports; nothing means Bytes.size().
    // A lie (negative, or more than the caller's room) never makes the fake
    // write more than the room it was given.
    std::optional<int32_t> ReportedLength;
};

// A packet of `length` bytes whose content depends on `seed`, so packets
// differ and a golden comparison notices a byte out of place.
TFakePacket MakePacket(int32_t kind, int32_t result, size_t length, uint32_t seed);

// The packet with an MPEG-2 pack header at its start whose clock reference
// is `clock90k` (its first 14 bytes are replaced; it must have as many), as
// every packet of the boards begins: the recorder takes its times from it.
TFakePacket WithPackClock(TFakePacket packet, uint64_t clock90k);

// The packets a recording is made of, with the read results a board gives
// them: the header and a key frame start a stream, other frames go on.
inline TFakePacket HeaderPacket(size_t length, uint32_t seed = 7) {
    return MakePacket(TM_PACKET_HEADER, TM_READ_START_POINT, length, seed);
}
inline TFakePacket KeyPacket(size_t length, uint32_t seed) {
    return MakePacket(TM_PACKET_KEY_FRAME, TM_READ_START_POINT, length, seed);
}
inline TFakePacket PFramePacket(size_t length, uint32_t seed) {
    return MakePacket(TM_PACKET_P_FRAME, TM_READ_CONTINUING, length, seed);
}

// One recorded library call.
struct TFakeCall {
    std::string Name;                  // without the MP4Sys_ prefix
    std::vector<int64_t> Args;         // integer arguments, in order
    std::vector<TMRect> Rects;         // rectangles passed (preview, motion)
    std::vector<uint16_t> Line1;       // OSD words up to and with the 0 word
    std::vector<uint16_t> Line2;
    std::string Text;                  // file name (SaveYUVToBmpFile)
    const void* Pointer = nullptr;     // the window of StartVideoPreview
};

class TFakeBoard {
public:
    TFakeBoard();
    ~TFakeBoard();
    TFakeBoard(const TFakeBoard&) = delete;
    TFakeBoard& operator=(const TFakeBoard&) = delete;

    // The table that forwards to this fake; bind it with TTmSdk(Functions()).
    TTmSdkFunctions Functions() const;

    // ---- results (set before use) ----
    int32_t InitResult = 1;
    int32_t TotalDSPs = 4;
    // Handle MP4Sys_ChannelOpen returns for a channel; default HandleOf(i).
    std::map<int32_t, int32_t> OpenResult;
    int32_t SaveBmpResult = 0;
    // MP4Sys_GetVideoSignal's answer by channel index (1, a signal, when
    // not set; 0 no signal; below 0 the board cannot tell).
    std::map<int32_t, int32_t> VideoSignal;
    // Bytes MP4Sys_GetOriginalImage reports (CIF by default).
    int32_t OriginalImageBytes = 202752;
    // Time between two deliveries of a channel; 0 = as fast as the callback
    // takes them. Set before capture starts.
    void SetDeliveryInterval(int32_t channel, std::chrono::microseconds interval);
    // Called on the calling thread, outside the fake's lock, after each call
    // is recorded (and for each Note): lets a test look at the program's
    // state at the moment of a particular call.
    std::function<void(const TFakeCall&)> OnCall;
    // Record MP4Sys_ReadStreamData calls too (off by default: a long run
    // would fill the log).
    bool LogStreamReads = false;

    // The handle a channel gets unless OpenResult says otherwise. Distinct
    // from the index, so a test notices a handle passed where an index
    // belongs and the reverse.
    static int32_t HandleOf(int32_t channel) { return 0x100 + channel; }

    // ---- scripting ----
    // Replaces the channel's script. With `loop` the script starts over when
    // it ends (a board that never stops delivering); without, the delivery
    // thread waits for more once it is used up.
    void SetScript(int32_t channel, std::vector<TFakePacket> packets, bool loop = false);
    // Appends packets to the channel's script.
    void Append(int32_t channel, std::vector<TFakePacket> packets);
    // Motion results handed out by MP4Sys_MotionAnalyzer for the channel, one
    // entry per call; when used up, every result is -1 (no motion).
    void QueueMotionResults(int32_t channel, std::vector<std::array<int32_t, 4>> results);

    // Delivers one packet on the calling thread, as the board's own thread
    // would: makes it pending and calls the registered callback.
    void Deliver(int32_t channel, const TFakePacket& packet);
    // Calls the registered callback with an arbitrary channel index and no
    // pending packet (a confused library).
    void CallCallback(int32_t channel);

    // ---- fault switches (cleared by MP4Sys_ResetDSP of the channel) ----
    void Stall(int32_t channel);
    void RepeatLastPacket(int32_t channel);
    // The channel's next MP4Sys_ReadStreamData throws this exception (an
    // in-process stand-in for a failure deep inside the packet's handling).
    void ThrowOnNextRead(int32_t channel, std::exception_ptr error);

    // Adds an entry of the test's own to the call log ("#name"), so events
    // outside the board (the window port) show in the same order.
    void Note(const std::string& name, std::vector<int64_t> args = {});

    // Joins every delivery thread (as MP4Sys_StopVideoCapture on every
    // channel would); tests call it before they destroy what the callback
    // uses.
    void StopAllDelivery();

    // ---- observation ----
    std::vector<TFakeCall> Calls() const;
    // Names of recorded calls in order, leaving out stream reads.
    std::vector<std::string> CallNames() const;
    // Calls with this name, in order.
    std::vector<TFakeCall> CallsNamed(const std::string& name) const;
    void ClearCalls();

    uint64_t DeliveredPackets(int32_t channel) const;
    uint64_t DeliveredBytes(int32_t channel) const;
    bool Capturing(int32_t channel) const;
    // Waits until the channel's script is used up (and the last callback has
    // returned), or the timeout passes. False on timeout.
    bool WaitScriptDone(int32_t channel,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Waits until no callback of the channel is running (after Stall, no
    // further one will start).
    bool WaitIdle(int32_t channel,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Waits until at least `count` packets were delivered to the channel.
    bool WaitDelivered(int32_t channel, uint64_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // The registered stream callback and its context.
    TMStreamReadCallback Callback() const;
    void* CallbackContext() const;

    // Entry points, called through the table's forwarders.
    int32_t InitDSPs();
    int32_t DeInitDSPs();
    int32_t ResetDSP(int32_t dsp);
    int32_t GetTotalDSPs();
    int32_t ChannelOpen(int32_t channel);
    int32_t ChannelClose(int32_t h);
    int32_t StartVideoPreview(int32_t h, TMPreviewSurface* window, TMRect* rect, int32_t overlay,
                              int32_t format, int32_t rate);
    int32_t StopVideoPreview(int32_t h);
    int32_t RegisterStreamReadCallback(TMStreamReadCallback callback, void* context);
    int32_t ReadStreamData(int32_t h, void* buffer, int32_t* length, int32_t* kind);
    int32_t StartVideoCapture(int32_t h);
    int32_t StopVideoCapture(int32_t h);
    int32_t CaptureIFrame(int32_t h);
    int32_t SetVideoPara(int32_t h, int32_t b, int32_t c, int32_t s, int32_t hue);
    int32_t SetVideoStandard(int32_t h, uint32_t standard);
    int32_t SetStreamType(int32_t h, int32_t type);
    int32_t SetEncoderPictureFormat(int32_t h, int32_t format);
    int32_t SetIBPMode(int32_t h, int32_t key, int32_t b, int32_t p, int32_t rate);
    int32_t SetDefaultQuant(int32_t h, int32_t i, int32_t p, int32_t b);
    int32_t SetupBitrateControl(int32_t h, int32_t maxBps, int32_t constant);
    int32_t SetLanguage(int32_t h, int32_t language);
    int32_t SetOsd(int32_t h, int32_t enable);
    int32_t SetOsdDisplayMode(int32_t h, int32_t brightness, int32_t translucent, int32_t twinkle,
                              const uint16_t* line1, const uint16_t* line2);
    int32_t SetupMotionDetection(int32_t h, const TMRect* rects, int32_t count);
    int32_t StartMotionDetection(int32_t h);
    int32_t StopMotionDetection(int32_t h);
    int32_t AdjustMotionDetectPrecision(int32_t h, int32_t a, int32_t b, int32_t c);
    int32_t MotionAnalyzer(int32_t h, const void* data, int32_t sensitivity, int32_t* results);
    int32_t GetOriginalImage(int32_t h, uint8_t* image, int32_t* size);
    int32_t SaveYUVToBmpFile(const char* name, const uint8_t* image, int32_t width, int32_t height);
    int32_t GetVideoSignal(int32_t handle);
    // Any of the 32 names the program never calls.
    int32_t Unused(const char* name);

    static TFakeBoard* Current();

private:
    struct TChannelLine {
        // Packets are shared, not copied, so a fast run measures the
        // recorder and not the fake.
        std::deque<std::shared_ptr<const TFakePacket>> Script;
        std::vector<std::shared_ptr<const TFakePacket>> LoopScript;  // non-empty when looping
        size_t LoopNext = 0;
        std::shared_ptr<const TFakePacket> Pending;
        std::shared_ptr<const TFakePacket> Last;
        std::deque<std::array<int32_t, 4>> Motion;
        std::chrono::microseconds Interval{0};
        bool Stalled = false;
        std::exception_ptr ThrowOnRead;
        bool Repeating = false;
        bool InCallback = false;
        bool StopRequested = false;
        std::thread Thread;
        uint64_t Packets = 0;
        uint64_t Bytes = 0;
    };

    void Record(TFakeCall call);
    int32_t ChannelOfHandle(int32_t h) const;  // -1 for an unknown handle
    void StopDelivery(int32_t channel);
    void DeliveryLoop(int32_t channel);
    // Takes the next packet to deliver; waits while there is none. Nothing
    // when a stop was requested. Called with Mutex held.
    std::shared_ptr<const TFakePacket> NextPacket(int32_t channel,
                                                  std::unique_lock<std::mutex>& lock);
    void DeliverLocked(int32_t channel, std::shared_ptr<const TFakePacket> packet,
                       std::unique_lock<std::mutex>& lock);

    mutable std::mutex Mutex;
    mutable std::condition_variable Changed;
    std::vector<TFakeCall> Log;
    std::array<TChannelLine, 64> Lines;
    std::map<int32_t, int32_t> OpenHandles;  // handle -> channel
    TMStreamReadCallback StreamCallback = nullptr;
    void* StreamContext = nullptr;
};

}  // namespace talvane::test
