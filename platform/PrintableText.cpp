#include "platform/PrintableText.h"

namespace talvane {
namespace {

// Two lower-case hex digits, high nibble first: byte 0x1b becomes \x1b.
void AppendEscaped(std::string& out, unsigned char byte) {
    static const char* hex = "0123456789abcdef";
    out += "\\x";
    out += hex[byte >> 4];
    out += hex[byte & 15];
}

// The length of the well-formed UTF-8 sequence starting at `at` (2..4),
// or 0 when the bytes there are not one.
size_t Utf8Length(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    // The narrowed second-byte ranges reject overlong forms (after E0, F0), UTF-16 surrogates
    // (after ED) and code points above U+10FFFF (after F4).
    unsigned char low = 0x80, high = 0xbf;  // the allowed range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) length = 2;
    else if (lead == 0xe0) length = 3, low = 0xa0;
    else if (lead >= 0xe1 && lead <= 0xef) length = 3, high = lead == 0xed ? 0x9f : 0xbf;
    else if (lead == 0xf0) length = 4, low = 0x90;
    else if (lead >= 0xf1 && lead <= 0xf3) length = 4;
    else if (lead == 0xf4) length = 4, high = 0x8f;
    else return 0;
    // A sequence cut off by the end of the text counts as malformed, so its lead byte is escaped
    // on its own.
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) return 0;
    return length;
}

std::string Printable(std::string_view text, bool escapeBackslash) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte == '\\' && escapeBackslash) {
            out += "\\\\";
            ++at;
        } else if (byte >= 0x20 && byte < 0x7f) {
            out += static_cast<char>(byte);
            ++at;
        } else if (const size_t length = byte >= 0x80 ? Utf8Length(text, at) : 0;
                   length != 0 && !(byte == 0xc2 && static_cast<unsigned char>(text[at + 1]) < 0xa0)) {
            // U+0080..U+009F (C2 80..C2 9F) are the C1 controls: escaped below.
            out.append(text.substr(at, length));
            at += length;
        } else {
            // Only this byte is escaped. The continuation bytes after it, 0x80..0xbf, are then
            // examined on their own, are no valid lead, and are escaped too.
            AppendEscaped(out, byte);
            ++at;
        }
    }
    return out;
}

}  // namespace

std::string PrintableText(std::string_view text) {
    return Printable(text, true);
}

std::string PrintableLine(std::string_view text) {
    return Printable(text, false);
}

}  // namespace talvane
