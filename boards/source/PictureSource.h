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

#include "BoardPicture.h"

namespace talvane::board {

struct TChannelSetup;

// The board's own clock at the picture being drawn.
struct TSourceTime {
    double MovingSeconds = 0;  // how long the scene's objects have moved
    uint32_t FrameNumber = 0;  // the board's tick count
};

class TPictureSource {
public:
    virtual ~TPictureSource() = default;

    // Draws the input's picture as it is now at `width` x `height` (even
    // numbers). Called by one thread at a time (the channel serialises its
    // camera thread and GetOriginalImage); never blocks on the input.
    virtual void Render(TPicture& picture, int width, int height, const TSourceTime& time) = 0;

    // Whether the input has a picture now (a lost or frozen camera has
    // none). Any thread; never blocks on the input.
    virtual bool HasSignal() { return true; }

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
};

// The source `setup` names for the DSP `channelIndex`. A camera source
// starts connecting at once, in the background.
std::unique_ptr<TPictureSource> MakePictureSource(int channelIndex, const TChannelSetup& setup);

}  // namespace talvane::board
