/*
 * Text helpers for the web routes. They percent-decode url-encoded forms and query strings into a
 * name-to-value map, split a target into path and query, read one cookie, and decode HTTP Basic
 * credentials with OpenSSL's base64. They also parse and format channel numbers, days and local
 * times in the forms the API uses. The parsers return nullopt on malformed input, while
 * ParseFields silently drops a pair that does not decode.
 */
#include "net/web/WebText.h"

#include <openssl/evp.h>

#include <cstdio>

#include "app/mqtt/MqttJson.h"
#include "player/library/RecordingName.h"

namespace talvane::net::web {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Empty text is false, so callers reject an empty number.
bool AllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

// + becomes a space, and each % must be followed by two hex digits. "%41" gives "A", but "%4" at
// the end or "%zz" fails the whole text.
std::optional<std::string> UrlDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Pairs are split on &, and empty pairs are skipped. A name without = gets an empty value, and the
// first occurrence of a name wins, since emplace keeps the existing entry. For example,
// "a=1&&a=2&b" gives a=1 and b="".
std::map<std::string, std::string> ParseFields(std::string_view text) {
    std::map<std::string, std::string> fields;
    while (!text.empty()) {
        const size_t amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
        if (pair.empty()) continue;
        const size_t eq = pair.find('=');
        const auto name = UrlDecode(pair.substr(0, eq));
        const auto value = UrlDecode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
        if (name && value) fields.emplace(*name, *value);
    }
    return fields;
}

std::string_view TargetPath(std::string_view target) {
    return target.substr(0, target.find('?'));
}

std::map<std::string, std::string> TargetFields(std::string_view target) {
    const size_t question = target.find('?');
    if (question == std::string_view::npos) return {};
    return ParseFields(target.substr(question + 1));
}

// Leading spaces are trimmed and names are compared exactly. The first match wins, and "" is
// returned when the cookie is absent, which Identify treats as no cookie.
std::string CookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const size_t semi = header.find(';');
        std::string_view pair = header.substr(0, semi);
        header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        const size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
    }
    return {};
}

// Requires "Basic " plus non-empty text of at most 1024 characters whose length is a multiple of
// 4. EVP_DecodeBlock counts the padding bytes, so the length is cut by the number of trailing '='.
// The split is at the first colon, so a password may contain colons.
std::optional<std::pair<std::string, std::string>> BasicCredentials(std::string_view header) {
    constexpr std::string_view prefix = "Basic ";
    if (header.size() <= prefix.size() || header.substr(0, prefix.size()) != prefix) return std::nullopt;
    const std::string_view coded = header.substr(prefix.size());
    if (coded.size() > 1024 || coded.size() % 4 != 0) return std::nullopt;
    std::string plain(coded.size() / 4 * 3 + 1, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(plain.data()),
                                       reinterpret_cast<const unsigned char*>(coded.data()), static_cast<int>(coded.size()));
    if (length < 0) return std::nullopt;
    int padding = 0;
    if (!coded.empty() && coded.back() == '=') ++padding;
    if (coded.size() > 1 && coded[coded.size() - 2] == '=') ++padding;
    plain.resize(static_cast<size_t>(length - padding));
    const size_t colon = plain.find(':');
    if (colon == std::string::npos) return std::nullopt;
    return std::make_pair(plain.substr(0, colon), plain.substr(colon + 1));
}

// Accepts one or two digits in 1..16: "07" gives 7, while "0" and "17" fail.
std::optional<int> ParseChannelNumber(std::string_view text) {
    if (!AllDigits(text) || text.size() > 2) return std::nullopt;
    const int value = std::stoi(std::string(text));
    if (value < 1 || value > 16) return std::nullopt;
    return value;
}

// The date is checked as real through ParseLocalTime of yyyy-mm-dd. The returned value is the
// yyyymmdd number itself.
std::optional<int> ParseDay(std::string_view text) {
    if (text.size() != 8 || !AllDigits(text)) return std::nullopt;
    const std::string iso = std::string(text.substr(0, 4)) + "-" + std::string(text.substr(4, 2)) + "-" +
                            std::string(text.substr(6, 2));
    if (!player::ParseLocalTime(iso)) return std::nullopt;
    return std::stoi(std::string(text));
}

std::optional<int64_t> ParseWebTime(std::string_view text) {
    std::string local(text);
    // Accepts exactly 19 characters, with either T or a space at position 10.
    if (local.size() == 19 && local[10] == 'T') local[10] = ' ';
    if (local.size() != 19) return std::nullopt;
    return player::ParseLocalTime(local);
}

std::string FormatWebTime(int64_t ms) {
    std::string text = player::FormatLocalTime(ms);
    if (text.size() > 10) text[10] = 'T';
    char fraction[8];
    // The modulo keeps the milliseconds in 0..999 for negative times too, e.g. -1 gives ".999".
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(((ms % 1000) + 1000) % 1000));
    return text + fraction;
}

std::string JsonError(std::string_view message) {
    return "{\"error\":" + JsonString(message) + "}";
}

}  // namespace talvane::net::web
