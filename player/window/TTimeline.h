// Per shown channel a 24-hour line of the chosen day: continuous stretches
// in green, motion stretches in orange, gaps and holes left empty; the play position as a
// red line. The wheel zooms about the pointer (down to one minute across),
// and a click asks to play from that time. UI thread only.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

#include "player/library/TRecordingIndex.h"

namespace talvane::player {

class TTimeline : public QWidget {
    Q_OBJECT
public:
    explicit TTimeline(QWidget* parent = nullptr);

    void SetLibrary(std::shared_ptr<const TRecordingLibrary> library);
    void SetChannels(const std::vector<int>& channels);
    // Shows the whole of this day (yyyymmdd).
    void SetDay(int day);
    int Day() const { return ShownDay; }
    void SetCursor(int64_t ms);

    // The visible stretch of time; zoom keeps it inside the day.
    int64_t ViewStartMs() const { return ViewStart; }
    int64_t ViewEndMs() const { return ViewEnd; }
    // Zooms by `factor` (< 1: in) about `centreMs`.
    void Zoom(double factor, int64_t centreMs);

    int64_t TimeAtX(int x) const;
    int XOfTime(int64_t ms) const;
    static constexpr int LabelWidth = 56;
    static constexpr int64_t MinimumViewMs = 60 * 1000;

signals:
    void TimeClicked(int64_t ms);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    std::shared_ptr<const TRecordingLibrary> Library;
    std::vector<int> ShownChannels;
    int ShownDay = 0;
    int64_t DayStart = 0;
    int64_t DayEnd = 0;
    int64_t ViewStart = 0;
    int64_t ViewEnd = 0;
    int64_t Cursor = -1;
};

}  // namespace talvane::player
