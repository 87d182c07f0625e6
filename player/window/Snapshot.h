// A snapshot of the picture on screen: a 24-bit BMP in the capture-image
// folder of Config.ini, named after the channel and the picture's own time
// ("Playback_<channel 1-16>_<yyyymmddhhnnss>.bmp"); a second snapshot of the
// same second gets the clash suffix, an existing file is never replaced.
// UI thread (QImage encoding).
#pragma once

#include <QImage>
#include <cstdint>
#include <optional>
#include <string>

namespace talvane::player {

// The path written (in the folder's form), or nothing when the folder
// cannot be made or the file cannot be written (nothing is left then).
std::optional<std::string> SaveSnapshot(const QImage& picture, int channel, int64_t frameMs,
                                        const std::string& folder);

// "Playback_3_20240102030405.bmp" in `folder`.
std::string SnapshotName(const std::string& folder, int channel, int64_t frameMs);

}  // namespace talvane::player
