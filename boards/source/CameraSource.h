// A real camera input: a network stream, a V4L2 device or a file, opened with
// libavformat/libavdevice and decoded with libavcodec on one thread of its
// own, which also owns the connection and its reconnects. The channel's
// camera thread takes the newest decoded picture at the board's own rate
// (Render), scaled to the channel's size, so the camera's timestamps, rate
// changes and resets never reach the stream.
//
// Sound: the input's first audio stream, if any, decoded and resampled to
// the board's format (mono, 16 bit, 32 kHz) into a queue of at most half a second
// that the channel's audio encoder drains (TakeSound); emptied while lost.
//
// Lost camera: while the input cannot be opened, or gives no picture for
// the timeout, Render draws the no-signal picture (NoSignal.h) and the
// decode thread tries again every second for the first 30 s of the loss,
// then after 1, 2, 4 ... at most 30 s (at once after Reconnect). Every blocking libavformat call has a deadline of the timeout
// (an interrupt callback that also answers a stop or a reconnect), so a
// camera that hangs without closing the connection is found out and the
// destructor never waits longer than one poll of libavformat (~0.1 s).
// Nothing blocks where that callback cannot reach: files (FIFOs, devices
// named by path) are opened non-blocking and read through FileInput.h, V4L2
// devices with AVFMT_FLAG_NONBLOCK, and host names are looked up before
// libavformat sees the URL (HostLookup.h), which then gets the address.
//
// Copy recording (SetCopyWanted): the video's access units (H.264, H.265)
// and AAC sound frames are kept as they came, on one clock that runs on
// across reconnects (CopyClock.h), for the channel to pack (TakeCoded). The
// clock is told when each packet came from the camera: what libavformat's
// probing held at the start of a connection is dated by the camera's own
// times (ProbedPackets.h), everything after by when it is read. A
// camera that is only copied is not decoded (SetDecodeWanted); its packets
// then tell that it is there.
//
// Output: one line on stderr when the camera is lost, comes back or cannot
// be opened, naming it with its credentials hidden; libavformat's own log
// lines pass through the same hiding (see InstallRedactingLog).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "CameraInput.h"
#include "CopyClock.h"
#include "HostLookup.h"
#include "PictureSource.h"

struct AVFrame;
struct SwsContext;

namespace talvane::board {

struct TCameraSettings {
    bool RtspOverUdp = false;
    double TimeoutSeconds = 5;
    bool Loop = true;  // files: start again at the end
};

class TCameraSource final : public TPictureSource {
public:
    TCameraSource(int channelIndex, TCameraInput input, const TCameraSettings& settings);
    ~TCameraSource() override;
    TCameraSource(const TCameraSource&) = delete;
    TCameraSource& operator=(const TCameraSource&) = delete;

    void Render(TPicture& picture, int width, int height, const TSourceTime& time) override;
    void Reconnect() override;
    size_t TakeSound(int16_t* samples, size_t count) override;
    void SetCopyWanted(bool wanted) override;
    void TakeCoded(std::vector<TCodedPacket>& packets) override;
    TCodedFormat CodedFormat() const override;
    void SetDecodeWanted(bool wanted) override;
    bool HasSignal() const override;
    bool HasPicture() const override;
    bool Answering() const override { return ConnectionOpen.load(); }

private:
    using Clock = std::chrono::steady_clock;
    enum class TEnd { Lost, Finished, Interrupted };

    void Run(std::stop_token stop);
    // One connection, from open to the error or end that closes it;
    // `gotPicture` tells whether it decoded any.
    TEnd Session(std::stop_token stop, bool& gotPicture);
    // Waits `seconds`; false when a stop came. A reconnect request ends the
    // wait early.
    bool Pause(std::stop_token stop, double seconds);
    // Looks up the host name of a network URL and puts the address in
    // `url` (libavformat's own lookup blocks where nothing can interrupt
    // it); false when there is no answer by the deadline, or a stop came.
    bool ResolveHost(std::string& url, std::string& httpHost);
    void Publish(AVFrame* frame);
    void PublishSound(const int16_t* samples, size_t count);
    void PublishCoded(TCodedPacket packet);
    void Drop();
    void Report(const std::string& what) const;
    // A failed try to reach the camera: said once while the same failure
    // repeats in the quick tries early in a loss. Run thread only.
    void ReportFailure(const std::string& what);
    bool Interrupted() const;
    static int InterruptCallback(void* self);

    const int ChannelIndex;
    const TCameraInput Input;
    const TCameraSettings Settings;

    std::atomic<int64_t> DeadlineNs{0};  // steady clock; libavformat gives up past it
    std::atomic<bool> Stopping{false};
    std::atomic<bool> ReconnectWanted{false};
    // Run thread only: the quick tries are under way; the last failure said.
    bool QuickTries = false;
    std::string LastFailure;
    std::atomic<bool> CopyWanted{false};
    std::atomic<bool> DecodeWanted{true};
    std::atomic<int64_t> LastInputNs{0};  // steady clock of the latest picture, or copied packet
    std::atomic<bool> ConnectionOpen{false};  // from a successful open to Drop

    mutable std::mutex Mutex;  // Latest, LatestAt, Sound, Coded, CodedGap, Format, Wake
    std::condition_variable Wake;
    AVFrame* Latest = nullptr;  // the newest decoded picture; empty while lost
    Clock::time_point LatestAt;
    std::deque<int16_t> Sound;  // decoded, not yet taken
    std::deque<TCodedPacket> Coded;  // for the copy recording, not yet taken
    size_t CodedBytes = 0;
    bool CodedGap = false;  // the next packet published is AfterGap
    TCodedFormat Format;

    // The decode thread's own: the camera's host name, looked up where a
    // stop can end the wait.
    THostLookup Lookup;
    TCopyClock CopyTime;

    // Render's own (one caller at a time).
    AVFrame* Showing = nullptr;
    SwsContext* Scaler = nullptr;

    // Declared last: joined before anything it uses goes away.
    std::jthread Decoder;
};

// Makes libavutil's log lines pass through RedactCredentials before they
// reach stderr. Process-wide, installed once (with the first camera); the
// level stays libavutil's, and unloading the library puts libavutil's own
// callback back.
void InstallRedactingLog();

}  // namespace talvane::board
