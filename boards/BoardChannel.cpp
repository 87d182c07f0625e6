/*
 * Runs one simulated DSP channel. Control calls from the program change settings and start or stop
 * preview and capture. A camera thread ticks at the standard's frame rate to draw, encode or copy
 * pictures, present the preview pane and queue stream packets. A delivery thread calls the
 * program's callback once per queued packet, and the program answers with ReadStreamData. Mutex
 * guards the state shared with both threads, while ControlMutex serialises the start and stop
 * calls, which pass new encoders to the camera thread through CaptureSession and join threads
 * outside Mutex.
 */
#include "BoardChannel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

#include "BoardAudio.h"
#include "BoardBitmap.h"
#include "BoardCopy.h"
#include "BoardEncoder.h"
#include "BoardPreview.h"
#include "BoardProgramStream.h"
#include "source/NoSignal.h"
#include "source/CameraInput.h"

namespace talvane::board {
namespace {

using Clock = std::chrono::steady_clock;

// True only while a TBoardThreadMark lives on this thread, that is, inside the camera or delivery
// loop. Control calls check it because they join those threads and would wait on themselves.
thread_local bool tl_OnBoardThread = false;

struct TBoardThreadMark {
    TBoardThreadMark() { tl_OnBoardThread = true; }
    ~TBoardThreadMark() { tl_OnBoardThread = false; }
};

// A real board's DSP buffers a few seconds; past that frames are lost.
constexpr size_t MaxQueuedPackets = 600;
// 16 MiB of queued packet bytes.
constexpr size_t MaxQueuedBytes = 16u << 20;


// NTSC gives 30 pictures a second; every other standard gives 25.
int CameraRate(const TChannelSettings& settings) { return settings.Standard == TM_STANDARD_NTSC ? 30 : 25; }

int EncodeRate(const TChannelSettings& settings) {
    const int camera = CameraRate(settings);
    // A FrameRate outside 1..camera rate falls back to the camera rate. For example, PAL with
    // FrameRate 30 or 0 encodes 25.
    return settings.FrameRate >= 1 && settings.FrameRate <= camera ? settings.FrameRate : camera;
}

// SetStreamType accepts 1..3; types 2 and 3 carry sound.
bool WantsAudio(const TChannelSettings& settings) { return settings.StreamType >= 2; }

// The capture of a camera may copy its pictures: record=copy, or by default
// a network or file source (whose codec decides once it is known).
bool MayCopy(const TChannelSetup& setup) {
    // There is no copy without a usable source, or when record=encode is set.
    if (setup.SourceRefused || setup.Source.empty() || setup.Record == TRecordMode::Encode) return false;
    if (setup.Record == TRecordMode::Copy) return true;
    const auto input = ParseCameraInput(setup.Source);
    return input && (input->Kind == TCameraKind::Network || input->Kind == TCameraKind::File);
}

// A snapshot keeps its source decoding for this long, so the next one finds
// a picture at once.
constexpr auto SnapshotKeepsDecoding = std::chrono::seconds(60);

void PictureSize(const TChannelSettings& settings, int& width, int& height) {
    // A format with no known size falls back to the size of format 0.
    if (!PictureFormatSize(settings.PictureFormat, width, height)) PictureFormatSize(0, width, height);
}

int32_t ReadResult(int32_t kind) {
    // Header and key-frame packets are points where a reader can start decoding; every other kind
    // continues a stream.
    return kind == TM_PACKET_HEADER || kind == TM_PACKET_KEY_FRAME || kind == TM_PACKET_IFRAME
               ? TM_READ_START_POINT
               : TM_READ_CONTINUING;
}

std::tm LocalNow(int& millisecond) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The milliseconds within the current second, for the on-screen clock.
    millisecond = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    // localtime_r fills the caller's struct, so several channel threads can call it at once.
    localtime_r(&seconds, &local);
    return local;
}

// Draws the camera picture as the board's input sees it: the source's
// picture with the picture values applied (the on-screen text comes later,
// see DrawText).
void DrawPicture(TPictureSource& source, std::mutex& sourceMutex, TPicture& picture,
                 const TChannelSettings& settings, double movingSeconds, uint32_t frameNumber,
                 bool signalCut) {
    int width = 0, height = 0;
    PictureSize(settings, width, height);
    // A simulated signal cut draws the no-signal picture without touching the source.
    if (signalCut) {
        DrawNoSignal(picture, width, height);
    } else {
        // The source lock is shared with GetOriginalImage, which draws on the caller's thread.
        std::lock_guard lock(sourceMutex);
        source.Render(picture, width, height, TSourceTime{movingSeconds, frameNumber});
    }
    ApplyPictureValues(picture, settings.Picture);
}

void DrawText(TPicture& picture, const TOsdSetup& osd) {
    if (!osd.Enabled) return;
    int millisecond = 0;
    const std::tm now = LocalNow(millisecond);
    DrawOsd(picture, osd, now, millisecond);
}

}  // namespace

bool OnBoardThread() { return tl_OnBoardThread; }

void TCallbackSlot::Set(TMStreamReadCallback callback, void* context) {
    std::lock_guard lock(Mutex);
    Callback = callback;
    Context = context;
}

std::pair<TMStreamReadCallback, void*> TCallbackSlot::Get() const {
    std::lock_guard lock(Mutex);
    return {Callback, Context};
}

