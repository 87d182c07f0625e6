// The drawn scene, the default source: what a channel's camera sees is a
// background of its own (so channels are told
// apart at a glance), two objects that move only while the motion schedule
// says so, and a little camera noise.
//
// Owned and used by one thread at a time; the background is cached per size.
#pragma once

#include <cstdint>
#include <vector>

#include "BoardConfig.h"
#include "BoardPicture.h"
#include "PictureSource.h"

namespace talvane::board {

class TScene final : public TPictureSource {
public:
    TScene(int channelIndex, TSceneKind kind, int noiseAmplitude);

    // Draws the picture at `width` x `height`. `time.MovingSeconds` is how
    // long the objects have moved so far (their position);
    // `time.FrameNumber` picks the noise, so two frames differ only by noise
    // while nothing moves.
    void Render(TPicture& picture, int width, int height, const TSourceTime& time) override;

private:
    void BuildBackground(int width, int height);
    void DrawObjects(TPicture& picture, double movingSeconds) const;
    void AddNoise(TPicture& picture, uint32_t frameNumber) const;

    int ChannelIndex;
    TSceneKind Kind;
    int NoiseAmplitude;
    TPicture Background;
    std::vector<int8_t> Noise;  // a fixed table, read at a per-frame offset
};

}  // namespace talvane::board
