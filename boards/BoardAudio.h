// The board's sound: a quiet room tone from the channel's microphone (the
// drawn scene), or a camera's own sound (silence where it has none or runs
// short), encoded as MPEG-1 Layer II (libavcodec "mp2"), mono, 32 kHz,
// 64 kbit/s.
// Used only when the stream type asks for sound.
//
// One object per capture, used by one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "source/PictureSource.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace talvane::board {

constexpr int AudioSampleRate = 32000;

class TAudioEncoder {
public:
    // `camera`: take the sound from it (TakeSound); nullptr: the room tone.
    // The camera outlives the encoder.
    TAudioEncoder(int channelIndex, TPictureSource* camera);
    ~TAudioEncoder();
    TAudioEncoder(const TAudioEncoder&) = delete;
    TAudioEncoder& operator=(const TAudioEncoder&) = delete;

    bool Open();
    bool IsOpen() const { return Context != nullptr; }

    // Encodes the sound up to `untilSeconds` of stream time. `coded` gets the
    // whole audio frames that are ready (possibly none) and `ptsSamples` the
    // sample number of the first of them.
    void EncodeUntil(double untilSeconds, std::vector<uint8_t>& coded, int64_t& ptsSamples);

    // Peak level of the latest audio frame, 0..32767.
    int Level() const { return PeakLevel; }

private:
    void Close();

    int ChannelIndex;
    TPictureSource* Camera;
    AVCodecContext* Context = nullptr;
    AVFrame* Frame = nullptr;
    AVPacket* Packet = nullptr;
    int64_t SamplesMade = 0;   // handed to the encoder
    int64_t SamplesCoded = 0;  // came out of it
    uint32_t NoiseState = 1;
    int PeakLevel = 0;
};

}  // namespace talvane::board
