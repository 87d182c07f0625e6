// The 62 MP4Sys_* entry points of the board ABI, the optional
// TmBoard_GetRecordInfo, and the SimBoard_* test hooks: thin C shells over TBoard and TBoardChannel. Nothing here throws
// (C callers cannot catch); a call for a handle that is not open fails
// with -1.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "BoardBitmap.h"
#include "Board.h"
#include "BoardTesting.h"
#include "BoardMotion.h"
#include "capture/tmsdk_abi.h"

// C linkage and default visibility export each entry point under its plain C name, whatever symbol
// visibility the rest of the library is built with.
#define TM_EXPORT extern "C" __attribute__((visibility("default")))

using talvane::board::TBoard;
using talvane::board::TBoardChannel;

namespace {

// Runs `call` on the open channel of `h`; -1 when there is none. A failure
// to allocate (the only exception our code lets out) becomes -1 too.
template <typename TCall>
int32_t WithChannel(TMChannelHandle h, TCall&& call) {
    try {
        const auto channel = TBoard::Instance().Find(h);
        // The handle is looked up on every call, so one that was closed fails here instead of
        // reaching a channel.
        return channel ? call(*channel) : -1;
    } catch (...) {
        return -1;
    }
}

// Any exception becomes `failure`, which is -1 unless the caller picks another value.
template <typename TCall>
int32_t Guarded(TCall&& call, int32_t failure = -1) {
    try {
        return call();
    } catch (...) {
        return failure;
    }
}

// Only the board-count and board-info answers group DSPs this way; channels are still numbered
// across all DSPs.
constexpr int DspsPerBoard = 4;

}  // namespace

// ---------------------------------------------------------------------------
// Boards and channels

TM_EXPORT int32_t MP4Sys_InitDSPs(void) {
    // An exception here reads as 0 rather than -1, as with the DSP count.
    return Guarded([] { return TBoard::Instance().InitDSPs(); }, 0);
}

TM_EXPORT int32_t MP4Sys_DeInitDSPs(void) {
    // An exception gives -1; writing the counters file named by counters_file happens inside
    // DeInitDSPs.
    return Guarded([] { return TBoard::Instance().DeInitDSPs(); });
}

TM_EXPORT int32_t MP4Sys_ResetDSP(int32_t dspIndex) {
    // dspIndex is passed on unchecked, and the board decides which indexes exist.
    return Guarded([&] { return TBoard::Instance().ResetDSP(dspIndex); });
}

TM_EXPORT int32_t MP4Sys_GetTotalDSPs(void) {
    // An exception reads as 0 DSPs, which also makes MP4Sys_GetBoardCount and MP4Sys_GetBoardInfo
    // answer as if no board were fitted.
    return Guarded([] { return TBoard::Instance().TotalDSPs(); }, 0);
}

// The handle comes straight from the board, and an exception gives -1.
TM_EXPORT TMChannelHandle MP4Sys_ChannelOpen(int32_t channelIndex) {
    return Guarded([&] { return TBoard::Instance().ChannelOpen(channelIndex); });
}

TM_EXPORT int32_t MP4Sys_ChannelClose(TMChannelHandle h) {
    return Guarded([&] { return TBoard::Instance().ChannelClose(h); });
}

// ---------------------------------------------------------------------------
// Live preview

TM_EXPORT int32_t MP4Sys_StartVideoPreview(TMChannelHandle h, TMPreviewSurface* window, TMRect* rect,
                                           int32_t /*overlay*/, int32_t /*format*/, int32_t frameRate) {
    // Overlay and format do not apply: pictures always go to the surface as
    // 32-bit RGB.
    return WithChannel(h, [&](TBoardChannel& channel) { return channel.StartPreview(window, rect, frameRate); });
}

TM_EXPORT int32_t MP4Sys_StopVideoPreview(TMChannelHandle h) {
    return WithChannel(h, [](TBoardChannel& channel) { return channel.StopPreview(); });
}