// StallArmed only when a stall time is configured (negative means none). A separate preview source
// is made only when preview_source is set.
TBoardChannel::TBoardChannel(int index, TMChannelHandle handle, const TChannelSetup& setup, TCallbackSlot& callbacks,
                         std::shared_ptr<TChannelCounters> counters)
    : ChannelIndex(index),
      ChannelHandle(handle),
      ChannelSetup(setup),
      Callbacks(callbacks),
      Counters(std::move(counters)),
      StallArmed(setup.StallAfterSeconds >= 0),
      Source(MakePictureSource(index, setup)),
      Preview(setup.PreviewSource.empty() ? nullptr : MakePreviewSource(index, setup)) {}

TBoardChannel::~TBoardChannel() { Close(); }

// ---------------------------------------------------------------------------
// Lifetime

void TBoardChannel::Open() {
    // ControlMutex is taken before Mutex, in the same order as every other control call.
    std::lock_guard control(ControlMutex);
    std::lock_guard lock(Mutex);
    // Opening an open channel keeps its current settings.
    if (Opened) return;
    Opened = true;
    Settings = TChannelSettings{};
    SceneSeconds = 0;
}

bool TBoardChannel::IsOpen() const {
    std::lock_guard lock(Mutex);
    return Opened;
}

int32_t TBoardChannel::Close() {
    // Close joins the camera and delivery threads; on one of them it would wait on itself.
    if (OnBoardThread()) return -1;
    std::lock_guard control(ControlMutex);
    // Capture and preview stop first; the camera thread stops only when neither uses it any more.
    StopCaptureLocked();
    StopPreviewLocked();
    StopCameraIfIdle();
    std::lock_guard lock(Mutex);
    Opened = false;
    return 0;
}

int32_t TBoardChannel::Reset() {
    if (OnBoardThread()) return -1;
    std::lock_guard control(ControlMutex);
    // A reset DSP forgets what it was doing.
    StopCaptureLocked();
    StopPreviewLocked();
    StopCameraIfIdle();
    // The sources reconnect only after the camera thread has stopped, if nothing was still
    // running.
    Source->Reconnect();
    if (Preview) Preview->Reconnect();
    std::lock_guard lock(Mutex);
    Stalled = false;
    // After a reset the stall starts again only when StallRepeat is set.
    StallArmed = ChannelSetup.StallRepeat && ChannelSetup.StallAfterSeconds >= 0;
    return 0;
}

bool TBoardChannel::IsStalled() const {
    std::lock_guard lock(Mutex);
    return Stalled;
}

void TBoardChannel::EnsureCamera() {
    // One camera thread per channel serves both preview and capture.
    if (!Camera.joinable()) Camera = std::jthread([this](std::stop_token stop) { CameraLoop(stop); });
}

void TBoardChannel::StopCameraIfIdle() {
    {
        std::lock_guard lock(Mutex);
        // Checked under Mutex, but joined outside it, since the camera thread takes Mutex to
        // finish its tick.
        if (Previewing || Capturing) return;
    }
    if (Camera.joinable()) {
        Camera.request_stop();
        Camera.join();
        // Left as an empty jthread, so EnsureCamera starts a fresh thread later.
        Camera = std::jthread();
    }
}

// ---------------------------------------------------------------------------
// Preview

int32_t TBoardChannel::StartPreview(const TMPreviewSurface* surface, TMRect* rect, int32_t frameRate) {
    if (OnBoardThread()) return -1;
    if (!surface || !surface->Present || !rect) return -1;
    std::lock_guard control(ControlMutex);
    {
        std::unique_lock lock(Mutex);
        if (!Opened) return -1;
        // Waits for a present in progress, so no call through the old surface runs after this
        // returns.
        PresentDone.wait(lock, [&] { return !InPresent; });
        Surface = *surface;
        // The program's rectangle is kept by pointer and read again for every picture.
        PreviewRect = rect;
        PreviewRate = frameRate;
        Previewing = true;
    }
    EnsureCamera();
    return 0;
}

void TBoardChannel::StopPreviewLocked() {
    std::unique_lock lock(Mutex);
    Previewing = false;
    PreviewRect = nullptr;
    // Once this returns, no Present is running, so the program may change the surface or free the
    // rectangle.
    PresentDone.wait(lock, [&] { return !InPresent; });
}

int32_t TBoardChannel::StopPreview() {
    if (OnBoardThread()) return -1;
    std::lock_guard control(ControlMutex);
    StopPreviewLocked();
    StopCameraIfIdle();
    return 0;
}

// ---------------------------------------------------------------------------
// Capture

