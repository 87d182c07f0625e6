// The one play clock of the window: a wall time that runs at a speed while
// playing. All panes show, for the clock's time, the newest frame due.
// Plain value; UI thread.
#pragma once

#include <array>
#include <cstdint>

namespace talvane::player {

class TPlayClock {
public:
    // 1/8x .. 16x, the choices of the speed box.
    static constexpr std::array<double, 8> Speeds{0.125, 0.25, 0.5, 1, 2, 4, 8, 16};
    static constexpr int NormalSpeed = 3;

    int64_t TimeMs() const { return PositionMs; }
    bool Playing() const { return IsPlaying; }
    int SpeedIndex() const { return Speed; }
    double SpeedFactor() const { return Speeds[size_t(Speed)]; }

    void SetTime(int64_t ms) {
        PositionMs = ms;
        Fraction = 0;
    }
    void SetPlaying(bool playing) { IsPlaying = playing; }
    // Clamped to the table.
    void SetSpeedIndex(int index) { Speed = index < 0 ? 0 : index >= int(Speeds.size()) ? int(Speeds.size()) - 1 : index; }

    // Moves on by `elapsedMs` of real time (nothing while paused).
    void Advance(int64_t elapsedMs) {
        if (!IsPlaying || elapsedMs <= 0) return;
        Fraction += double(elapsedMs) * SpeedFactor();
        const auto whole = int64_t(Fraction);
        PositionMs += whole;
        Fraction -= double(whole);
    }

private:
    int64_t PositionMs = 0;
    double Fraction = 0;
    bool IsPlaying = false;
    int Speed = NormalSpeed;
};

}  // namespace talvane::player
