#pragma once

#include <QImage>

namespace artwork {

// The 1024 x 768 console picture behind every control.
QImage DrawBackground();

}  // namespace artwork