int32_t TBoardChannel::StartCapture() {
    if (OnBoardThread()) return -1;
    std::lock_guard control(ControlMutex);
    TChannelSettings settings;
    {
        std::lock_guard lock(Mutex);
        if (!Opened) return -1;
        // A running capture is not restarted; the call succeeds without doing anything.
        if (Capturing) return 0;
        settings = Settings;
    }

    // Open the encoders here, on the caller's thread: a set-up libavcodec
    // refuses is reported at once, and the camera thread starts encoding at
    // its next tick with no further delay.
    TEncoderSetup setup;
    PictureSize(settings, setup.Width, setup.Height);
    setup.FrameRate = EncodeRate(settings);
    setup.KeyFrameInterval = settings.KeyFrameInterval;
    setup.IQuant = settings.IQuant;
    setup.PQuant = settings.PQuant;
    setup.BitRate = settings.BitRate;
    auto video = std::make_unique<TVideoEncoder>();
    if (!video->Open(setup)) return -1;
    std::unique_ptr<TAudioEncoder> audio;
    if (WantsAudio(settings)) {
        // With no source configured the sound is the room tone. Otherwise it comes from Source, a
        // refused one included.
        const bool scene = ChannelSetup.Source.empty() && !ChannelSetup.SourceRefused;
        audio = std::make_unique<TAudioEncoder>(ChannelIndex, scene ? nullptr : Source.get());
        // A sound encoder that fails to open drops the sound, and the stream type then falls to 1
        // below.
        if (!audio->Open()) audio.reset();
    }

    {
        std::lock_guard lock(Mutex);
        // Each capture starts with an empty queue and no callbacks owed.
        Queue.clear();
        QueueBytes = 0;
        CallbacksOwed = 0;
        CaptureSettings = settings;
        CaptureSettings.StreamType = audio ? settings.StreamType : 1;
        NewVideoEncoder = std::move(video);
        NewAudioEncoder = std::move(audio);
        IFrameWanted = false;
        ResyncWanted = false;
        SceneSeconds = 0;
        Statistics = TChannelStats{};
        Capturing = true;
        // A new session number tells the camera thread to pick up the new encoders and restart its
        // frame numbering.
        ++CaptureSession;
        // Pending lasts until the source knows its coded format; ResolveCaptureMode may settle it
        // at once.
        CaptureMode = MayCopy(ChannelSetup) ? TCaptureMode::Pending : TCaptureMode::Encode;
        if (CaptureMode == TCaptureMode::Pending) {
            Source->SetCopyWanted(true);
            ResolveCaptureMode();
        }
        // The header packet comes first, at once: it describes the stream.
        // A hung DSP sends nothing, not even that. A copy's header names the
        // camera's codec: it comes with the first key frame.
        if (!Stalled && CaptureMode == TCaptureMode::Encode) {
            TStreamLayout layout;
            layout.Audio = WantsAudio(CaptureSettings);
            QueuePacket(BuildHeaderPacket(layout, HeaderScr, ChannelSetup.HeaderBytes), TM_PACKET_HEADER);
        }
    }
    // A fresh delivery thread for each capture, joined in StopCaptureLocked.
    Delivery = std::jthread([this](std::stop_token stop) { DeliveryLoop(stop); });
    EnsureCamera();
    return 0;
}

// The caller holds ControlMutex. Encoders the camera thread never picked up are moved out here and
// destroyed after Mutex is released.
void TBoardChannel::StopCaptureLocked() {
    std::unique_ptr<TVideoEncoder> video;
    std::unique_ptr<TAudioEncoder> audio;
    {
        std::lock_guard lock(Mutex);
        Capturing = false;
        // A new session number makes the camera thread drop the packets of a tick already under
        // way (see the session check at the end of its loop).
        ++CaptureSession;
        CallbacksOwed = 0;
        IFrameWanted = false;
        video = std::move(NewVideoEncoder);
        audio = std::move(NewAudioEncoder);
        // What the camera sent up to here was queued and is delivered
        // before the delivery thread ends; nothing after it is kept.
        Source->SetCopyWanted(false);
    }
    // Joined outside Mutex: the delivery thread takes Mutex between callbacks. CallbacksOwed is
    // zero by now, so the stop request ends its wait; queued packets stay readable.
    if (Delivery.joinable()) {
        Delivery.request_stop();
        Delivery.join();
        Delivery = std::jthread();
    }
}

int32_t TBoardChannel::StopCapture() {
    if (OnBoardThread()) return -1;
    std::lock_guard control(ControlMutex);
    StopCaptureLocked();
    StopCameraIfIdle();
    return 0;
}

// No board-thread check: it only sets a flag, so the program may call it from its callback.
int32_t TBoardChannel::CaptureIFrame() {
    std::lock_guard lock(Mutex);
    if (!Capturing) return -1;
    IFrameWanted = true;
    return 0;
}

void TBoardChannel::ResolveCaptureMode() {
    // Runs under Mutex, from StartCapture and from each camera tick while the mode is pending.
    if (CaptureMode != TCaptureMode::Pending) return;
    const TCodedFormat format = Source->CodedFormat();
    if (!format.Known) return;
    if (format.Copyable) {
        CaptureMode = TCaptureMode::Copy;
        CopyFormat = format;
        std::fprintf(stderr, "tmSDK: channel %d: recording the camera's %dx%d %s as it comes\n", ChannelIndex,
                     format.Width, format.Height, coded::CodecName(format.Codec));
        return;
    }
    // Encoding after all: the source stops keeping coded packets, and the header that StartCapture
    // held back for a pending capture is queued now.
    CaptureMode = TCaptureMode::Encode;
    Source->SetCopyWanted(false);
    if (ChannelSetup.Record == TRecordMode::Copy)
        std::fprintf(stderr, "tmSDK: channel %d: record=copy: the camera sends neither H.264 nor H.265; encoding\n",
                     ChannelIndex);
    if (!Stalled) {
        TStreamLayout layout;
        layout.Audio = WantsAudio(CaptureSettings);
        QueuePacket(BuildHeaderPacket(layout, HeaderScr, ChannelSetup.HeaderBytes), TM_PACKET_HEADER);
    }
}

