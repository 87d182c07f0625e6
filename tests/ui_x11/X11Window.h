// What the X server holds for a window of this program, read over Qt's own
// connection (so every request Qt made before is answered first).
#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>

namespace talvane::test {

// The caption a window manager shows: the window's _NET_WM_NAME (UTF-8).
QString WindowManagerCaption(QWidget* window);

// The window's top-left corner on the root window, in screen pixels.
QPoint RootPosition(QWidget* window);

// Whether the window carries an icon (_NET_WM_ICON) for the window manager.
bool HasWindowManagerIcon(QWidget* window);

}  // namespace talvane::test
