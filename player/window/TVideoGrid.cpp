/*
 * Shows one pane per channel in a square grid and keeps, per pane, a picture, its wall time and a
 * pending flag, which together decide what paintEvent draws: the scaled picture, a black pane, or
 * the no-recording text. The setters address panes by position, ignore out-of-range indexes and
 * repaint only the touched pane's rectangle. PaneRect derives every rectangle from the pane count
 * and widget size, and serves both painting and hit testing.
 */
#include "player/window/TVideoGrid.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "player/library/RecordingName.h"

namespace talvane::player {

TVideoGrid::TVideoGrid(QWidget* parent) : QWidget(parent) {
    setMinimumSize(352, 288);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TVideoGrid::SetChannels(const std::vector<int>& channels) {
    PaneChannels = channels;
    // Every pane starts with no picture and not pending, so each shows the no-recording text until
    // SetPicture or SetPending reaches it.
    Panes.assign(channels.size(), TPane{});
    // Keeps the selection inside the new pane count, falling back to the first pane.
    if (SelectedPane >= int(channels.size())) SelectedPane = 0;
    update();
}

void TVideoGrid::SetSelected(int pane) {
    if (pane < 0 || pane >= int(Panes.size())) return;
    SelectedPane = pane;
    update();
}

void TVideoGrid::SetPicture(int pane, QImage picture, int64_t timeMs) {
    if (pane < 0 || pane >= int(Panes.size())) return;
    Panes[size_t(pane)].Picture = std::move(picture);
    Panes[size_t(pane)].TimeMs = timeMs;
    Panes[size_t(pane)].Pending = false;
    update(PaneRect(pane));
}

void TVideoGrid::ClearPicture(int pane) {
    // A pane already showing no recording is left as it is, saving a repaint.
    if (pane < 0 || pane >= int(Panes.size()) || ShowsNoRecording(pane)) return;
    Panes[size_t(pane)] = TPane{};
    update(PaneRect(pane));
}

void TVideoGrid::SetPending(int pane) {
    if (pane < 0 || pane >= int(Panes.size())) return;
    // Resetting drops the old picture and time, so the pane paints black with only its channel
    // label.
    Panes[size_t(pane)] = TPane{};
    Panes[size_t(pane)].Pending = true;
    update(PaneRect(pane));
}

QRect TVideoGrid::PaneRect(int pane) const {
    // side is the column and row count, the rounded-up square root of the pane count and at least
    // 1: 4 panes give 2, 9 give 3, and 5 give 3 with cells left empty.
    const int side = std::max(1, int(std::ceil(std::sqrt(double(std::max<size_t>(1, Panes.size()))))));
    const int column = pane % side;
    const int row = pane / side;
    // Multiplying before dividing makes neighbours share an edge with no gap: width 1000 and side
    // 3 give lefts 0, 333 and 666 and widths 333, 333 and 334.
    const int left = width() * column / side;
    const int top = height() * row / side;
    return QRect(left, top, width() * (column + 1) / side - left, height() * (row + 1) / side - top);
}

void TVideoGrid::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    for (int pane = 0; pane < int(Panes.size()); ++pane) {
        // The one-pixel inset leaves a black line between panes for the outline.
        const QRect area = PaneRect(pane).adjusted(1, 1, -1, -1);
        const TPane& shown = Panes[size_t(pane)];
        if (!shown.Picture.isNull()) {
            // The picture keeps its proportions: bars beside or above it.
            const QSize size = shown.Picture.size().scaled(area.size(), Qt::KeepAspectRatio);
            const QRect target(area.left() + (area.width() - size.width()) / 2,
                               area.top() + (area.height() - size.height()) / 2, size.width(), size.height());
            painter.drawImage(target, shown.Picture);
        } else if (!shown.Pending) {
            painter.setPen(QColor(128, 128, 128));
            painter.drawText(area, Qt::AlignCenter, QStringLiteral("无录像"));
        }
        QString label = QStringLiteral("通道 %1").arg(PaneChannels[size_t(pane)]);
        if (shown.TimeMs >= 0) label += QStringLiteral("  ") + QString::fromStdString(FormatLocalTime(shown.TimeMs));
        // White text on a dark band: readable on bright pictures too.
        const QRect text = painter.fontMetrics()
                               .boundingRect(area.adjusted(6, 4, -6, -4), Qt::AlignLeft | Qt::AlignTop, label)
                               .adjusted(-3, -1, 3, 1)
                               .intersected(area);
        // The band is the label's bounding box padded by 3 and 1 pixels and clipped to the pane.
        painter.fillRect(text, QColor(0, 0, 0, 160));
        painter.setPen(Qt::white);
        painter.drawText(area.adjusted(6, 4, -6, -4), Qt::AlignLeft | Qt::AlignTop, label);
        // The selected pane is outlined in amber, the others in dark grey.
        painter.setPen(pane == SelectedPane ? QColor(255, 200, 0) : QColor(60, 60, 60));
        painter.drawRect(area.adjusted(0, 0, -1, -1));
    }
}

void TVideoGrid::mousePressEvent(QMouseEvent* event) {
    for (int pane = 0; pane < int(Panes.size()); ++pane) {
        // A point in an empty grid cell matches no pane and is ignored.
        if (!PaneRect(pane).contains(event->position().toPoint())) continue;
        SetSelected(pane);
        emit PaneClicked(pane);
        return;
    }
}

}  // namespace talvane::player