// ---------------------------------------------------------------------------
// Stream

TM_EXPORT int32_t MP4Sys_RegisterStreamReadCallback(TMStreamReadCallback callback, void* context) {
    // No handle is involved: one callback and its context serve every channel, and this call
    // returns 0 whatever it is given.
    TBoard::Instance().Callbacks().Set(callback, context);
    return 0;
}

// The channel fills buffer, length and kind; none of the pointers is checked here.
TM_EXPORT int32_t MP4Sys_ReadStreamData(TMChannelHandle h, void* buffer, int32_t* length, int32_t* kind) {
    return WithChannel(h, [&](TBoardChannel& channel) { return channel.ReadStreamData(buffer, length, kind); });
}

TM_EXPORT int32_t MP4Sys_StartVideoCapture(TMChannelHandle h) {
    // Starting capture is the time 0 that the motion, video_lost and stall_after settings count
    // from.
    return WithChannel(h, [](TBoardChannel& channel) { return channel.StartCapture(); });
}

TM_EXPORT int32_t MP4Sys_StopVideoCapture(TMChannelHandle h) {
    return WithChannel(h, [](TBoardChannel& channel) { return channel.StopCapture(); });
}

TM_EXPORT int32_t MP4Sys_CaptureIFrame(TMChannelHandle h) {
    // In copy recording the request is answered by the camera's next key frame, which is marked
    // with the I-frame kind.
    return WithChannel(h, [](TBoardChannel& channel) { return channel.CaptureIFrame(); });
}

// ---------------------------------------------------------------------------
// Picture and encoder set-up

TM_EXPORT int32_t MP4Sys_SetVideoPara(TMChannelHandle h, int32_t brightness, int32_t contrast, int32_t saturation,
                                      int32_t hue) {
    // The four picture values go to the channel as given, and MP4Sys_GetVideoPara reads them back.
    return WithChannel(h, [&](TBoardChannel& channel) { return channel.SetVideoPara(brightness, contrast, saturation, hue); });
}

TM_EXPORT int32_t MP4Sys_SetVideoStandard(TMChannelHandle h, uint32_t standard) {
    return WithChannel(h, [&](TBoardChannel& channel) { return channel.SetVideoStandard(standard); });
}

TM_EXPORT int32_t MP4Sys_SetStreamType(TMChannelHandle h, int32_t streamType) {
    return WithChannel(h, [&](TBoardChannel& channel) { return channel.SetStreamType(streamType); });
}

TM_EXPORT int32_t MP4Sys_SetEncoderPictureFormat(TMChannelHandle h, int32_t format) {
    return WithChannel(h, [&](TBoardChannel& channel) { return channel.SetEncoderPictureFormat(format); });
}

TM_EXPORT int32_t MP4Sys_SetIBPMode(TMChannelHandle h, int32_t keyFrameInterval, int32_t bFrames, int32_t pFrames,
                                    int32_t frameRate) {
    return WithChannel(h, [&](TBoardChannel& channel) {
        return channel.SetIBPMode(keyFrameInterval, bFrames, pFrames, frameRate);
    });
}

TM_EXPORT int32_t MP4Sys_SetDefaultQuant(TMChannelHandle h, int32_t iQuant, int32_t pQuant, int32_t bQuant) {
    return WithChannel(h, [&](TBoardChannel& channel) { return channel.SetDefaultQuant(iQuant, pQuant, bQuant); });
}

// A constant rate that libavcodec cannot meet falls back to the fixed quantisers when the encoder
// opens.
TM_EXPORT int32_t MP4Sys_SetupBitrateControl(TMChannelHandle h, int32_t maxBps, int32_t constantRate) {
    return WithChannel(h, [&](TBoardChannel& channel) { return channel.SetupBitrateControl(maxBps, constantRate); });
}

TM_EXPORT int32_t MP4Sys_SetLanguage(TMChannelHandle h, int32_t language) {
    return WithChannel(h, [&](TBoardChannel& channel) { return channel.SetLanguage(language); });
}

