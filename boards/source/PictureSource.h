// Where a channel's picture comes from: the camera input of one DSP. The
// shared board parts (picture values, OSD, motion, previews, encoder, program
// stream) take what a source draws and know nothing of where it came from.
//
// Two kinds: the drawn scene (source/Scene.h, the default) and a real camera,
// stream, device or file (source/CameraSource.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "BoardPicture.h"
#include "capture/CodedVideo.h"

namespace talvane::board {

struct TChannelSetup;

// The board's own clock at the picture being drawn.
struct TSourceTime {
    double MovingSeconds = 0;  // how long the scene's objects have moved
    uint32_t FrameNumber = 0;  // the board's tick count
};

// One coded unit of a camera, as it goes into a copy recording.
struct TCodedPacket {
    bool Audio = false;
    // Video: one access unit, Annex B, with the parameter sets in front of
    // every key frame. Audio: one AAC frame with its ADTS header.
    std::vector<uint8_t> Bytes;
    // 90 kHz on the source's own clock: starts at 0 and runs on across
    // reconnects and file loops, video decoding times strictly increasing.
    int64_t Pts = 0;
    int64_t Dts = 0;
    bool Key = false;  // video: a picture that decodes alone
    // Packets before this one are missing (a new connection, or a queue
    // that overflowed): what follows decodes from the next key frame on.
    bool AfterGap = false;
};

// What a camera sends, once it has been connected.
struct TCodedFormat {
    bool Known = false;     // it was connected at least once
    bool Copyable = false;  // its video is H.264 or H.265
    coded::TVideoCodec Codec = coded::TVideoCodec::Mpeg4;
    int Width = 0;
    int Height = 0;
    bool AacSound = false;  // its sound is AAC (copied into a copy recording)
};

class TPictureSource {
public:
    virtual ~TPictureSource() = default;

    // Draws the input's picture as it is now at `width` x `height` (even
    // numbers). Called by one thread at a time (the channel serialises its
    // camera thread and GetOriginalImage); never blocks on the input.
    virtual void Render(TPicture& picture, int width, int height, const TSourceTime& time) = 0;

    // MP4Sys_ResetDSP: a camera drops its connection and opens it again at
    // once. Any thread.
    virtual void Reconnect() {}

    // The input's sound, mono 16-bit at the board's 32 kHz: copies up to
    // `count` of the oldest samples not yet taken into `samples`; how many
    // (0 when it has none now). Any thread; never blocks on the input.
    virtual size_t TakeSound(int16_t* samples, size_t count) {
        (void)samples;
        (void)count;
        return 0;
    }

    // Copy recording. While `wanted`, the source keeps the camera's coded
    // packets (a bounded queue; when it overflows the oldest are dropped,
    // and the packet after them is marked AfterGap) for TakeCoded. Any
    // thread.
    virtual void SetCopyWanted(bool wanted) { (void)wanted; }
    // Moves the packets kept so far into `packets` (appended). Any thread;
    // never blocks on the input.
    virtual void TakeCoded(std::vector<TCodedPacket>& packets) { (void)packets; }
    virtual TCodedFormat CodedFormat() const { return {}; }

    // Whether Render's picture is needed (a pane, motion, a snapshot, an
    // encoder): a camera that is only copied decodes nothing. Any thread.
    virtual void SetDecodeWanted(bool wanted) { (void)wanted; }

    // Whether the input has a picture now: a lost or frozen camera has none;
    // a camera that is only copied has one while its packets come. Any
    // thread; never blocks on the input.
    virtual bool HasSignal() const { return true; }
    // Render would draw the camera's picture now (not the no-signal one).
    // Any thread.
    virtual bool HasPicture() const { return true; }
    // A lost camera answers again (its connection is open), though none of
    // its pictures may have come through yet: they are on their way. Any
    // thread.
    virtual bool Answering() const { return false; }
};

// The source `setup` names for the DSP `channelIndex`. A camera source
// starts connecting at once, in the background.
std::unique_ptr<TPictureSource> MakePictureSource(int channelIndex, const TChannelSetup& setup);
// The source preview_source= names (with the channel's camera settings), or
// no signal when it names nothing usable.
std::unique_ptr<TPictureSource> MakePreviewSource(int channelIndex, const TChannelSetup& setup);

}  // namespace talvane::board
