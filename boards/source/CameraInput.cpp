#include "CameraInput.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>
#include <vector>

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

std::optional<TCameraInput> ParseCameraInput(const std::string& source, std::string* problem) {
    auto refuse = [&](const std::string& why) -> std::optional<TCameraInput> {
        if (problem) *problem = why;
        return std::nullopt;
    };
    if (source.empty()) return refuse("empty");
    TCameraInput input;
    input.Shown = RedactCredentials(source);
    for (const TScheme& scheme : NetworkSchemes) {
        if (StartsWithNoCase(source, scheme.Prefix)) {
            const size_t length = std::char_traits<char>::length(scheme.Prefix);
            if (source.size() == length) return refuse("a URL with no host");
            input.Kind = TCameraKind::Network;
            // libavformat knows its protocols by their lower-case names
            // only: "RTSP://" would never open.
            input.Url = scheme.Prefix + source.substr(length);
            input.ProtocolWhitelist = scheme.Whitelist;
            return input;
        }
    }
    if (StartsWithNoCase(source, "v4l2:")) {
        const std::string device = source.substr(5);
        if (device.rfind("/dev/", 0) != 0) return refuse("v4l2: takes a device under /dev/");
        input.Kind = TCameraKind::Device;
        input.Url = device;
        input.InputFormat = "video4linux2";
        input.ProtocolWhitelist = "file";
        return input;
    }
    // A network scheme whose "://" is mistyped ("rtsp:/h", "rtsp//h") is
    // no file name anybody meant.
    for (const TScheme& scheme : NetworkSchemes) {
        const std::string name(scheme.Prefix, std::char_traits<char>::length(scheme.Prefix) - 3);
        if (StartsWithNoCase(source, (name + ":").c_str()) || StartsWithNoCase(source, (name + "//").c_str()))
            return refuse("a mistyped URL: write " + name + "://");
    }
    // A path. "name:..." would be read as a protocol; only a path that
    // cannot be taken for one is a file ("./a:b.mp4" for a name with a colon).
    if (HasScheme(source))
        return refuse("not an input the board reads (rtsp://, rtsps://, http://, https://, udp://, tcp:// URLs, "
                      "v4l2:/dev/videoN or a file path)");
    input.Kind = TCameraKind::File;
    input.Url = "file:" + source;
    input.Path = source;
    input.ProtocolWhitelist = "file";
    return input;
}

std::optional<THostSpan> FindHostName(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return std::nullopt;
    const size_t authority = scheme + 3;
    // As libavformat splits a URL: the authority ends at the path, query or
    // fragment; the host follows its last '@'.
    const size_t end = std::min(url.find_first_of("/?#", authority), url.size());
    const size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
    const size_t begin = at != std::string::npos && at >= authority ? at + 1 : authority;
    if (begin >= end || url[begin] == '[') return std::nullopt;
    const size_t hostEnd = std::min(url.find(':', begin), end);
    const std::string host = url.substr(begin, hostEnd - begin);
    in_addr numeric{};
    if (host.empty() || inet_pton(AF_INET, host.c_str(), &numeric) == 1) return std::nullopt;
    return THostSpan{begin, hostEnd};
}

namespace {

bool IsSchemeChar(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '+' || c == '-' || c == '.';
}

// Where the part after a URL's scheme begins when a URL starts at `at`
// ("rtsp://", and the mistyped "rtsp:/", "rtsp:///", "rtsp//"): the
// position after the slashes, or npos when no URL starts there.
size_t AuthorityAfterScheme(const std::string& text, size_t at) {
    if (!std::isalpha(static_cast<unsigned char>(text[at]))) return std::string::npos;
    if (at > 0 && IsSchemeChar(text[at - 1])) return std::string::npos;  // not the start of the word
    size_t i = at;
    while (i < text.size() && IsSchemeChar(text[i])) ++i;
    const bool colon = i < text.size() && text[i] == ':';
    if (colon) ++i;
    size_t slashes = 0;
    while (i < text.size() && text[i] == '/') ++i, ++slashes;
    // "name:" alone is no URL start: "user:password@host" looks the same.
    if (slashes == 0 || (!colon && slashes < 2)) return std::string::npos;
    return i;
}

// A character that can begin a host after "user:password@": the '@' of
// "[tcp @ 0x5612]" in libavformat's log prefix is followed by a space.
bool StartsHost(const std::string& text, size_t at) {
    if (at >= text.size()) return false;
    const unsigned char c = static_cast<unsigned char>(text[at]);
    return std::isalnum(c) || c == '[' || c == '%' || c == '-' || c == '_' || c >= 0x80;
}

// Where a word holding "user:password@" without a URL before it begins.
bool EndsWord(char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == '\'' || c == '"' || c == '(' || c == '<' ||
           c == '[' || c == '=' || c == ',';
}

}  // namespace

std::string RedactCredentials(const std::string& text) {
    // The credentials of a URL run from just after its scheme to the last
    // '@' before its host, whatever lies between: a password may hold
    // spaces, quotes, '/', '?' or '@' itself, and the URL may be mistyped.
    // So everything from a URL's start to the last host-like '@' on the
    // same line (before the next URL) is hidden; an '@' with no URL before
    // it on its line hides the word it ends. Hiding a little too much is
    // better than showing part of a password.
    std::string out;
    out.reserve(text.size());
    size_t from = 0;  // copied up to here
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = text.size();
        // The URL starts of this line, with where each one's authority begins.
        std::vector<std::pair<size_t, size_t>> urls;
        for (size_t i = lineStart; i < lineEnd; ++i) {
            const size_t authority = AuthorityAfterScheme(text, i);
            if (authority != std::string::npos && authority <= lineEnd) {
                urls.emplace_back(i, authority);
                i = authority - 1;
            }
        }
        // Pieces [begin, at) to hide, in order.
        std::vector<std::pair<size_t, size_t>> hidden;
        size_t cursor = lineStart;  // nothing before this is hidden again
        for (size_t u = 0; u <= urls.size(); ++u) {
            const size_t segmentEnd = u < urls.size() ? urls[u].first : lineEnd;
            // '@'s before this URL and after the previous one's credentials
            // belong to no URL: each hides its own word.
            for (size_t at = text.find('@', cursor); at < segmentEnd; at = text.find('@', at + 1)) {
                if (!StartsHost(text, at + 1) || at == 0) continue;
                size_t begin = at;
                while (begin > cursor && !EndsWord(text[begin - 1])) --begin;
                if (begin < at) hidden.emplace_back(begin, at);
                cursor = at;
            }
            if (u == urls.size()) break;
            const size_t authority = urls[u].second;
            const size_t next = u + 1 < urls.size() ? urls[u + 1].first : lineEnd;
            size_t last = std::string::npos;
            for (size_t at = text.find('@', authority); at < next; at = text.find('@', at + 1))
                if (StartsHost(text, at + 1)) last = at;
            if (last != std::string::npos) {
                hidden.emplace_back(authority, last);
                cursor = last;
            } else {
                cursor = authority;
            }
        }
        for (const auto& [begin, at] : hidden) {
            out.append(text, from, begin - from);
            out += "…";
            from = at;
        }
        lineStart = lineEnd + 1;
    }
    out.append(text, from, std::string::npos);
    return out;
}

}  // namespace talvane::board
