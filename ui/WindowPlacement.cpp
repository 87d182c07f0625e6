#include "ui/WindowPlacement.h"

#include <algorithm>

namespace talvane {

// QRect::center() rounds towards the top left (a 1024-wide screen's centre is
// 511), which is how a window came to sit one pixel off the screen: work with
// the sizes instead.
QPoint CentredTopLeft(const QRect& area, const QSize& size) {
    const int left = std::max(0, (area.width() - size.width()) / 2);
    const int top = std::max(0, (area.height() - size.height()) / 2);
    return area.topLeft() + QPoint(left, top);
}

}  // namespace talvane
