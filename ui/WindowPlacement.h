// Where a window goes when it is first shown.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace talvane {

// The top-left corner that centres a window of `size` (its frame) on
// `area`, a screen's geometry in screen coordinates. A window as large as
// the area sits exactly at its corner; on an area smaller than the window
// the window keeps to the area's top-left corner on that axis, so its top
// and left (caption, first controls) stay on the screen. An odd remainder
// leaves the extra pixel on the right or bottom.
QPoint CentredTopLeft(const QRect& area, const QSize& size);

}  // namespace talvane
