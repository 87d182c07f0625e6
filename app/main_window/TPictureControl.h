// A picture control of the main window: shows one bitmap at its top-left
// corner, with no frame and no greying when disabled, and reports presses,
// releases and clicks. Skinned buttons, channel number buttons, record
// indicators and pan-tilt buttons are all of this kind; without a picture it
// is an invisible click area over the background artwork.
//
// Order of events on a left-button release inside the control: OnClick
// first, then OnMouseUp. A skinned button loads its pressed picture on the
// press and its released one on OnMouseUp, so the pressed picture stays
// while the click's command runs (for instance while its message box is
// open). A disabled control receives no mouse input at all.
//
// UI thread only.
#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>
#include <functional>

namespace talvane {

class TPictureControl : public QWidget {
    Q_OBJECT

public:
    using TNotifyEvent = std::function<void(TPictureControl* Sender)>;
    using TMouseEvent = std::function<void(TPictureControl* Sender, Qt::MouseButton Button)>;

    explicit TPictureControl(QWidget* parent = nullptr);

    // Loads the named bitmap resource ("B_1_UP", "ALARM_IN" ...); an unknown
    // name leaves the control empty.
    void LoadPicture(const QString& name);
    // The name of the picture shown, empty for none.
    const QString& PictureName() const { return Name; }

    int Tag = 0;

    TNotifyEvent OnClick;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString Name;
    QPixmap Picture;
};

}  // namespace talvane
