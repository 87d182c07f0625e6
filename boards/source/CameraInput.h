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
    std::string Path;               // files: the path itself
    std::string InputFormat;        // a forced demuxer ("video4linux2"), or empty
    std::string ProtocolWhitelist;  // libavformat's protocol_whitelist for this input
    std::string Shown;              // for every output: credentials replaced by "…"
};

// Reads `source`: rtsp://, rtsps://, http://, https://, udp://, tcp:// URLs
// (the scheme in any case; Url has it in lower case), "v4l2:/dev/videoN", or
// a file path. Any other "scheme:" (pipe:, concat:, ftp://, ...), a network
// scheme with its "://" mistyped ("rtsp:/h", "rtsp//h") and empty text give
// nothing, and `problem` (when given) says why, without the text itself.
std::optional<TCameraInput> ParseCameraInput(const std::string& source, std::string* problem = nullptr);

// Where the host name of a network URL is, as [Begin, End) of the URL (after
// "user:password@", before ":port"); nothing when the host is a numeric
// address (IPv4, or IPv6 in brackets) or missing, so there is nothing to
// look up.
struct THostSpan {
    size_t Begin = 0;
    size_t End = 0;
};
std::optional<THostSpan> FindHostName(const std::string& url);

// `text` with the user and password of every URL in it replaced:
// "rtsp://user:pass@host/path" -> "rtsp://…@host/path", also where the
// password holds spaces, quotes or '@', the URL is mistyped ("rtsp:/",
// "rtsp//"), has no scheme ("user:pass@host") or sits inside a longer line
// (libavformat's messages). It may hide a little more than the credentials
// (up to the last '@' before a host on the line), never less. Text with no
// '@' comes back unchanged.
std::string RedactCredentials(const std::string& text);

}  // namespace talvane::board
