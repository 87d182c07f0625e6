// The panes of the shown channels: 1, 4, 9 or 16 in a square grid, each
// painting its channel's current picture scaled to the pane, with the
// channel number and the picture's own time. A click selects a pane.
// UI thread only.
#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <vector>

namespace talvane::player {

class TVideoGrid : public QWidget {
    Q_OBJECT
public:
    explicit TVideoGrid(QWidget* parent = nullptr);

    // Panes for these channels (1-based), in grid order; pictures cleared.
    void SetChannels(const std::vector<int>& channels);
    const std::vector<int>& Channels() const { return PaneChannels; }
    void SetSelected(int pane);
    int Selected() const { return SelectedPane; }

    void SetPicture(int pane, QImage picture, int64_t timeMs);
    // Nothing recorded at the clock's time: the pane says "无录像".
    void ClearPicture(int pane);
    // The picture of the new time is on its way: the pane is black.
    void SetPending(int pane);
    bool ShowsNoRecording(int pane) const {
        return Panes[size_t(pane)].Picture.isNull() && !Panes[size_t(pane)].Pending;
    }
    const QImage& Picture(int pane) const { return Panes[size_t(pane)].Picture; }
    // Wall time of the picture shown, or -1.
    int64_t PictureTime(int pane) const { return Panes[size_t(pane)].TimeMs; }

    QRect PaneRect(int pane) const;

signals:
    void PaneClicked(int pane);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    struct TPane {
        QImage Picture;
        int64_t TimeMs = -1;
        bool Pending = false;
    };
    std::vector<int> PaneChannels;
    std::vector<TPane> Panes;
    int SelectedPane = 0;
};

}  // namespace talvane::player
