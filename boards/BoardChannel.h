// One simulated DSP: a camera, an encoder and the stream it delivers.
//
// Threads. Two per channel, both std::jthread with a stop token:
//  - the camera thread runs while the preview or the capture runs. It ticks
//    at the video standard's rate (PAL and SECAM 25, NTSC 30), draws the
//    picture, hands previews to the surface at the preview rate, and while
//    capturing encodes frames at the encoder's rate and queues the packets;
//  - the delivery thread runs from StartCapture to StopCapture and calls the
//    stream callback once for every packet queued, so a slow callback (a
//    disk write) never holds up the camera; the queue absorbs it, and when it
//    is full the newest frames are lost as on a real board.
// The encoder settings are taken when the capture starts; the picture
// values, the OSD and motion detection change the running picture at once.
//
// Control calls (start/stop/close/reset) are serialised by ControlMutex and
// join the threads they stop, so when they return no callback and no preview
// for the channel runs or will run. They refuse (return -1) on a board
// thread, i.e. from inside the stream callback or a preview surface, where
// joining would wait for itself. Every other call may come from any thread.
#pragma once

#include <array>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BoardConfig.h"
#include "BoardMotion.h"
#include "BoardOsd.h"
#include "BoardPictureValues.h"
#include "source/PictureSource.h"
#include "capture/tmsdk_abi.h"

namespace talvane::board {

class TVideoEncoder;
class TAudioEncoder;
class TStreamCopier;

// True on the camera and delivery threads of any channel.
bool OnBoardThread();

// The stream callback, one for all channels.
class TCallbackSlot {
public:
    void Set(TMStreamReadCallback callback, void* context);
    std::pair<TMStreamReadCallback, void*> Get() const;

private:
    mutable std::mutex Mutex;
    TMStreamReadCallback Callback = nullptr;
    void* Context = nullptr;
};

// Packets and bytes handed out by ReadStreamData; they outlive the channel so
// a test can read them after MP4Sys_DeInitDSPs.
struct TChannelCounters {
    std::atomic<uint64_t> Packets{0};
    std::atomic<uint64_t> Bytes{0};
    // Wall time (ms since the epoch) at which the latest capture drew its
    // first picture: the moment its stream clock's first frame stands for,
    // so a test can tell the true time of every frame.
    std::atomic<int64_t> FirstFrameMs{0};
};

// Of the latest capture.
struct TChannelStats {
    uint64_t FramesEncoded = 0;
    uint64_t FramesLost = 0;
    uint64_t AudioPackets = 0;
    uint64_t BytesQueued = 0;
    double CaptureSeconds = 0;
};

struct TChannelSettings {
    TPictureValues Picture;
    TOsdSetup Osd;
    uint32_t Standard = TM_STANDARD_PAL;
    int PictureFormat = 0;
    int StreamType = 1;
    int KeyFrameInterval = 25;
    int BFrames = 0;
    int PFrames = 0;
    int FrameRate = 0;  // 0: the standard's rate
    int IQuant = 15;
    int PQuant = 15;
    int BQuant = 20;
    int BitRate = 0;  // 0: fixed quantisers
    TMotionArea MotionArea;
    bool MotionRunning = false;
    int BlockGrade = 2, FastGrade = 2, SlowGrade = 0;
    int Language = 0;
};

class TBoardChannel {
public:
    TBoardChannel(int index, TMChannelHandle handle, const TChannelSetup& setup, TCallbackSlot& callbacks,
                std::shared_ptr<TChannelCounters> counters);
    ~TBoardChannel();
    TBoardChannel(const TBoardChannel&) = delete;
    TBoardChannel& operator=(const TBoardChannel&) = delete;

    int Index() const { return ChannelIndex; }
    TMChannelHandle Handle() const { return ChannelHandle; }
    const TChannelSetup& Setup() const { return ChannelSetup; }

    // Open gives fresh settings; Close stops everything. A stall survives
    // both: only Reset (MP4Sys_ResetDSP) clears it.
    void Open();
    bool IsOpen() const;
    int32_t Close();
    int32_t Reset();
    bool IsStalled() const;

    int32_t StartPreview(const TMPreviewSurface* surface, TMRect* rect, int32_t frameRate);
    int32_t StopPreview();
    int32_t StartCapture();
    int32_t StopCapture();
    int32_t CaptureIFrame();

    // One packet per call: 0 for header and key frames (kinds 0x80, 1,
    // 0x200), -2 for the others, -1 when nothing was read. A packet longer
    // than the room (*length) stays queued: -1, *length = the room it needs.
    int32_t ReadStreamData(void* buffer, int32_t* length, int32_t* kind);

