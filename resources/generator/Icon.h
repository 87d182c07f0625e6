#pragma once

#include <QImage>

namespace artwork {

// Talvane's application icon at `size` x `size` pixels, with a transparent
// surround: a dark console tile holding a camera lens with a red record dot.
QImage DrawApplicationIcon(int size);

}  // namespace artwork
