#pragma once

#include <QImage>
#include <QString>

namespace artwork {

// Writes a baseline JPEG (no progressive scan, full colour resolution so
// small coloured text stays clean). False on any failure.
bool WriteJpeg(const QImage& image, const QString& path, int quality);

}  // namespace artwork