void TBoardChannel::UpdateDecodeWanted() const {
    // SnapshotAt left at its zero value means no snapshot was ever taken.
    const bool snapshot = Clock::now() - SnapshotAt < SnapshotKeepsDecoding && SnapshotAt != Clock::time_point{};
    const bool viewed = Previewing || Settings.MotionRunning || snapshot;
    const bool encoding = Capturing && CaptureMode != TCaptureMode::Copy;
    // The main source decodes when its pictures are encoded, or when they are viewed and no
    // separate preview source exists. A copy needs no decoding.
    Source->SetDecodeWanted(encoding || (!Preview && viewed));
    if (Preview) Preview->SetDecodeWanted(viewed);
}

void TBoardChannel::QueuePacket(std::vector<uint8_t> bytes, int32_t kind) {
    // The queue is full at 600 packets, or when this packet would take it past 16 MiB.
    if (Queue.size() >= MaxQueuedPackets || QueueBytes + bytes.size() > MaxQueuedBytes) {
        // The host is not reading: lose the packet, and start again from a
        // key frame so what follows still decodes.
        if (kind != TM_PACKET_MOTION && kind != TM_PACKET_AUDIO) {
            ++Statistics.FramesLost;
            ResyncWanted = true;
        }
        return;
    }
    QueueBytes += bytes.size();
    Statistics.BytesQueued += bytes.size();
    Queue.push_back({std::move(bytes), kind});
    // One callback is owed for each queued packet.
    ++CallbacksOwed;
    PacketsQueued.notify_one();
}

int32_t TBoardChannel::ReadStreamData(void* buffer, int32_t* length, int32_t* kind) {
    if (!buffer || !length || !kind) return TM_READ_NOTHING;
    std::lock_guard lock(Mutex);
    if (Queue.empty()) {
        *length = 0;
        return TM_READ_NOTHING;
    }
    TPacket& packet = Queue.front();
    const auto size = static_cast<int32_t>(packet.Bytes.size());
    // Too small a buffer: length is set to the size needed and the packet stays queued, so the
    // program can read it again with a larger buffer.
    if (*length < size) {
        *length = size;
        *kind = 0;
        return TM_READ_NOTHING;
    }
    std::memcpy(buffer, packet.Bytes.data(), packet.Bytes.size());
    *length = size;
    *kind = packet.Kind;
    const int32_t result = ReadResult(packet.Kind);
    QueueBytes -= packet.Bytes.size();
    Queue.pop_front();
    // Counted when the program reads, in counters that outlive the channel.
    Counters->Packets.fetch_add(1, std::memory_order_relaxed);
    Counters->Bytes.fetch_add(static_cast<uint64_t>(size), std::memory_order_relaxed);
    return result;
}

void TBoardChannel::DeliveryLoop(std::stop_token stop) {
    TBoardThreadMark mark;
    std::unique_lock lock(Mutex);
    // The wait returns false once stop is requested and no callback is owed, which ends the loop.
    while (PacketsQueued.wait(lock, stop, [&] { return CallbacksOwed > 0; })) {
        --CallbacksOwed;
        // Unlocked during the callback, so the program can call ReadStreamData, which takes Mutex.
        lock.unlock();
        // Read for every packet, so a newly set callback applies from the next packet on.
        const auto [callback, context] = Callbacks.Get();
        if (callback) {
            // The callback is the program's; nothing it throws may unwind
            // through this thread.
            try {
                (void)callback(ChannelIndex, context);
            } catch (...) {
            }
        }
        lock.lock();
    }
}

// ---------------------------------------------------------------------------
// The camera

