// The board's sound: a quiet room tone from the channel's microphone (the
// drawn scene's), or silence (a camera source: its own sound is not decoded),
// encoded as MPEG-1 Layer II (libavcodec "mp2"), mono, 32 kHz, 64 kbit/s.
// Used only when the stream type asks for sound.
//
// One object per capture, used by one thread.
#pragma once

#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace talvane::board {

constexpr int AudioSampleRate = 32000;

class TAudioEncoder {
public:
    explicit TAudioEncoder(int channelIndex, bool silent = false);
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
    bool Silent;
    AVCodecContext* Context = nullptr;
    AVFrame* Frame = nullptr;
    AVPacket* Packet = nullptr;
    int64_t SamplesMade = 0;   // handed to the encoder
    int64_t SamplesCoded = 0;  // came out of it
    uint32_t NoiseState = 1;
    int PeakLevel = 0;
};

}  // namespace talvane::board
