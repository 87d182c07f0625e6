#include "app/main_window/TPictureControl.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "app/main_window/BitmapResources.h"

namespace talvane {

TPictureControl::TPictureControl(QWidget* parent) : QWidget(parent) {
    // The background artwork shows through wherever the picture does not
    // cover the control.
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
}

void TPictureControl::LoadPicture(const QString& name) {
    if (name == Name) return;
    Name = name;
    Picture = NamedBitmap(name);
    update();
}

void TPictureControl::paintEvent(QPaintEvent*) {
    if (Picture.isNull()) return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, Picture);
}

void TPictureControl::mousePressEvent(QMouseEvent* event) {
    if (OnMouseDown) OnMouseDown(this, event->button());
    event->accept();
}

void TPictureControl::mouseReleaseEvent(QMouseEvent* event) {
    const Qt::MouseButton button = event->button();
    const bool click = button == Qt::LeftButton && rect().contains(event->position().toPoint());
    // A click's command may open a modal box or close the window; only a
    // control that still exists afterwards gets its release.
    QPointer<TPictureControl> self(this);
    if (click && OnClick) OnClick(this);
    if (self && OnMouseUp) OnMouseUp(this, button);
    if (self) event->accept();
}

}  // namespace talvane