void TBoardChannel::CameraLoop(std::stop_token stop) {
    // All encoding state is local to this thread. session follows CaptureSession, so a new capture
    // is noticed at its first tick.
    TBoardThreadMark mark;
    TPicture picture;
    TPicture viewPicture;  // from the view source, where it is not the encoded one
    TPicture reference;    // the picture of the previous motion packet
    TPreviewScaler scaler;
    std::unique_ptr<TVideoEncoder> video;
    std::unique_ptr<TAudioEncoder> audio;
    std::unique_ptr<TStreamCopier> copier;
    uint64_t copyTick = 0;
    uint64_t session = 0;
    int64_t frameIndex = 0;
    int encodeCredit = 0;
    int previewCredit = 0;
    std::vector<uint8_t> lastFrame;
    int32_t lastFrameKind = TM_PACKET_P_FRAME;
    uint32_t tick = 0;
    auto next = Clock::now();

    while (!stop.stop_requested()) {
        struct TTick {
            bool Encode = false;
            bool Copy = false;
            bool Resync = false;
            bool Preview = false;
            bool Stalled = false;
            bool ForceKey = false;
            bool IFrame = false;
            bool Motion = false;
            TChannelSettings Settings;
            double MovingSeconds = 0;
            bool SignalCut = false;
            int EncodeRate = 25;
            TMPreviewSurface Surface{};
            TMRect* Rect = nullptr;
        } now;
        {
            std::unique_lock lock(Mutex);
            // Sleeps until the next tick. The predicate is always false, so only the deadline or a
            // stop request ends the wait.
            Wake.wait_until(lock, stop, next, [] { return false; });
            if (stop.stop_requested()) break;

            const TChannelSettings& active = Capturing ? CaptureSettings : Settings;
            const int cameraRate = CameraRate(active);
            // One tick per camera picture: 40000 µs for PAL, 33333 µs for NTSC.
            next += std::chrono::microseconds(1000000 / cameraRate);
            // Far behind (the machine is overloaded): skip, do not race.
            if (Clock::now() - next > std::chrono::milliseconds(200)) next = Clock::now();

            const double step = 1.0 / cameraRate;
            // The scene moves only in configured motion periods. SceneSeconds runs always and
            // decides when those periods and signal cuts happen.
            if (ChannelSetup.Motion.MovingAt(SceneSeconds)) MovingSeconds += step;
            SignalCut = ChannelSetup.VideoLost.MovingAt(SceneSeconds);
            SceneSeconds += step;
            now.MovingSeconds = MovingSeconds;
            now.SignalCut = SignalCut;

            if (Capturing) {
                if (session != CaptureSession) {
                    session = CaptureSession;
                    video = std::move(NewVideoEncoder);
                    audio = std::move(NewAudioEncoder);
                    frameIndex = 0;
                    // Full credit, so the first tick of a capture encodes.
                    encodeCredit = cameraRate;  // the first frame at once
                    lastFrame.clear();
                    reference = TPicture{};
                    copier.reset();
                    copyTick = 0;
                }
                ResolveCaptureMode();
                if (CaptureMode == TCaptureMode::Copy) {
                    if (!copier) {
                        const bool sound = WantsAudio(CaptureSettings);
                        copier = std::make_unique<TStreamCopier>(ChannelIndex, CopyFormat, sound, CopyFormat.AacSound,
                                                                 ChannelSetup.HeaderBytes);
                        // The camera's own sound is copied: nothing to encode.
                        if (sound && CopyFormat.AacSound) audio.reset();
                    }
                    now.Copy = true;
                    now.IFrame = IFrameWanted;
                    now.Resync = ResyncWanted;
                    ResyncWanted = false;
                    // Motion every fifth of a second: for PAL, 25/5 = 5, so every fifth tick.
                    const int motionEvery = std::max(1, cameraRate / 5);
                    now.Motion = Settings.MotionRunning && copyTick++ % uint64_t(motionEvery) == 0;
                    if (!Settings.MotionRunning) reference = TPicture{};
                } else if (CaptureMode == TCaptureMode::Encode) {
                    now.EncodeRate = EncodeRate(CaptureSettings);
                    // Credit spreads encoded frames evenly over camera ticks. At PAL with rate 10,
                    // credit goes 35, 20, 30, 15, 25 and so on after each subtraction: 10 frames
                    // per 25 ticks.
                    encodeCredit += now.EncodeRate;
                    if (encodeCredit >= cameraRate) {
                        encodeCredit -= cameraRate;
                        now.Encode = video != nullptr;
                    }
                }
            } else if (session != 0) {
                session = 0;
                video.reset();
                audio.reset();
                copier.reset();
            }
            UpdateDecodeWanted();

            if (now.Encode) {
                const double streamSeconds = double(frameIndex) / now.EncodeRate;
                Statistics.CaptureSeconds = double(frameIndex + 1) / now.EncodeRate;
                // The simulated hang begins once stream time reaches StallAfterSeconds, and only
                // once unless Reset arms it again.
                if (StallArmed && !Stalled && streamSeconds >= ChannelSetup.StallAfterSeconds) {
                    Stalled = true;
                    StallArmed = false;
                }
                now.ForceKey = IFrameWanted || ResyncWanted;
                now.IFrame = IFrameWanted;
                // While stalled, the key-frame requests stay pending.
                if (!Stalled) IFrameWanted = ResyncWanted = false;
                const int motionEvery = std::max(1, now.EncodeRate / 5);
                now.Motion = Settings.MotionRunning && frameIndex % motionEvery == 0;
                if (!Settings.MotionRunning) reference = TPicture{};
            }
            now.Stalled = Stalled;

            if (Previewing && !Stalled) {
                // The preview uses the same credit scheme, with its rate clamped to 1..camera
                // rate.
                const int rate = std::clamp(PreviewRate, 1, cameraRate);
                previewCredit += rate;
                if (previewCredit >= cameraRate) {
                    previewCredit -= cameraRate;
                    now.Preview = true;
                    now.Surface = Surface;
                    now.Rect = PreviewRect;
                    // Set under Mutex and cleared at the end of the tick; StartPreview and
                    // StopPreview wait until it is false.
                    InPresent = true;
                }
            } else {
                previewCredit = cameraRate;  // the first preview picture at once
            }
            // The picture values, OSD and motion area apply at once, also
            // to a running capture; the size and rate stay the capture's.
            now.Settings = Settings;
            // While capturing, the picture size and standard come from the capture settings.
            now.Settings.Standard = active.Standard;
            now.Settings.PictureFormat = active.PictureFormat;
        }
        ++tick;

        // The rectangle is read through the program's reference for every
        // picture: it may have changed since the last one. A pane with no
        // slot (an empty rectangle) costs no drawing at all.
        TMRect rect{};
        bool present = false;
        if (now.Preview && now.Rect) {
            rect = *now.Rect;
            // Right and Bottom are the last column and row covered. 64-bit:
            // the difference of two extreme values overflows 32 bits.
            const int64_t width = int64_t(rect.Right) - rect.Left + 1;
            const int64_t height = int64_t(rect.Bottom) - rect.Top + 1;
            present = width > 0 && height > 0 && width <= MaxPreviewSide && height <= MaxPreviewSide;
        }

        std::vector<std::pair<std::vector<uint8_t>, int32_t>> packets;
        // frameIndex still advances while stalled, so stream time keeps running.
        if (now.Encode && now.Stalled) {
            // A hung DSP: nothing, or the same frame over and over.
            if (ChannelSetup.StallMode == TStallMode::Repeat && !lastFrame.empty())
                packets.emplace_back(lastFrame, lastFrameKind);
            ++frameIndex;
        } else if (now.Encode || present || now.Copy) {
            // The encoded picture comes from the main stream; the pane and
            // motion from the view source where that is another (a
            // preview_source=) or where nothing is encoded (a copy).
            const bool separateView = Preview != nullptr || now.Copy;
            // In a copy, motion is measured only once the copier has started.
            const bool measure = now.Motion && (now.Encode || (now.Copy && copier->Started()));
            // The main picture is drawn only when it is encoded or is itself the picture shown.
            if (now.Encode || !separateView)
                DrawPicture(*Source, SourceMutex, picture, now.Settings, now.MovingSeconds, tick, now.SignalCut);
            if (separateView && (present || measure))
                DrawPicture(ViewSource(), ViewMutex(), viewPicture, now.Settings, now.MovingSeconds, tick, now.SignalCut);
            TPicture& shown = separateView ? viewPicture : picture;

            if (now.Copy) {
                std::vector<TCodedPacket> coded;
                Source->TakeCoded(coded);
                if (now.Resync) copier->Resync();
                bool iframe = now.IFrame;
                // Add may turn iframe false. When it does, the I-frame request has been met and is
                // cleared under Mutex below.
                for (const TCodedPacket& packet : coded) copier->Add(packet, iframe, packets);
                // Not while a camera that answers again is read: those
                // moments belong to its pictures, which follow.
                if (coded.empty() && !Source->HasSignal() && !Source->Answering())
                    copier->Heartbeat(now.Settings.MotionArea, packets);
                if (now.IFrame && !iframe) {
                    std::lock_guard lock(Mutex);
                    IFrameWanted = false;
                }
                if (audio && copier->Started()) {
                    std::vector<uint8_t> sound;
                    int64_t firstSample = 0;
                    // Sound is encoded up to the copier's stream time, so it stays aligned with
                    // the copied pictures.
                    audio->EncodeUntil(copier->StreamSeconds(), sound, firstSample);
                    if (!sound.empty()) {
                        // The sample number becomes program clock units: firstSample 32000 lands
                        // one second after ScrStart + PtsDelay.
                        const uint64_t pts = ScrStart + PtsDelay + uint64_t(firstSample) * ProgramClockHz / AudioSampleRate;
                        packets.emplace_back(
                            BuildStreamPacket(AudioStreamId, sound.data(), sound.size(), copier->Scr(), pts),
                            TM_PACKET_AUDIO);
                    }
                    LastAudioLevel.store(audio->Level(), std::memory_order_relaxed);
                }
            }

            // This frame's time in program clock units; the max guards a rate of 0.
            const uint64_t time = uint64_t(frameIndex) * ProgramClockHz / std::max(1, now.EncodeRate);
            const uint64_t scr = now.Copy ? copier->Scr() : ScrStart + time;
            if (measure) {
                // Motion is measured before the on-screen text is drawn: the
                // running clock is not motion.
                if (reference.Width == shown.Width && reference.Height == shown.Height) {
                    // Motion is compared only with a reference of the same size; the first
                    // measured picture only becomes the reference.
                    const auto payload = BuildMotionPayload(MeasureChange(reference, shown), shown.Width,
                                                            shown.Height, now.Settings.MotionArea);
                    packets.emplace_back(
                        BuildStreamPacket(PrivateStream1Id, payload.data(), payload.size(), scr, std::nullopt),
                        TM_PACKET_MOTION);
                }
                reference = shown;
            }
            // Wall-clock milliseconds of the capture's first encoded frame.
            if (now.Encode && frameIndex == 0)
                Counters->FirstFrameMs.store(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count());
            // A copy carries the camera's pictures as they are: the board's
            // text is in none of them, and so not on the pane either.
            if (!now.Copy) {
                DrawText(picture, now.Settings.Osd);
                if (separateView && present) DrawText(viewPicture, now.Settings.Osd);
            }

            if (now.Encode) {
                std::vector<uint8_t> coded;
                bool isKey = false;
                // A failed encode, or a frame too large for a packet once 64 bytes of headroom are
                // added, counts as lost.
                if (video->Encode(picture, now.ForceKey, coded, isKey) && !coded.empty() &&
                    coded.size() + 64 <= TM_MAX_PACKET_BYTES) {
                    // A key frame made for CaptureIFrame is marked as an I-frame; other key frames
                    // come from the interval or a resync.
                    const int32_t kind = isKey ? (now.IFrame ? TM_PACKET_IFRAME : TM_PACKET_KEY_FRAME)
                                               : TM_PACKET_P_FRAME;
                    auto frame = BuildStreamPacket(VideoStreamId, coded.data(), coded.size(), scr, scr + PtsDelay);
                    lastFrame = frame;
                    lastFrameKind = kind;
                    // The frame before its motion packet, which describes it.
                    packets.insert(packets.begin(), {std::move(frame), kind});
                } else {
                    std::lock_guard lock(Mutex);
                    ++Statistics.FramesLost;
                    // After a loss the next frame is forced to be a key frame.
                    ResyncWanted = true;
                }
                if (audio) {
                    std::vector<uint8_t> sound;
                    int64_t firstSample = 0;
                    // Sound up to the end of this frame.
                    audio->EncodeUntil(double(frameIndex + 1) / now.EncodeRate, sound, firstSample);
                    if (!sound.empty()) {
                        const uint64_t pts = ScrStart + PtsDelay + uint64_t(firstSample) * ProgramClockHz / AudioSampleRate;
                        packets.emplace_back(BuildStreamPacket(AudioStreamId, sound.data(), sound.size(), scr, pts),
                                             TM_PACKET_AUDIO);
                    }
                    LastAudioLevel.store(audio->Level(), std::memory_order_relaxed);
                }
                ++frameIndex;
            }

            if (present) {
                const int width = rect.Right - rect.Left + 1;
                const int height = rect.Bottom - rect.Top + 1;
                // A null result presents nothing. The stride is 4 bytes per 32-bit pixel.
                if (const uint32_t* pixels = scaler.Scale(shown, width, height))
                    now.Surface.Present(now.Surface.Context, ChannelHandle, &rect, pixels, width, height, width * 4);
            }
        }

        std::lock_guard lock(Mutex);
        if (now.Preview) {
            InPresent = false;
            PresentDone.notify_all();
        }
        // Packets made during a session that stopped or restarted in this tick are dropped.
        if (Capturing && session == CaptureSession) {
            for (auto& [bytes, kind] : packets) {
                if (kind == TM_PACKET_KEY_FRAME || kind == TM_PACKET_IFRAME || kind == TM_PACKET_P_FRAME)
                    ++Statistics.FramesEncoded;
                if (kind == TM_PACKET_AUDIO) ++Statistics.AudioPackets;
                QueuePacket(std::move(bytes), kind);
            }
        }
    }

    // No waiter is left blocked on InPresent once the thread ends.
    std::lock_guard lock(Mutex);
    if (InPresent) {
        InPresent = false;
        PresentDone.notify_all();
    }
}

