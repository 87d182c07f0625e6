/*
 * The C interface of the capture board library (libtmSDK.so).
 *
 * This header is the whole contract between the program and the board
 * library: the program binds these 62 names at run time (capture/TTmSdk),
 * and the board library (boards/) exports them. It is plain C so that
 * a board library can be built by any compiler.
 *
 * Conventions
 *  - A channel handle (TMChannelHandle) is what MP4Sys_ChannelOpen returned.
 *  - Truth values passed to the library are -1 (all bits set) for true and
 *    0 for false.
 *  - Unless a function says otherwise, a result of 0 or more means success
 *    and a negative result a failure.
 *  - The library may call the stream callback and the preview surface from
 *    threads of its own. After MP4Sys_StopVideoCapture or
 *    MP4Sys_ChannelClose returns, no stream callback for that channel is
 *    running or will run; after MP4Sys_StopVideoPreview or
 *    MP4Sys_ChannelClose returns, no preview picture for that channel is
 *    being handed over or will be.
 */
#ifndef TALVANE_CAPTURE_TMSDK_ABI_H
#define TALVANE_CAPTURE_TMSDK_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TM_SDK_LIBRARY_NAME "libtmSDK.so"

/* Largest packet MP4Sys_ReadStreamData hands out, in bytes. */
#define TM_MAX_PACKET_BYTES 500000
/* Largest raw picture of MP4Sys_GetOriginalImage (720 x 576, 2 bytes/pixel). */
#define TM_MAX_IMAGE_BYTES 829440

/* Packet kinds reported by MP4Sys_ReadStreamData. */
#define TM_PACKET_KEY_FRAME 0x0001  /* key (I) frame, a start point        */
#define TM_PACKET_P_FRAME   0x0002  /* predicted frame                      */
#define TM_PACKET_BBP_GROUP 0x0004  /* B-B-P group, counts as three frames  */
#define TM_PACKET_AUDIO     0x0008  /* audio                                */
#define TM_PACKET_HEADER    0x0080  /* stream header                        */
#define TM_PACKET_IFRAME    0x0200  /* answer to MP4Sys_CaptureIFrame       */
#define TM_PACKET_MOTION    0x1000  /* motion detection data                */

/* Read results of MP4Sys_ReadStreamData. */
#define TM_READ_START_POINT 0   /* header or key frame: a point to cut at */
#define TM_READ_NOTHING    (-1) /* nothing was read                       */
#define TM_READ_CONTINUING (-2) /* any other packet                       */

/* Values of MP4Sys_SetVideoStandard. */
#define TM_STANDARD_NONE 0x80000000u
#define TM_STANDARD_NTSC 1u
#define TM_STANDARD_PAL  2u
#define TM_STANDARD_SECAM 4u

typedef int32_t TMChannelHandle;

/* Left, Top, Right, Bottom in client pixels of the pane window. Right and
 * Bottom are the last column and row inside the rectangle, so a preview
 * picture for it is Right - Left + 1 by Bottom - Top + 1 pixels. */
typedef struct TMRect {
    int32_t Left;
    int32_t Top;
    int32_t Right;
    int32_t Bottom;
} TMRect;

/*
 * Called by the library, on a thread of its choice, whenever it has stream
 * data for a channel. `channel` is the index given to MP4Sys_ChannelOpen,
 * `context` the value given to MP4Sys_RegisterStreamReadCallback. The
 * callback reads the data with MP4Sys_ReadStreamData and returns 0. It must
 * never unwind (throw) into the library.
 */
typedef int32_t (*TMStreamReadCallback)(int32_t channel, void *context);

/*
 * The "window" handed to MP4Sys_StartVideoPreview: the pane window's
 * surface. The library draws a channel's live picture by calling Present
 * with a finished picture that fills `rect` (the rectangle as it read it
 * through the rectangle reference of MP4Sys_StartVideoPreview just before
 * drawing). `pixels` is `height` rows of `width` 32-bit pixels 0xffRRGGBB
 * (`strideBytes` apart), valid only during the call; the surface copies what
 * it keeps and returns quickly. Present is called from a library thread.
 */
typedef struct TMPreviewSurface {
    void *Context;
    void (*Present)(void *context, TMChannelHandle channel, const TMRect *rect,
                    const uint32_t *pixels, int32_t width, int32_t height,
                    int32_t strideBytes);
} TMPreviewSurface;

/* Log sink of MP4Sys_RegisterLogCallback. */
typedef void (*TMLogCallback)(int32_t level, const char *text, void *context);

/* Board description of MP4Sys_GetBoardInfo. */
typedef struct TMBoardInfo {
    int32_t BoardType;
    int32_t DspCount;
    uint32_t SerialNumber;
    int32_t FirstChannel;
} TMBoardInfo;

/* Channel statistics of MP4Sys_GetChannelInfo. */
typedef struct TMChannelInfo {
    int32_t DspIndex;
    int32_t VideoPresent;   /* 1 when a camera signal is present */
    uint32_t FramesEncoded;
    uint32_t FramesLost;
    uint32_t BytesDelivered;
} TMChannelInfo;

