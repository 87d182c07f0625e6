#include "CameraInput.h"

#include <array>
#include <cctype>

namespace talvane::board {
namespace {

struct TScheme {
    const char* Prefix;
    const char* Whitelist;
};

// A network input may use only what its own protocol needs: never "file",
// so a stream cannot point the library at a local file.
constexpr std::array<TScheme, 6> NetworkSchemes{{
    {"rtsp://", "rtsp,rtp,srtp,udp,tcp"},
    {"rtsps://", "rtsps,rtsp,rtp,srtp,udp,tcp,tls"},
    {"http://", "http,tcp"},
    {"https://", "https,http,tcp,tls"},
    {"udp://", "udp"},
    {"tcp://", "tcp"},
}};

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    size_t i = 0;
    for (; prefix[i]; ++i) {
        if (i >= text.size() ||
            std::tolower(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(prefix[i]))
            return false;
    }
    return true;
}

// "name:" at the start, as libavformat reads a protocol prefix.
bool HasScheme(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.' && c != '_' && c != ',') return false;
    }
    return true;
}

}  // namespace

std::optional<TCameraInput> ParseCameraInput(const std::string& source) {
    if (source.empty()) return std::nullopt;
    TCameraInput input;
    input.Shown = RedactCredentials(source);
    for (const TScheme& scheme : NetworkSchemes) {
        if (StartsWithNoCase(source, scheme.Prefix)) {
            if (source.size() == std::char_traits<char>::length(scheme.Prefix)) return std::nullopt;
            input.Kind = TCameraKind::Network;
            input.Url = source;
            input.ProtocolWhitelist = scheme.Whitelist;
            return input;
        }
    }
    if (StartsWithNoCase(source, "v4l2:")) {
        const std::string device = source.substr(5);
        if (device.rfind("/dev/", 0) != 0) return std::nullopt;
        input.Kind = TCameraKind::Device;
        input.Url = device;
        input.InputFormat = "video4linux2";
        input.ProtocolWhitelist = "file";
        return input;
    }
    // A path. "name:..." would be read as a protocol; only a path that
    // cannot be taken for one is a file ("./a:b.mp4" for a name with a colon).
    if (HasScheme(source)) return std::nullopt;
    input.Kind = TCameraKind::File;
    input.Url = "file:" + source;
    input.ProtocolWhitelist = "file";
    return input;
}

std::string RedactCredentials(const std::string& text) {
    // Up to the last '@' of the URL's word: a password may hold '/', '?' or
    // '@' itself, and hiding a little too much is better than showing part
    // of one.
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    while (true) {
        const size_t scheme = text.find("://", from);
        if (scheme == std::string::npos) break;
        const size_t authority = scheme + 3;
        size_t end = authority;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '\'' &&
               text[end] != '"')
            ++end;
        out.append(text, from, authority - from);
        const size_t at = end > authority ? text.rfind('@', end - 1) : std::string::npos;
        if (at != std::string::npos && at >= authority) {
            out += "…";
            out.append(text, at, end - at);
        } else {
            out.append(text, authority, end - authority);
        }
        from = end;
    }
    out.append(text, from, std::string::npos);
    return out;
}

}  // namespace talvane::board