    int32_t SetVideoPara(int32_t brightness, int32_t contrast, int32_t saturation, int32_t hue);
    int32_t GetVideoPara(int32_t* brightness, int32_t* contrast, int32_t* saturation, int32_t* hue) const;
    int32_t SetVideoStandard(uint32_t standard);
    int32_t SetStreamType(int32_t streamType);
    int32_t SetEncoderPictureFormat(int32_t format);
    int32_t SetIBPMode(int32_t keyFrameInterval, int32_t bFrames, int32_t pFrames, int32_t frameRate);
    int32_t SetDefaultQuant(int32_t iQuant, int32_t pQuant, int32_t bQuant);
    int32_t SetupBitrateControl(int32_t maxBps, int32_t constantRate);
    int32_t SetLanguage(int32_t language);
    int32_t SetOsd(int32_t enable);
    int32_t SetOsdDisplayMode(int32_t brightness, int32_t translucent, int32_t twinkle, const uint16_t* line1,
                              const uint16_t* line2);
    int32_t SetupMotionDetection(const TMRect* rects, int32_t count);
    int32_t StartMotionDetection();
    int32_t StopMotionDetection();
    int32_t AdjustMotionDetectPrecision(int32_t blockGrade, int32_t fastGrade, int32_t slowGrade);

    // The current picture as planar YUV 4:2:2 at the encoder's size; *size
    // is the room in, the bytes out (0 when the room is too small: -1).
    int32_t GetOriginalImage(uint8_t* image, int32_t* size) const;

    TChannelStats Stats() const;
    // False while the input has no picture: a camera lost or frozen past its
    // timeout, a refused source, or a video_lost= range of tmSDK.ini. Any thread.
    bool HasVideoSignal() const;
    // "1920x1080 H.264 复制" while a capture copies the camera's pictures;
    // empty otherwise.
    std::string RecordInfo() const;
    int AudioLevel() const { return LastAudioLevel.load(std::memory_order_relaxed); }

private:
    struct TPacket {
        std::vector<uint8_t> Bytes;
        int32_t Kind;
    };

    void CameraLoop(std::stop_token stop);
    void DeliveryLoop(std::stop_token stop);
    void EnsureCamera();
    void StopCameraIfIdle();
    void StopCaptureLocked();
    void StopPreviewLocked();
    // Adds one packet to the queue, or loses it when the queue is full.
    // Mutex held.
    void QueuePacket(std::vector<uint8_t> bytes, int32_t kind);
    // A capture that may copy learns what the camera sends, once it knows:
    // copy H.264/H.265, else encode. Mutex held.
    void ResolveCaptureMode();
    // Tells the sources whose pictures somebody needs now. Mutex held.
    void UpdateDecodeWanted() const;
    // The source of the pane, motion and snapshots, with its mutex.
    TPictureSource& ViewSource() const { return Preview ? *Preview : *Source; }
    std::mutex& ViewMutex() const { return Preview ? PreviewMutex : SourceMutex; }

    const int ChannelIndex;
    const TMChannelHandle ChannelHandle;
    const TChannelSetup ChannelSetup;
    TCallbackSlot& Callbacks;
    const std::shared_ptr<TChannelCounters> Counters;
    std::atomic<int> LastAudioLevel{0};

    std::mutex ControlMutex;  // start/stop/close/reset, which start and join threads

    mutable std::mutex Mutex;  // everything below
    std::condition_variable_any Wake;          // the camera thread's tick; woken by a stop request
    std::condition_variable_any PacketsQueued;  // delivery thread
    std::condition_variable PresentDone;        // StopPreview waits for a Present in progress
    bool Opened = false;
    TChannelSettings Settings;

    bool Previewing = false;
    TMPreviewSurface Surface{};
    TMRect* PreviewRect = nullptr;
    int PreviewRate = 25;
    bool InPresent = false;

    bool Capturing = false;
    // Copy: the camera's own coded pictures; Pending: a copy unless the
    // camera turns out to send something else.
    enum class TCaptureMode { Encode, Pending, Copy };
    TCaptureMode CaptureMode = TCaptureMode::Encode;
    TCodedFormat CopyFormat;  // of the camera, when CaptureMode is Copy
    mutable std::chrono::steady_clock::time_point SnapshotAt;  // the latest GetOriginalImage
    uint64_t CaptureSession = 0;
    TChannelSettings CaptureSettings;
    std::unique_ptr<TVideoEncoder> NewVideoEncoder;  // handed to the camera thread at a capture start
    std::unique_ptr<TAudioEncoder> NewAudioEncoder;
    bool IFrameWanted = false;
    bool ResyncWanted = false;  // a frame was lost: the next one is a key frame
    std::deque<TPacket> Queue;
    size_t QueueBytes = 0;
    size_t CallbacksOwed = 0;

    double SceneSeconds = 0;   // since the capture start (or the open)
    double MovingSeconds = 0;  // how long the objects have moved
    bool SignalCut = false;    // inside a video_lost= range: the input shows no signal
    bool Stalled = false;
    bool StallArmed = false;
    TChannelStats Statistics;

    // Where the picture comes from. Render is called under SourceMutex (the
    // camera thread and GetOriginalImage), never while Mutex is held.
    const std::unique_ptr<TPictureSource> Source;
    mutable std::mutex SourceMutex;
    // preview_source=: the camera's small stream for the pane, motion and
    // snapshots; nullptr when the main stream serves them.
    const std::unique_ptr<TPictureSource> Preview;
    mutable std::mutex PreviewMutex;

    // Declared last: joined before anything they use goes away.
    std::jthread Camera;
    std::jthread Delivery;
};

}  // namespace talvane::board