/*
 * The 62 entry points. The list is an X-macro so that declarations, the
 * binding table and the loader never disagree:
 *   X(name, result type, parameter list, failure value)
 * The failure value is what the binding returns when the entry point is
 * missing from the loaded library (or no library could be loaded).
 */
#define TM_SDK_ENTRY_POINTS(X)                                                           \
    /* boards and channels */                                                            \
    X(InitDSPs, int32_t, (void), 0)                                                      \
    X(DeInitDSPs, int32_t, (void), -1)                                                   \
    X(ResetDSP, int32_t, (int32_t dspIndex), -1)                                         \
    X(GetTotalDSPs, int32_t, (void), 0)                                                  \
    X(ChannelOpen, TMChannelHandle, (int32_t channelIndex), -1)                          \
    X(ChannelClose, int32_t, (TMChannelHandle h), -1)                                    \
    /* live preview */                                                                   \
    X(StartVideoPreview, int32_t,                                                        \
      (TMChannelHandle h, TMPreviewSurface * window, TMRect * rect, int32_t overlay,    \
       int32_t format, int32_t frameRate), -1)                                           \
    X(StopVideoPreview, int32_t, (TMChannelHandle h), -1)                                \
    /* stream */                                                                         \
    X(RegisterStreamReadCallback, int32_t,                                               \
      (TMStreamReadCallback callback, void *context), -1)                                \
    X(ReadStreamData, int32_t,                                                           \
      (TMChannelHandle h, void *buffer, int32_t *length, int32_t *kind), -1)             \
    X(StartVideoCapture, int32_t, (TMChannelHandle h), -1)                               \
    X(StopVideoCapture, int32_t, (TMChannelHandle h), -1)                                \
    X(CaptureIFrame, int32_t, (TMChannelHandle h), -1)                                   \
    /* picture and encoder set-up */                                                     \
    X(SetVideoPara, int32_t,                                                             \
      (TMChannelHandle h, int32_t brightness, int32_t contrast, int32_t saturation,     \
       int32_t hue), -1)                                                                 \
    X(SetVideoStandard, int32_t, (TMChannelHandle h, uint32_t standard), -1)             \
    X(SetStreamType, int32_t, (TMChannelHandle h, int32_t streamType), -1)               \
    X(SetEncoderPictureFormat, int32_t, (TMChannelHandle h, int32_t format), -1)         \
    X(SetIBPMode, int32_t,                                                               \
      (TMChannelHandle h, int32_t keyFrameInterval, int32_t bFrames, int32_t pFrames,   \
       int32_t frameRate), -1)                                                           \
    X(SetDefaultQuant, int32_t,                                                          \
      (TMChannelHandle h, int32_t iQuant, int32_t pQuant, int32_t bQuant), -1)           \
    X(SetupBitrateControl, int32_t,                                                      \
      (TMChannelHandle h, int32_t maxBps, int32_t constantRate), -1)                     \
    X(SetLanguage, int32_t, (TMChannelHandle h, int32_t language), -1)                   \
    /* on-screen text */                                                                 \
    X(SetOsd, int32_t, (TMChannelHandle h, int32_t enable), -1)                          \
    X(SetOsdDisplayMode, int32_t,                                                        \
      (TMChannelHandle h, int32_t brightness, int32_t translucent, int32_t twinkle,     \
       const uint16_t *line1, const uint16_t *line2), -1)                                \
    /* motion detection */                                                               \
    X(SetupMotionDetection, int32_t,                                                     \
      (TMChannelHandle h, const TMRect *rects, int32_t count), -1)                       \
    X(StartMotionDetection, int32_t, (TMChannelHandle h), -1)                            \
    X(StopMotionDetection, int32_t, (TMChannelHandle h), -1)                             \
    X(AdjustMotionDetectPrecision, int32_t,                                              \
      (TMChannelHandle h, int32_t blockGrade, int32_t fastGrade, int32_t slowGrade), -1) \
    X(MotionAnalyzer, int32_t,                                                           \
      (TMChannelHandle h, const void *motionData, int32_t sensitivity,                  \
       int32_t *results), -1)                                                            \
    /* raw pictures */                                                                   \
    X(GetOriginalImage, int32_t, (TMChannelHandle h, uint8_t * image, int32_t *size), -1) \
    X(SaveYUVToBmpFile, int32_t,                                                         \
      (const char *fileName, const uint8_t *image, int32_t width, int32_t height), -1)  \
    /* versions, capabilities, boards and errors */                                      \
    X(GetSdkVersion, int32_t, (uint32_t * version, uint32_t *build), -1)                 \
    X(GetDriverVersion, int32_t, (uint32_t * version, uint32_t *build), -1)              \
    X(GetCapability, int32_t, (TMChannelHandle h, uint32_t *capabilities), -1)           \
    X(GetBoardCount, int32_t, (void), 0)                                                 \
    X(GetBoardInfo, int32_t, (int32_t board, TMBoardInfo *info), -1)                     \
    X(GetLastErrorCode, int32_t, (void), -1)                                             \
    X(GetErrorText, int32_t, (int32_t code, char *text, int32_t room), -1)               \
    /* overlay colour and message window */                                              \
    X(SetOverlayColorKey, int32_t, (uint32_t rgb), -1)                                   \
    X(RestoreOverlay, int32_t, (void), -1)                                               \
    X(SetMessageWindow, int32_t, (void *window, uint32_t message), -1)                   \
    /* mosaic and logo */                                                                \
    X(SetupMosaic, int32_t, (TMChannelHandle h, const TMRect *rects, int32_t count), -1) \
    X(StopMosaic, int32_t, (TMChannelHandle h), -1)                                      \
    X(SetLogo, int32_t,                                                                  \
      (TMChannelHandle h, int32_t x, int32_t y, int32_t width, int32_t height,          \
       const uint8_t *image), -1)                                                        \
    X(StopLogo, int32_t, (TMChannelHandle h), -1)                                        \
    /* aim (object) detection */                                                         \
    X(SetupAimDetection, int32_t,                                                        \
      (TMChannelHandle h, const TMRect *rects, int32_t count), -1)                       \
    X(StartAimDetection, int32_t, (TMChannelHandle h), -1)                               \
    X(StopAimDetection, int32_t, (TMChannelHandle h), -1)                                \
    /* log callback */                                                                   \
    X(RegisterLogCallback, int32_t, (TMLogCallback callback, void *context), -1)         \
    /* audio level */                                                                    \
    X(GetAudioLevel, int32_t, (TMChannelHandle h, int32_t *level), -1)                   \
    X(SetAudioGain, int32_t, (TMChannelHandle h, int32_t gain), -1)                      \
    /* auxiliary (second) encoder */                                                     \
    X(SetupSubEncoder, int32_t,                                                          \
      (TMChannelHandle h, int32_t format, int32_t frameRate, int32_t maxBps), -1)        \
    X(StartSubCapture, int32_t, (TMChannelHandle h), -1)                                 \
    X(StopSubCapture, int32_t, (TMChannelHandle h), -1)                                  \
    X(ReadSubStreamData, int32_t,                                                        \
      (TMChannelHandle h, void *buffer, int32_t *length, int32_t *kind), -1)             \
    /* debug dump */                                                                     \
    X(StartDebugDump, int32_t, (TMChannelHandle h, const char *folder), -1)              \
    X(StopDebugDump, int32_t, (TMChannelHandle h), -1)                                   \
    /* channel information */                                                            \
    X(GetChannelInfo, int32_t, (TMChannelHandle h, TMChannelInfo *info), -1)             \
    X(GetVideoSignal, int32_t, (TMChannelHandle h), -1)                                  \
    X(GetVideoPara, int32_t,                                                             \
      (TMChannelHandle h, int32_t *brightness, int32_t *contrast, int32_t *saturation,  \
       int32_t *hue), -1)                                                                \
    X(GetChannelBitrate, int32_t, (TMChannelHandle h, int32_t *bitsPerSecond), -1)      \
    X(GetFrameStatistics, int32_t,                                                       \
      (TMChannelHandle h, uint32_t *videoFrames, uint32_t *audioFrames,                 \
       uint32_t *lostFrames), -1)                                                        \
    X(GetDspIndex, int32_t, (TMChannelHandle h), -1)