// ---------------------------------------------------------------------------
// On-screen text

TM_EXPORT int32_t MP4Sys_SetOsd(TMChannelHandle h, int32_t enable) {
    return WithChannel(h, [&](TBoardChannel& channel) { return channel.SetOsd(enable); });
}

TM_EXPORT int32_t MP4Sys_SetOsdDisplayMode(TMChannelHandle h, int32_t brightness, int32_t translucent,
                                           int32_t twinkle, const uint16_t* line1, const uint16_t* line2) {
    return WithChannel(h, [&](TBoardChannel& channel) {
        return channel.SetOsdDisplayMode(brightness, translucent, twinkle, line1, line2);
    });
}

// ---------------------------------------------------------------------------
// Motion detection

TM_EXPORT int32_t MP4Sys_SetupMotionDetection(TMChannelHandle h, const TMRect* rects, int32_t count) {
    // The rectangles and their count are handed to the channel as they come.
    return WithChannel(h, [&](TBoardChannel& channel) { return channel.SetupMotionDetection(rects, count); });
}

TM_EXPORT int32_t MP4Sys_StartMotionDetection(TMChannelHandle h) {
    return WithChannel(h, [](TBoardChannel& channel) { return channel.StartMotionDetection(); });
}

TM_EXPORT int32_t MP4Sys_StopMotionDetection(TMChannelHandle h) {
    return WithChannel(h, [](TBoardChannel& channel) { return channel.StopMotionDetection(); });
}

TM_EXPORT int32_t MP4Sys_AdjustMotionDetectPrecision(TMChannelHandle h, int32_t blockGrade, int32_t fastGrade,
                                                     int32_t slowGrade) {
    return WithChannel(h, [&](TBoardChannel& channel) {
        return channel.AdjustMotionDetectPrecision(blockGrade, fastGrade, slowGrade);
    });
}