// ---------------------------------------------------------------------------
// Set-up

int32_t TBoardChannel::SetVideoPara(int32_t brightness, int32_t contrast, int32_t saturation, int32_t hue) {
    std::lock_guard lock(Mutex);
    // Values out of range are clamped, not refused.
    Settings.Picture = TPictureValues::Clamped(brightness, contrast, saturation, hue);
    return 0;
}

int32_t TBoardChannel::GetVideoPara(int32_t* brightness, int32_t* contrast, int32_t* saturation,
                                  int32_t* hue) const {
    if (!brightness || !contrast || !saturation || !hue) return -1;
    std::lock_guard lock(Mutex);
    *brightness = Settings.Picture.Brightness;
    *contrast = Settings.Picture.Contrast;
    *saturation = Settings.Picture.Saturation;
    *hue = Settings.Picture.Hue;
    return 0;
}

int32_t TBoardChannel::SetVideoStandard(uint32_t standard) {
    if (standard != TM_STANDARD_NONE && standard != TM_STANDARD_NTSC && standard != TM_STANDARD_PAL &&
        standard != TM_STANDARD_SECAM)
        return -1;
    std::lock_guard lock(Mutex);
    // No standard: the board detects it, and our cameras are PAL.
    Settings.Standard = standard == TM_STANDARD_NONE ? TM_STANDARD_PAL : standard;
    return 0;
}

