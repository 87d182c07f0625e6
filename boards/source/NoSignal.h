// The picture of a camera input with no signal, as a capture board shows an
// unplugged camera: dark blue with "无视频信号" ("no video signal") in the
// middle. The board's OSD is drawn over it later, like over any picture.
#pragma once

#include "BoardPicture.h"
#include "PictureSource.h"

namespace talvane::board {

// Draws it at `width` x `height` (even numbers).
void DrawNoSignal(TPicture& picture, int width, int height);

// The source of a channel whose source= could not be used: no signal, for
// good (a reset changes nothing; the INI is read again at the next init).
class TNoSignalSource final : public TPictureSource {
public:
    void Render(TPicture& picture, int width, int height, const TSourceTime&) override {
        DrawNoSignal(picture, width, height);
    }
    bool HasSignal() const override { return false; }
    bool HasPicture() const override { return false; }
};

}  // namespace talvane::board
