#include "source/Scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "BoardFont.h"

namespace talvane::board {
namespace {

struct TYuv {
    uint8_t Y, U, V;
};

uint8_t Clamp8(double value) { return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

// BT.601 studio range from 0..1 RGB.
TYuv FromRgb(double r, double g, double b) {
    return {Clamp8(16 + 65.481 * r + 128.553 * g + 24.966 * b),
            Clamp8(128 - 37.797 * r - 74.203 * g + 112.0 * b),
            Clamp8(128 + 112.0 * r - 93.786 * g - 18.214 * b)};
}

TYuv FromHsv(double hueDegrees, double saturation, double value) {
    const double h = std::fmod(std::fmod(hueDegrees, 360.0) + 360.0, 360.0) / 60.0;
    const double c = value * saturation;
    const double x = c * (1 - std::fabs(std::fmod(h, 2.0) - 1));
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(h)) {
        case 0: r = c, g = x; break;
        case 1: r = x, g = c; break;
        case 2: g = c, b = x; break;
        case 3: g = x, b = c; break;
        case 4: r = x, b = c; break;
        default: r = c, b = x; break;
    }
    const double m = value - c;
    return FromRgb(r + m, g + m, b + m);
}

void FillRect(TPicture& picture, int left, int top, int right, int bottom, TYuv colour) {
    left = std::clamp(left, 0, picture.Width) & ~1;
    right = std::clamp(right, 0, picture.Width) & ~1;
    top = std::clamp(top, 0, picture.Height) & ~1;
    bottom = std::clamp(bottom, 0, picture.Height) & ~1;
    if (right <= left || bottom <= top) return;
    for (int y = top; y < bottom; ++y)
        std::memset(&picture.Y[static_cast<size_t>(y) * picture.Width + left], colour.Y, right - left);
    const int cw = picture.ChromaWidth();
    for (int y = top / 2; y < bottom / 2; ++y) {
        std::memset(&picture.U[static_cast<size_t>(y) * cw + left / 2], colour.U, (right - left) / 2);
        std::memset(&picture.V[static_cast<size_t>(y) * cw + left / 2], colour.V, (right - left) / 2);
    }
}

// A small fixed generator, so every run draws the same scene.
struct TRandom {
    uint32_t State;
    explicit TRandom(uint32_t seed) : State(seed * 2654435761u + 0x9E3779B9u) {}
    uint32_t Next() {
        State ^= State << 13;
        State ^= State >> 17;
        State ^= State << 5;
        return State;
    }
    double Unit() { return (Next() & 0xFFFFFF) / double(0x1000000); }
};

// Back and forth between 0 and `range`.
double Triangle(double travelled, double range) {
    if (range <= 0) return 0;
    const double t = std::fmod(travelled, 2 * range);
    return t < range ? t : 2 * range - t;
}

void DrawStreet(TPicture& picture, int channel) {
    const int w = picture.Width;
    const int h = picture.Height;
    const double hue = std::fmod(channel * 137.508, 360.0);
    const int horizon = h * 45 / 100;

    // Sky: a gradient in the channel's own hue.
    for (int y = 0; y < horizon; y += 2) {
        const double t = double(y) / horizon;
        FillRect(picture, 0, y, w, y + 2, FromHsv(hue, 0.55 - 0.3 * t, 0.92 - 0.25 * t));
    }
    FillRect(picture, 0, horizon, w, h, FromHsv(hue + 160, 0.25, 0.32));

    // Buildings with lit windows: texture for the encoder, layout per channel.
    TRandom random(static_cast<uint32_t>(channel) + 1);
    int x = 0;
    while (x < w) {
        const int bw = static_cast<int>(w * (0.08 + 0.1 * random.Unit()));
        const int bh = static_cast<int>(horizon * (0.35 + 0.55 * random.Unit()));
        const TYuv wall = FromHsv(hue + 90 * random.Unit() - 45, 0.2 + 0.2 * random.Unit(), 0.35 + 0.3 * random.Unit());
        FillRect(picture, x, horizon - bh, x + bw - 2, horizon, wall);
        const TYuv lit = FromHsv(50, 0.5, 0.95);
        const TYuv dark = FromHsv(220, 0.3, 0.2);
        for (int wy = horizon - bh + 6; wy + 6 < horizon; wy += 10)
            for (int wx = x + 4; wx + 6 < x + bw - 2; wx += 10)
                FillRect(picture, wx, wy, wx + 4, wy + 6, random.Next() % 3 ? dark : lit);
        x += bw;
    }

    // The road with its dashed centre line.
    const int roadTop = h * 68 / 100;
    const int roadBottom = h * 86 / 100;
    FillRect(picture, 0, roadTop, w, roadBottom, FromRgb(0.35, 0.35, 0.37));
    const int lineY = (roadTop + roadBottom) / 2;
    for (int lx = 0; lx < w; lx += w / 8)
        FillRect(picture, lx, lineY - 1, lx + w / 16, lineY + 1, FromRgb(0.9, 0.9, 0.9));

    // The channel number, large, in the corner of the sky.
    TTextStyle style;
    style.ScaleX = std::max(2, w / 88);
    style.ScaleY = std::max(2, h / 72);
    style.Luma = 200;
    const std::string number = std::to_string(channel + 1);
    for (size_t i = 0; i < number.size(); ++i)
        DrawGlyph(picture, w - (int(number.size() - i) + 1) * FontCellWidth * style.ScaleX, 2 * style.ScaleY,
                  number[i], style);
}

void DrawBars(TPicture& picture) {
    static const double Bars[8][3] = {{0.75, 0.75, 0.75}, {0.75, 0.75, 0}, {0, 0.75, 0.75}, {0, 0.75, 0},
                                      {0.75, 0, 0.75},    {0.75, 0, 0},    {0, 0, 0.75},    {0, 0, 0}};
    const int w = picture.Width;
    const int h = picture.Height;
    const int barsBottom = h * 80 / 100;
    for (int i = 0; i < 8; ++i)
        FillRect(picture, w * i / 8, 0, w * (i + 1) / 8, barsBottom, FromRgb(Bars[i][0], Bars[i][1], Bars[i][2]));
    for (int i = 0; i < 16; ++i) {
        const double grey = i / 15.0;
        FillRect(picture, w * i / 16, barsBottom, w * (i + 1) / 16, h, FromRgb(grey, grey, grey));
    }
}

}  // namespace

TScene::TScene(int channelIndex, TSceneKind kind, int noiseAmplitude)
    : ChannelIndex(channelIndex), Kind(kind), NoiseAmplitude(std::clamp(noiseAmplitude, 0, 40)) {
    if (NoiseAmplitude > 0) {
        // 64 Ki entries plus one row, so any offset below 64 Ki has a whole
        // row of noise after it.
        Noise.resize(65536 + 1024);
        TRandom random(static_cast<uint32_t>(channelIndex) + 77);
        for (int8_t& value : Noise)
            value = static_cast<int8_t>(static_cast<int>(random.Next() % (2 * NoiseAmplitude + 1)) - NoiseAmplitude);
    }
}

void TScene::BuildBackground(int width, int height) {
    Background.Resize(width, height);
    std::fill(Background.Y.begin(), Background.Y.end(), 126);
    std::fill(Background.U.begin(), Background.U.end(), 128);
    std::fill(Background.V.begin(), Background.V.end(), 128);
    switch (Kind) {
        case TSceneKind::Street: DrawStreet(Background, ChannelIndex); break;
        case TSceneKind::Bars: DrawBars(Background); break;
        case TSceneKind::Flat: break;
    }
}

void TScene::DrawObjects(TPicture& picture, double movingSeconds) const {
    const int w = picture.Width;
    const int h = picture.Height;
    // A light car along the road and a dark walker on the pavement, well
    // apart in luma from what is behind them, at speeds in picture widths
    // per second, so motion looks alike at every size.
    const int carW = w * 14 / 100, carH = h * 9 / 100;
    const int carX = static_cast<int>(Triangle(movingSeconds * 0.22 * w, w - carW));
    const int carY = h * 70 / 100;
    FillRect(picture, carX, carY, carX + carW, carY + carH, FromRgb(0.95, 0.85, 0.2));
    FillRect(picture, carX + carW / 5, carY - carH / 2, carX + carW * 4 / 5, carY, FromRgb(0.2, 0.25, 0.3));

    const int walkerW = std::max(4, w * 4 / 100), walkerH = h * 16 / 100;
    const int walkerX = static_cast<int>(Triangle(movingSeconds * 0.07 * w + w / 3.0, w - walkerW));
    const int walkerY = h * 50 / 100;
    FillRect(picture, walkerX, walkerY, walkerX + walkerW, walkerY + walkerH, FromRgb(0.1, 0.1, 0.2));
    FillRect(picture, walkerX, walkerY - walkerW, walkerX + walkerW, walkerY, FromRgb(0.9, 0.75, 0.6));
}

void TScene::AddNoise(TPicture& picture, uint32_t frameNumber) const {
    if (Noise.empty()) return;
    // Two parts, new every frame: fine grain per pixel (half the amplitude)
    // and a slow shimmer per 8x8 block (the full amplitude), which a camera
    // has too and which, unlike the fine grain, survives the encoder, so P
    // frames cost what they cost with a real camera. The worst change of a
    // pixel between two frames is 3 x the amplitude.
    const int height = picture.Height;
    const int width = picture.Width;
    uint32_t offset = frameNumber * 2654435761u;
    std::vector<int8_t> shimmer(static_cast<size_t>(width / 8 + 1));
    for (int y = 0; y < height; ++y) {
        if (y % 8 == 0) {
            offset = offset * 1664525u + 1013904223u;
            const int8_t* source = Noise.data() + (offset >> 16);
            for (size_t i = 0; i < shimmer.size(); ++i) shimmer[i] = source[i];
        }
        offset = offset * 1664525u + 1013904223u;
        const int8_t* grain = Noise.data() + (offset >> 16);
        uint8_t* row = &picture.Y[static_cast<size_t>(y) * width];
        for (int x = 0; x < width; ++x) {
            const int value = row[x] + grain[x] / 2 + shimmer[static_cast<size_t>(x / 8)];
            row[x] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
        }
    }
}

void TScene::Render(TPicture& picture, int width, int height, const TSourceTime& time) {
    const double movingSeconds = time.MovingSeconds;
    const uint32_t frameNumber = time.FrameNumber;
    if (Background.Width != width || Background.Height != height) BuildBackground(width, height);
    picture.Width = Background.Width;
    picture.Height = Background.Height;
    picture.Y = Background.Y;
    picture.U = Background.U;
    picture.V = Background.V;
    DrawObjects(picture, movingSeconds);
    AddNoise(picture, frameNumber);
}

}  // namespace talvane::board