int32_t TBoardChannel::SetStreamType(int32_t streamType) {
    // 1 is video only; 2 and 3 add sound.
    if (streamType < 1 || streamType > 3) return -1;
    std::lock_guard lock(Mutex);
    Settings.StreamType = streamType;
    return 0;
}

int32_t TBoardChannel::SetEncoderPictureFormat(int32_t format) {
    int width = 0, height = 0;
    // Only formats with a known picture size are accepted.
    if (!PictureFormatSize(format, width, height)) return -1;
    std::lock_guard lock(Mutex);
    Settings.PictureFormat = format;
    return 0;
}

int32_t TBoardChannel::SetIBPMode(int32_t keyFrameInterval, int32_t bFrames, int32_t pFrames, int32_t frameRate) {
    // Frame rate 1..30; the key-frame interval is capped at 600. B and P counts are stored as
    // given.
    if (keyFrameInterval < 1 || frameRate < 1 || frameRate > 30) return -1;
    std::lock_guard lock(Mutex);
    Settings.KeyFrameInterval = std::min(keyFrameInterval, 600);
    Settings.BFrames = bFrames;
    Settings.PFrames = pFrames;
    Settings.FrameRate = frameRate;
    return 0;
}

int32_t TBoardChannel::SetDefaultQuant(int32_t iQuant, int32_t pQuant, int32_t bQuant) {
    std::lock_guard lock(Mutex);
    // MPEG-4 quantisers are 1..31; the program may ask a little beyond.
    Settings.IQuant = std::clamp(iQuant, 1, 31);
    Settings.PQuant = std::clamp(pQuant, 1, 31);
    Settings.BQuant = std::clamp(bQuant, 1, 31);
    return 0;
}

int32_t TBoardChannel::SetupBitrateControl(int32_t maxBps, int32_t constantRate) {
    std::lock_guard lock(Mutex);
    // A bit rate is set only for constant rate with a positive maximum; otherwise 0.
    Settings.BitRate = constantRate != 0 && maxBps > 0 ? maxBps : 0;
    return 0;
}