// The handle is not looked up at all, so this works without any open channel.
TM_EXPORT int32_t MP4Sys_MotionAnalyzer(TMChannelHandle /*h*/, const void* motionData, int32_t sensitivity,
                                        int32_t* results) {
    // The packet carries everything the analysis needs (the rectangles
    // included), so a packet read back from a recording can be analysed too.
    if (!results) return -1;
    // Any false answer from AnalyseMotionPacket is reported as -1.
    return talvane::board::AnalyseMotionPacket(static_cast<const uint8_t*>(motionData), sensitivity, results) ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Raw pictures

TM_EXPORT int32_t MP4Sys_GetOriginalImage(TMChannelHandle h, uint8_t* image, int32_t* size) {
    const int32_t result = WithChannel(h, [&](TBoardChannel& channel) { return channel.GetOriginalImage(image, size); });
    // Whatever failed, the size says "nothing", so a caller that does not
    // look at the result does not save stale memory as a picture.
    if (result < 0 && size) *size = 0;
    return result;
}

TM_EXPORT int32_t MP4Sys_SaveYUVToBmpFile(const char* fileName, const uint8_t* image, int32_t width,
                                          int32_t height) {
    // No channel is needed, since the picture, its size and the file name all come from the
    // caller; an exception gives -1.
    return Guarded([&] { return talvane::board::SaveYuv422AsBmp(fileName, image, width, height); });
}

// ---------------------------------------------------------------------------
// The entry points the program does not use: they exist and answer
// neutrally, as a board without those features would.

TM_EXPORT int32_t MP4Sys_GetSdkVersion(uint32_t* version, uint32_t* build) {
    // These are fixed answers for any caller, and a null pointer is simply not written.
    if (version) *version = 0x00010000;
    if (build) *build = 1;
    return 0;
}

TM_EXPORT int32_t MP4Sys_GetDriverVersion(uint32_t* version, uint32_t* build) {
    if (version) *version = 0x00010000;
    if (build) *build = 1;
    return 0;
}

TM_EXPORT int32_t MP4Sys_GetCapability(TMChannelHandle h, uint32_t* capabilities) {
    // The pointer is checked only once the handle is found, so a bad handle gives -1 whatever
    // `capabilities` is.
    return WithChannel(h, [&](TBoardChannel&) {
        if (!capabilities) return -1;
        *capabilities = 0x7;  // video, audio, motion detection
        return 0;
    });
}

TM_EXPORT int32_t MP4Sys_GetBoardCount(void) {
    const int32_t dsps = MP4Sys_GetTotalDSPs();
    // Rounds up: 6 DSPs make (6+3)/4 = 2 boards, 4 make 1, and 0 make 0.
    return (dsps + DspsPerBoard - 1) / DspsPerBoard;
}

TM_EXPORT int32_t MP4Sys_GetBoardInfo(int32_t board, TMBoardInfo* info) {
    const int32_t dsps = MP4Sys_GetTotalDSPs();
    // With 6 DSPs, board 1 starts at DSP 4 and holds min(4, 2) = 2 DSPs, while board 2 would start
    // at 8, past the end, and gets -1.
    if (!info || board < 0 || board * DspsPerBoard >= dsps) return -1;
    info->BoardType = 1;
    info->DspCount = std::min(DspsPerBoard, dsps - board * DspsPerBoard);
    // Each board's serial is the fixed base plus its index, so boards on one system differ.
    info->SerialNumber = 0x51000000u + static_cast<uint32_t>(board);
    info->FirstChannel = board * DspsPerBoard;
    return 0;
}

// The answer is 0 whatever was called before.
TM_EXPORT int32_t MP4Sys_GetLastErrorCode(void) { return 0; }

TM_EXPORT int32_t MP4Sys_GetErrorText(int32_t code, char* text, int32_t room) {
    if (!text || room <= 0) return -1;
    // snprintf cuts the text to `room` bytes including the terminator, so code 7 with room 5 gives
    // "erro".
    std::snprintf(text, static_cast<size_t>(room), code == 0 ? "no error" : "error %d", code);
    return 0;
}

TM_EXPORT int32_t MP4Sys_SetOverlayColorKey(uint32_t /*rgb*/) { return 0; }

TM_EXPORT int32_t MP4Sys_RestoreOverlay(void) { return 0; }

TM_EXPORT int32_t MP4Sys_SetMessageWindow(void* /*window*/, uint32_t /*message*/) { return 0; }

// From here on, the stub entry points that take a handle check only that it is open and then
// report success; the others ignore their arguments.
TM_EXPORT int32_t MP4Sys_SetupMosaic(TMChannelHandle h, const TMRect* /*rects*/, int32_t /*count*/) {
    return WithChannel(h, [](TBoardChannel&) { return 0; });
}

TM_EXPORT int32_t MP4Sys_StopMosaic(TMChannelHandle h) {
    return WithChannel(h, [](TBoardChannel&) { return 0; });
}

TM_EXPORT int32_t MP4Sys_SetLogo(TMChannelHandle h, int32_t /*x*/, int32_t /*y*/, int32_t /*width*/,
                                 int32_t /*height*/, const uint8_t* /*image*/) {
    return WithChannel(h, [](TBoardChannel&) { return 0; });
}

TM_EXPORT int32_t MP4Sys_StopLogo(TMChannelHandle h) {
    return WithChannel(h, [](TBoardChannel&) { return 0; });
}

TM_EXPORT int32_t MP4Sys_SetupAimDetection(TMChannelHandle h, const TMRect* /*rects*/, int32_t /*count*/) {
    return WithChannel(h, [](TBoardChannel&) { return 0; });
}

TM_EXPORT int32_t MP4Sys_StartAimDetection(TMChannelHandle h) {
    return WithChannel(h, [](TBoardChannel&) { return 0; });
}

TM_EXPORT int32_t MP4Sys_StopAimDetection(TMChannelHandle h) {
    return WithChannel(h, [](TBoardChannel&) { return 0; });
}

TM_EXPORT int32_t MP4Sys_RegisterLogCallback(TMLogCallback /*callback*/, void* /*context*/) {
    // The simulated boards have nothing to log.
    return 0;
}

// AudioLevel's value is passed through unchanged once the pointer is known to be non-null.
TM_EXPORT int32_t MP4Sys_GetAudioLevel(TMChannelHandle h, int32_t* level) {
    return WithChannel(h, [&](TBoardChannel& channel) {
        if (!level) return -1;
        *level = channel.AudioLevel();
        return 0;
    });
}

TM_EXPORT int32_t MP4Sys_SetAudioGain(TMChannelHandle h, int32_t /*gain*/) {
    return WithChannel(h, [](TBoardChannel&) { return 0; });
}

TM_EXPORT int32_t MP4Sys_SetupSubEncoder(TMChannelHandle h, int32_t /*format*/, int32_t /*frameRate*/,
                                         int32_t /*maxBps*/) {
    return WithChannel(h, [](TBoardChannel&) { return 0; });
}

TM_EXPORT int32_t MP4Sys_StartSubCapture(TMChannelHandle h) {
    return WithChannel(h, [](TBoardChannel&) { return 0; });
}

TM_EXPORT int32_t MP4Sys_StopSubCapture(TMChannelHandle h) {
    return WithChannel(h, [](TBoardChannel&) { return 0; });
}

TM_EXPORT int32_t MP4Sys_ReadSubStreamData(TMChannelHandle /*h*/, void* /*buffer*/, int32_t* length,
                                           int32_t* /*kind*/) {
    // The auxiliary encoder never produces anything here.
    if (length) *length = 0;
    // The handle is not looked at, so even a closed one gets TM_READ_NOTHING with length 0.
    return TM_READ_NOTHING;
}

TM_EXPORT int32_t MP4Sys_StartDebugDump(TMChannelHandle h, const char* /*folder*/) {
    // Accepted and ignored: the board writes no files of its own.
    return WithChannel(h, [](TBoardChannel&) { return 0; });
}

TM_EXPORT int32_t MP4Sys_StopDebugDump(TMChannelHandle h) {
    return WithChannel(h, [](TBoardChannel&) { return 0; });
}

TM_EXPORT int32_t MP4Sys_GetChannelInfo(TMChannelHandle h, TMChannelInfo* info) {
    return WithChannel(h, [&](TBoardChannel& channel) {
        if (!info) return -1;
        // The casts below keep only the low 32 bits of each counter.
        const auto stats = channel.Stats();
        info->DspIndex = channel.Index();
        // Uses the same test as MP4Sys_GetVideoSignal, which follows the video_lost setting.
        info->VideoPresent = channel.HasVideoSignal() ? 1 : 0;
        info->FramesEncoded = static_cast<uint32_t>(stats.FramesEncoded);
        info->FramesLost = static_cast<uint32_t>(stats.FramesLost);
        info->BytesDelivered = static_cast<uint32_t>(stats.BytesQueued);
        return 0;
    });
}

TM_EXPORT int32_t MP4Sys_GetVideoSignal(TMChannelHandle h) {
    return WithChannel(h, [](TBoardChannel& channel) { return channel.HasVideoSignal() ? 1 : 0; });
}

TM_EXPORT int32_t MP4Sys_GetVideoPara(TMChannelHandle h, int32_t* brightness, int32_t* contrast,
                                      int32_t* saturation, int32_t* hue) {
    return WithChannel(h, [&](TBoardChannel& channel) {
        return channel.GetVideoPara(brightness, contrast, saturation, hue);
    });
}

TM_EXPORT int32_t MP4Sys_GetChannelBitrate(TMChannelHandle h, int32_t* bitsPerSecond) {
    return WithChannel(h, [&](TBoardChannel& channel) {
        if (!bitsPerSecond) return -1;
        // This is the average over the capture: 1,000,000 bytes in 4 s give 2,000,000 bit/s. The
        // cap at 2e9 keeps the value inside int32_t, and when there is no capture time yet the
        // answer is 0.
        const auto stats = channel.Stats();
        *bitsPerSecond = stats.CaptureSeconds > 0
                             ? static_cast<int32_t>(std::min(2e9, stats.BytesQueued * 8.0 / stats.CaptureSeconds))
                             : 0;
        return 0;
    });
}

TM_EXPORT int32_t MP4Sys_GetFrameStatistics(TMChannelHandle h, uint32_t* videoFrames, uint32_t* audioFrames,
                                            uint32_t* lostFrames) {
    // Any of the three pointers may be null, and audio frames count the channel's audio packets.
    return WithChannel(h, [&](TBoardChannel& channel) {
        const auto stats = channel.Stats();
        if (videoFrames) *videoFrames = static_cast<uint32_t>(stats.FramesEncoded);
        if (audioFrames) *audioFrames = static_cast<uint32_t>(stats.AudioPackets);
        if (lostFrames) *lostFrames = static_cast<uint32_t>(stats.FramesLost);
        return 0;
    });
}

TM_EXPORT int32_t MP4Sys_GetDspIndex(TMChannelHandle h) {
    // This is the same index that MP4Sys_GetChannelInfo reports as DspIndex.
    return WithChannel(h, [](TBoardChannel& channel) { return channel.Index(); });
}

// ---------------------------------------------------------------------------
// Test hooks

TM_EXPORT int32_t TmBoard_GetRecordInfo(TMChannelHandle h, char* text, int32_t room) {
    if (!text || room <= 0) return -1;
    // The text is emptied before the lookup, so a handle that is not open leaves an empty string
    // beside -1.
    text[0] = '\0';
    return WithChannel(h, [&](TBoardChannel& channel) {
        const std::string info = channel.RecordInfo();
        // Shortened at a character boundary: UTF-8 continuation bytes are
        // 10xxxxxx.
        size_t length = std::min(info.size(), static_cast<size_t>(room - 1));
        // For "abc" followed by é (bytes C3 A9) with room 5, length starts at 4 and info[4] is A9,
        // a continuation byte, so only the 3 bytes "abc" are kept.
        while (length > 0 && length < info.size() && (static_cast<unsigned char>(info[length]) & 0xC0) == 0x80)
            --length;
        std::memcpy(text, info.data(), length);
        text[length] = '\0';
        // Returns the number of bytes written, not the full length of the information.
        return static_cast<int32_t>(length);
    });
}

// Works by channel index instead of handle. It gives -1 when ReadCounters has nothing for that
// index, and null pointers are skipped.
TM_EXPORT int32_t SimBoard_GetCounters(int32_t channelIndex, uint64_t* packets, uint64_t* bytes) {
    uint64_t p = 0, b = 0;
    if (!TBoard::Instance().ReadCounters(channelIndex, p, b)) return -1;
    if (packets) *packets = p;
    if (bytes) *bytes = b;
    return 0;
}

TM_EXPORT int32_t SimBoard_IsStalled(int32_t channelIndex) {
    const auto channel = TBoard::Instance().FindIndex(channelIndex);
    // The answer is 1 while the channel hangs, 0 when it does not, and -1 when no channel has that
    // index.
    return channel ? (channel->IsStalled() ? 1 : 0) : -1;
}

TM_EXPORT int32_t SimBoard_GetConfigPath(char* text, int32_t room) {
    return Guarded([&] {
        const std::string path = talvane::board::BoardConfigPath();
        if (text && room > 0) std::snprintf(text, static_cast<size_t>(room), "%s", path.c_str());
        // Returns the path's full length even when it did not fit, so a result of `room` or more
        // means the text was cut; a null text asks for the length alone.
        return static_cast<int32_t>(path.size());
    });
}
