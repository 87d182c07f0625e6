// Decoding a JPEG picture (the main window's background) with libjpeg.
//
// A broken or truncated file is an error the caller sees, never the end of
// the program: libjpeg's own error handling would exit().
#pragma once

#include <QByteArray>
#include <QImage>
#include <optional>

namespace talvane {

// The picture as RGB32, or nothing when `data` is not a complete JPEG
// picture libjpeg can decode (also for a picture larger than
// MaxJpegPixels, which would only be a broken or hostile file here).
std::optional<QImage> DecodeJpeg(const QByteArray& data);

inline constexpr long long MaxJpegPixels = 64LL * 1024 * 1024;

}  // namespace talvane