int32_t TBoardChannel::SetLanguage(int32_t language) {
    std::lock_guard lock(Mutex);
    Settings.Language = language;
    return 0;
}

int32_t TBoardChannel::SetOsd(int32_t enable) {
    std::lock_guard lock(Mutex);
    Settings.Osd.Enabled = enable != 0;
    return 0;
}

int32_t TBoardChannel::SetOsdDisplayMode(int32_t brightness, int32_t translucent, int32_t twinkle,
                                       const uint16_t* line1, const uint16_t* line2) {
    // The lines are copied before the lock is taken, to keep the time under Mutex short.
    auto first = CopyOsdLine(line1);
    auto second = CopyOsdLine(line2);
    std::lock_guard lock(Mutex);
    Settings.Osd.Brightness = brightness;
    Settings.Osd.Translucent = translucent != 0;
    Settings.Osd.Twinkle = twinkle != 0;
    Settings.Osd.Lines[0] = std::move(first);
    Settings.Osd.Lines[1] = std::move(second);
    return 0;
}

int32_t TBoardChannel::SetupMotionDetection(const TMRect* rects, int32_t count) {
    if (count < 0 || (count > 0 && !rects)) return -1;
    TMotionArea area;
    // At most four rectangles are taken; with fewer, the rest keep TMotionArea's defaults.
    for (int32_t i = 0; i < std::min(count, 4); ++i) area.Rects[static_cast<size_t>(i)] = rects[i];
    std::lock_guard lock(Mutex);
    Settings.MotionArea = area;
    return 0;
}

int32_t TBoardChannel::StartMotionDetection() {
    std::lock_guard lock(Mutex);
    Settings.MotionRunning = true;
    return 0;
}

int32_t TBoardChannel::StopMotionDetection() {
    std::lock_guard lock(Mutex);
    Settings.MotionRunning = false;
    return 0;
}

int32_t TBoardChannel::AdjustMotionDetectPrecision(int32_t blockGrade, int32_t fastGrade, int32_t slowGrade) {
    std::lock_guard lock(Mutex);
    Settings.BlockGrade = blockGrade;
    Settings.FastGrade = fastGrade;
    Settings.SlowGrade = slowGrade;
    return 0;
}

// ---------------------------------------------------------------------------
// Raw picture and statistics

bool TBoardChannel::HasVideoSignal() const {
    {
        std::lock_guard lock(Mutex);
        // A simulated signal cut wins over what the source reports.
        if (SignalCut) return false;
    }
    return Source->HasSignal();
}

int32_t TBoardChannel::GetOriginalImage(uint8_t* image, int32_t* size) const {
    if (!image || !size) return -1;
    TChannelSettings settings;
    double moving = 0;
    bool signalCut = false;
    bool copying = false;
    bool wasDecoding = false;
    {
        std::lock_guard lock(Mutex);
        settings = Settings;
        signalCut = SignalCut;
        if (Capturing) {
            settings.Standard = CaptureSettings.Standard;
            settings.PictureFormat = CaptureSettings.PictureFormat;
        }
        moving = MovingSeconds;
        copying = Capturing && CaptureMode == TCaptureMode::Copy;
        // Worked out before SnapshotAt changes, so it reflects whether anything was decoding
        // before this snapshot.
        wasDecoding = Clock::now() - SnapshotAt < SnapshotKeepsDecoding || Previewing || Settings.MotionRunning ||
                      (Capturing && CaptureMode != TCaptureMode::Copy && !Preview);
        // Keeps the source decoding for the next minute, so a following snapshot finds a picture
        // at once.
        SnapshotAt = Clock::now();
        UpdateDecodeWanted();
    }
    int width = 0, height = 0;
    PictureSize(settings, width, height);
    // Two bytes per pixel: 720x576 needs 829440 bytes.
    const int32_t needed = width * height * 2;
    if (*size < needed) {
        *size = 0;
        return -1;
    }
    // Drawn on the caller's thread from the same source and state the
    // camera thread uses, so a snapshot also works with no preview or capture.
    // A source that was decoding nothing gets a moment to show a picture.
    if (!wasDecoding) {
        const auto until = Clock::now() + std::chrono::seconds(3);
        // Waits in 20 ms steps, up to 3 s, and only while the source reports a signal.
        while (!ViewSource().HasPicture() && ViewSource().HasSignal() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    TPicture picture;
    // The snapshot is drawn as frame number 0.
    DrawPicture(ViewSource(), ViewMutex(), picture, settings, moving, 0, signalCut);
    if (!copying) DrawText(picture, settings.Osd);
    PictureToYuv422(picture, image);
    *size = needed;
    return 0;
}

std::string TBoardChannel::RecordInfo() const {
    std::lock_guard lock(Mutex);
    // Empty unless a copy is being recorded; otherwise the camera's size and codec name with a
    // fixed label.
    if (!Capturing || CaptureMode != TCaptureMode::Copy) return {};
    return std::to_string(CopyFormat.Width) + "x" + std::to_string(CopyFormat.Height) + " " +
           coded::CodecName(CopyFormat.Codec) + " 复制";
}

TChannelStats TBoardChannel::Stats() const {
    std::lock_guard lock(Mutex);
    // A copy taken under the lock, consistent with the camera thread's updates.
    return Statistics;
}

}  // namespace talvane::board
