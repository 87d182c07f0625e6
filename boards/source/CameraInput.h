// What a channel's `source=` names, read once from the INI: a network URL, a
// V4L2 device or a file, each with the only protocols libavformat may use
// for it. The text is outside input: it is never given to a shell, and it is
// never shown as is (see RedactCredentials).
#pragma once

#include <optional>
#include <string>

namespace talvane::board {

enum class TCameraKind { Network, Device, File };

struct TCameraInput {
    TCameraKind Kind = TCameraKind::File;
    std::string Url;                // what libavformat opens ("file:" + path for files)
    std::string InputFormat;        // a forced demuxer ("video4linux2"), or empty
    std::string ProtocolWhitelist;  // libavformat's protocol_whitelist for this input
    std::string Shown;              // for every output: credentials replaced by "…"
};

// Reads `source`: rtsp://, rtsps://, http://, https://, udp://, tcp:// URLs,
// "v4l2:/dev/videoN", or a file path. Any other "scheme:" (pipe:, concat:,
// ftp://, ...) and empty text give nothing.
std::optional<TCameraInput> ParseCameraInput(const std::string& source);

// `text` with the user and password of every URL in it replaced:
// "rtsp://user:pass@host/path" -> "rtsp://…@host/path". Text with no
// credentials comes back unchanged.
std::string RedactCredentials(const std::string& text);

}  // namespace talvane::board
