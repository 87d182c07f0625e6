// Mouse input sent straight to a widget, as the window system would.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

namespace talvane::test {

inline void SendMouse(QWidget* widget, QEvent::Type type, Qt::MouseButton button, QPoint pos,
                      Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(pos), QPointF(widget->mapToGlobal(pos)), button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

inline void Press(QWidget* w, QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
    SendMouse(w, QEvent::MouseButtonPress, button, pos, button);
}
inline void Release(QWidget* w, QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
    SendMouse(w, QEvent::MouseButtonRelease, button, pos, Qt::NoButton);
}
inline void MoveHeld(QWidget* w, QPoint pos, Qt::MouseButtons held) {
    SendMouse(w, QEvent::MouseMove, Qt::NoButton, pos, held);
}
inline void LeftClick(QWidget* w, QPoint pos) {
    Press(w, pos);
    Release(w, pos);
}
// What the window system delivers for a double click: press, release, a
// double-click press, release.
inline void LeftDoubleClick(QWidget* w, QPoint pos) {
    Press(w, pos);
    Release(w, pos);
    SendMouse(w, QEvent::MouseButtonDblClick, Qt::LeftButton, pos, Qt::LeftButton);
    Release(w, pos);
}

}  // namespace talvane::test
