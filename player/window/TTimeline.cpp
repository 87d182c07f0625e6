/*
 * Paints one row per shown channel across the chosen day and converts between wall time in
 * milliseconds and x pixels, with the LabelWidth column on the left holding no time. SetDay fixes
 * the day's bounds and resets the view to the whole day, and Zoom then narrows or widens the view
 * inside those bounds. TimeAtX and XOfTime both read the current view and widget width, so
 * painting, clicks and wheel steps share one mapping. Stretches are fetched from the shared
 * library on every repaint.
 */
#include "player/window/TTimeline.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

namespace talvane::player {
namespace {

constexpr int RulerHeight = 18;
const QColor ContinuousColour(60, 170, 80);
const QColor MotionColour(235, 140, 30);

}  // namespace

TTimeline::TTimeline(QWidget* parent) : QWidget(parent) {
    setMinimumHeight(RulerHeight + 4 * 14);
    setMouseTracking(false);
}

void TTimeline::SetLibrary(std::shared_ptr<const TRecordingLibrary> library) {
    Library = std::move(library);
    update();
}

void TTimeline::SetChannels(const std::vector<int>& channels) {
    ShownChannels = channels;
    // Rows stay tall enough for their label's text with 9 or 16 channels.
    const int rowHeight = channels.size() > 4 ? std::max(14, fontMetrics().height() + 2) : 18;
    setMinimumHeight(RulerHeight + int(std::min<size_t>(channels.size(), 16)) * rowHeight + 4);
    update();
}

void TTimeline::SetDay(int day) {
    if (day == ShownDay) return;
    ShownDay = day;
    // DayEnd below is the start of the day found 26 hours past this midnight, which is always the
    // next day whether today has 23, 24 or 25 hours (3, 2 or 1 hour into it), so the day's true
    // length follows.
    DayStart = DayStartMs(day);
    // The next midnight (a day may have 23 or 25 hours).
    DayEnd = DayStartMs(DayOf(DayStart + 26LL * 3600 * 1000));
    // Fallback keeps the view non-empty if the lookup gives no later start.
    if (DayEnd <= DayStart) DayEnd = DayStart + 24LL * 3600 * 1000;
    ViewStart = DayStart;
    ViewEnd = DayEnd;
    update();
}

void TTimeline::SetCursor(int64_t ms) {
    if (ms == Cursor) return;
    // With a whole day across 1000 pixels one pixel is 86.4 seconds, so most cursor steps leave
    // the red line where it was and skip the repaint.
    const int before = XOfTime(Cursor);
    Cursor = ms;
    if (XOfTime(Cursor) != before) update();
}

void TTimeline::Zoom(double factor, int64_t centreMs) {
    const int64_t length = ViewEnd - ViewStart;
    int64_t wanted = std::clamp<int64_t>(int64_t(double(length) * factor), MinimumViewMs, DayEnd - DayStart);
    // share is where the centre sits in the old view, and reusing it for the new length keeps
    // centreMs under the pointer. Example: whole day, factor 0.5, centre at noon gives share 0.5,
    // a 12-hour length and a start at 06:00.
    const double share = length > 0 ? double(centreMs - ViewStart) / double(length) : 0.5;
    int64_t start = centreMs - int64_t(double(wanted) * share);
    // Shifts the window back inside the day instead of shortening it, so it keeps the full wanted
    // length.
    start = std::clamp<int64_t>(start, DayStart, DayEnd - wanted);
    ViewStart = start;
    ViewEnd = start + wanted;
    update();
}

int64_t TTimeline::TimeAtX(int x) const {
    const int width = std::max(1, this->width() - LabelWidth);
    // Example: width 1056 leaves 1000 pixels, and x 556 is 500 in, so the middle of the view.
    // Points in the label column or past the right edge clamp to the view's ends. Multiplying
    // before dividing in 64 bits keeps millisecond precision.
    return ViewStart + (ViewEnd - ViewStart) * std::clamp(x - LabelWidth, 0, width) / width;
}

int TTimeline::XOfTime(int64_t ms) const {
    const int width = std::max(1, this->width() - LabelWidth);
    if (ViewEnd <= ViewStart) return LabelWidth;
    // Times outside the view give x outside the time area, so callers clamp or range-test the
    // result.
    return LabelWidth + int(double(ms - ViewStart) * width / double(ViewEnd - ViewStart));
}

void TTimeline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(32, 32, 32));
    const int rows = std::max<int>(1, int(ShownChannels.size()));
    const int rowHeight = std::max(6, (height() - RulerHeight) / rows);

    // The ruler: hours, or finer marks when zoomed in.
    painter.setPen(QColor(200, 200, 200));
    const int64_t length = ViewEnd - ViewStart;
    static constexpr int64_t Steps[] = {60000, 5 * 60000, 10 * 60000, 30 * 60000, 3600000, 2 * 3600000};
    int64_t step = Steps[5];
    for (int64_t candidate : Steps) {
        // The first step giving at most 12 marks wins. A 24-hour view gives 1440 marks at one
        // minute, 24 at one hour and 12 at two hours, so marks fall every two hours.
        if (length / candidate <= 12) {
            step = candidate;
            break;
        }
    }
    // Rounds ViewStart up to the next whole step counted from midnight: a 10-minute step and a
    // view starting 11 min 40 s after midnight put the first mark at 00:20.
    for (int64_t mark = DayStart + ((ViewStart - DayStart + step - 1) / step) * step; mark <= ViewEnd; mark += step) {
        const int x = XOfTime(mark);
        painter.drawLine(x, RulerHeight - 5, x, RulerHeight);
        painter.drawText(x + 2, RulerHeight - 6, QString::fromStdString(FormatLocalTime(mark).substr(11, 5)));
    }

    for (int row = 0; row < int(ShownChannels.size()); ++row) {
        const int top = RulerHeight + row * rowHeight;
        const int channel = ShownChannels[size_t(row)];
        painter.setPen(QColor(220, 220, 220));
        painter.drawText(QRect(2, top, LabelWidth - 4, rowHeight), Qt::AlignVCenter | Qt::AlignLeft,
                         QStringLiteral("通道%1").arg(channel));
        painter.fillRect(QRect(LabelWidth, top + 1, width() - LabelWidth, rowHeight - 2), QColor(50, 50, 50));
        if (!Library) continue;
        for (const TRecordingStretch* stretch : Library->StretchesOf(channel, ViewStart, ViewEnd)) {
            const int left = std::max(LabelWidth, XOfTime(stretch->StartMs));
            const int right = std::min(width(), XOfTime(stretch->EndMs));
            // At least one pixel wide, so a stretch shorter than a pixel still shows.
            painter.fillRect(QRect(left, top + 2, std::max(1, right - left + 1), rowHeight - 4),
                             stretch->Kind == TRecordKind::Motion ? MotionColour : ContinuousColour);
        }
    }
    if (Cursor >= ViewStart && Cursor <= ViewEnd) {
        painter.setPen(QPen(Qt::red, 2));
        const int x = XOfTime(Cursor);
        painter.drawLine(x, 0, x, height());
    }
}

void TTimeline::mousePressEvent(QMouseEvent* event) {
    // Clicks in the label column carry no time.
    if (event->button() != Qt::LeftButton || event->position().x() < LabelWidth) return;
    emit TimeClicked(TimeAtX(int(event->position().x())));
}

void TTimeline::wheelEvent(QWheelEvent* event) {
    const int64_t centre = TimeAtX(int(event->position().x()));
    // A positive vertical delta halves the span; any other delta doubles it.
    Zoom(event->angleDelta().y() > 0 ? 0.5 : 2.0, centre);
    event->accept();
}

}  // namespace talvane::player