#define TM_SDK_ENTRY_POINT_COUNT 62

/* Function pointer types: MP4Sys_InitDSPs_Fn and so on. */
#define TM_SDK_DECLARE_FN_TYPE(name, result, params, failure) \
    typedef result(*MP4Sys_##name##_Fn) params;
TM_SDK_ENTRY_POINTS(TM_SDK_DECLARE_FN_TYPE)
#undef TM_SDK_DECLARE_FN_TYPE

/* Optional, outside the 62 entry points: looked up by name, and a board
 * library without it is as good. What a channel records when the board
 * stores a camera's own coded pictures, as UTF-8 text ("1920x1080 H.264 复制");
 * empty while it encodes them (at the size the program set). Writes at most
 * `room` bytes with the terminating 0 (shortened to fit); returns the length
 * written, or -1 for a channel that is not open. Any thread. */
#define TM_RECORD_INFO_NAME "TmBoard_GetRecordInfo"
typedef int32_t (*TmBoard_GetRecordInfo_Fn)(TMChannelHandle channel, char *text, int32_t room);

/* Exported prototypes, for board libraries that implement them. */
#define TM_SDK_DECLARE_PROTOTYPE(name, result, params, failure) result MP4Sys_##name params;
TM_SDK_ENTRY_POINTS(TM_SDK_DECLARE_PROTOTYPE)
#undef TM_SDK_DECLARE_PROTOTYPE

#ifdef __cplusplus
}
#endif

#endif
