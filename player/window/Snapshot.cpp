/*
 * Builds a snapshot file name from channel and frame time, and writes a QImage as a 24-bit BMP
 * under that name. SaveSnapshot makes the folder if it is missing and encodes the whole BMP into
 * memory. It then creates the file and writes the bytes in one call. Any failure returns nothing,
 * and a failed write removes the created file.
 */
#include "player/window/Snapshot.h"

#include <QBuffer>
#include <unistd.h>

#include "config/Helpers.h"
#include "platform/DriveMap.h"
#include "platform/NativeFile.h"
#include "player/library/RecordingName.h"

namespace talvane::player {

std::string SnapshotName(const std::string& folder, int channel, int64_t frameMs) {
    std::string stamp;
    // Keeps only the digits of the formatted time, so its separators drop out of the name.
    for (char c : FormatLocalTime(frameMs))
        if (c >= '0' && c <= '9') stamp += c;
    return PathWithSlash(folder) + "Playback_" + std::to_string(channel) + "_" + stamp + ".bmp";
}

std::optional<std::string> SaveSnapshot(const QImage& picture, int channel, int64_t frameMs,
                                        const std::string& folder) {
    if (picture.isNull()) return std::nullopt;
    if (!FolderExists(folder) && !CreateFolderWithParents(folder)) return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.convertToFormat(QImage::Format_RGB888).save(&buffer, "BMP")) return std::nullopt;

    std::string created;
    const int handle = CreateNativeFile(SnapshotName(folder, channel, frameMs), &created);
    if (handle == -1) return std::nullopt;
    const bool written = WriteNativeFile(handle, bytes.constData(), size_t(bytes.size()));
    CloseNativeFile(handle);
    if (!written) {
        if (const auto host = HostPath(created)) (void)::unlink(host->c_str());
        return std::nullopt;
    }
    return created;
}

}  // namespace talvane::player
