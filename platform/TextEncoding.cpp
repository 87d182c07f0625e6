#include "platform/TextEncoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <memory>

namespace talvane {
namespace {

constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// Length of the well-formed UTF-8 sequence at the start of `bytes` and its
// code point, or 0 when the first byte starts no valid sequence.
size_t DecodeUtf8(std::string_view bytes, char32_t& codePoint) {
    if (bytes.empty()) return 0;
    const auto b0 = static_cast<uint8_t>(bytes[0]);
    if (b0 < 0x80) {
        codePoint = b0;
        return 1;
    }
    size_t length;
    char32_t value;
    char32_t minimum;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, value = b0 & 0x1F, minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, value = b0 & 0x0F, minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, value = b0 & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (bytes.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        if ((b & 0xC0) != 0x80) return 0;
        value = (value << 6) | (b & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    codePoint = value;
    return length;
}

// Characters of Chinese text that GB2312 files carry. The two-byte UTF-8
// range (U+0080..U+07FF: Latin, Greek, Cyrillic, Hebrew ...) is left out on
// purpose: a GB2312 lead byte C2..DF followed by a trail byte A1..BF is
// exactly such a sequence, so those are the accidents to catch.
bool IsChineseTextCharacter(char32_t c) {
    return (c >= 0x2000 && c <= 0x27BF)       // punctuation, ℃ №, Ⅰ, arrows, maths, ①, boxes, ○ ★
           || (c >= 0x2E80 && c <= 0x33FF)    // radicals, CJK symbols and punctuation, kana, bopomofo
           || (c >= 0x3400 && c <= 0x4DBF)    // ideographs, extension A
           || (c >= 0x4E00 && c <= 0x9FFF)    // unified ideographs
           || (c >= 0xF900 && c <= 0xFAFF)    // compatibility ideographs
           || (c >= 0xFE10 && c <= 0xFE6F)    // vertical, compatibility and small forms
           || (c >= 0xFF00 && c <= 0xFFEF)    // half-width and full-width forms
           || (c >= 0x20000 && c <= 0x3FFFF);  // supplementary ideographs
}

// One conversion direction of iconv, opened once per thread (an iconv_t must
// not be shared between threads).
class TConverter {
public:
    TConverter(const char* to, const char* from) : Handle(iconv_open(to, from)) {}
    ~TConverter() {
        if (Usable()) iconv_close(Handle);
    }
    TConverter(const TConverter&) = delete;
    TConverter& operator=(const TConverter&) = delete;

    bool Usable() const { return Handle != reinterpret_cast<iconv_t>(-1); }

    // Converts `input`; each byte iconv refuses is replaced by `substitute`
    // and conversion resumes at the next byte.
    std::string Convert(std::string_view input, std::string_view substitute) {
        std::string output;
        output.reserve(input.size() * 3 / 2 + 16);
        char buffer[4096];
        char* in = const_cast<char*>(input.data());
        size_t inLeft = input.size();
        iconv(Handle, nullptr, nullptr, nullptr, nullptr);
        while (inLeft > 0) {
            char* out = buffer;
            size_t outLeft = sizeof(buffer);
            const size_t result = iconv(Handle, &in, &inLeft, &out, &outLeft);
            const int code = errno;
            output.append(buffer, static_cast<size_t>(out - buffer));
            if (result != static_cast<size_t>(-1)) continue;
            if (code == E2BIG) continue;
            // EILSEQ (invalid) or EINVAL (cut short at the end): give up one
            // byte and go on, so nothing after it is lost.
            output.append(substitute);
            ++in;
            --inLeft;
            iconv(Handle, nullptr, nullptr, nullptr, nullptr);
        }
        char* out = buffer;
        size_t outLeft = sizeof(buffer);
        iconv(Handle, nullptr, nullptr, &out, &outLeft);
        output.append(buffer, static_cast<size_t>(out - buffer));
        return output;
    }

private:
    iconv_t Handle;
};

TConverter& FromGb18030() {
    thread_local TConverter converter("UTF-8", "GB18030");
    return converter;
}

TConverter& ToGb18030() {
    thread_local TConverter converter("GB18030", "UTF-8");
    return converter;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
    while (!bytes.empty()) {
        char32_t c;
        const size_t n = DecodeUtf8(bytes, c);
        if (n == 0) return false;
        bytes.remove_prefix(n);
    }
    return true;
}

TTextEncoding DetectTextEncoding(std::string_view bytes) {
    if (!IsValidUtf8(bytes)) return TTextEncoding::Gb18030;
    if (bytes.starts_with(ByteOrderMark)) return TTextEncoding::Utf8;
    while (!bytes.empty()) {
        char32_t c;
        const size_t n = DecodeUtf8(bytes, c);
        if (c >= 0x80 && !IsChineseTextCharacter(c)) return TTextEncoding::Gb18030;
        bytes.remove_prefix(n);
    }
    return TTextEncoding::Utf8;
}

std::string SanitizeUtf8(std::string_view bytes) {
    std::string output;
    output.reserve(bytes.size());
    while (!bytes.empty()) {
        char32_t c;
        const size_t n = DecodeUtf8(bytes, c);
        if (n == 0) {
            output.append(ReplacementCharacter);
            bytes.remove_prefix(1);
        } else {
            output.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
        }
    }
    return output;
}

std::string Gb18030ToUtf8(std::string_view gb18030) {
    auto& converter = FromGb18030();
    if (!converter.Usable()) {
        // Without the converter only ASCII can be trusted.
        std::string output;
        for (char c : gb18030) {
            if (static_cast<uint8_t>(c) < 0x80) output.push_back(c);
            else output.append(ReplacementCharacter);
        }
        return output;
    }
    return converter.Convert(gb18030, ReplacementCharacter);
}

std::string Utf8ToGb18030(std::string_view utf8) {
    auto& converter = ToGb18030();
    if (!converter.Usable()) {
        std::string output;
        for (char c : utf8) output.push_back(static_cast<uint8_t>(c) < 0x80 ? c : '?');
        return output;
    }
    return converter.Convert(utf8, "?");
}

std::string DecodeText(std::string_view bytes, TTextEncoding encoding) {
    return encoding == TTextEncoding::Utf8 ? SanitizeUtf8(bytes) : Gb18030ToUtf8(bytes);
}

std::string EncodeText(std::string_view utf8, TTextEncoding encoding) {
    return encoding == TTextEncoding::Utf8 ? SanitizeUtf8(utf8) : Utf8ToGb18030(utf8);
}

size_t Gb18030ByteLength(std::string_view utf8) {
    return Utf8ToGb18030(utf8).size();
}

size_t Utf8Length(std::string_view utf8) {
    size_t count = 0;
    while (!utf8.empty()) {
        char32_t c;
        const size_t n = DecodeUtf8(utf8, c);
        utf8.remove_prefix(n == 0 ? 1 : n);
        ++count;
    }
    return count;
}

std::string_view Utf8Prefix(std::string_view utf8, size_t maxCharacters) {
    size_t position = 0;
    for (size_t count = 0; count < maxCharacters && position < utf8.size(); ++count) {
        char32_t c;
        const size_t n = DecodeUtf8(utf8.substr(position), c);
        position += n == 0 ? 1 : n;
    }
    return utf8.substr(0, position);
}

}  // namespace talvane
