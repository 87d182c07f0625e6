// Text encodings of files the program reads and writes.
//
// Inside the program every text is UTF-8. Files made by the Windows program
// are GB18030 (a superset of GB2312 and GBK), so a file's encoding is decided
// by its content and the file is written back in the encoding it was read in.
//
// All functions are safe on any bytes (binary, truncated, NUL bytes) and from
// any thread; conversions never fail, they substitute what cannot be kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace talvane {

enum class TTextEncoding { Utf8, Gb18030 };

// UTF-8 when the bytes are valid UTF-8 and every non-ASCII character in them
// is Chinese (CJK ideographs, CJK symbols and punctuation, full-width forms,
// the quotes, dashes and ellipsis of Chinese text) or there is none; also
// UTF-8 when valid UTF-8 starts with a byte-order mark. Else GB18030.
//
// Validity alone is not enough: short GB2312 texts can be valid UTF-8 by
// accident (抓图 in GB18030 is d7 a5 cd bc, valid UTF-8 for two Hebrew
// letters), and such accidents almost never land on Chinese characters.
TTextEncoding DetectTextEncoding(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, no
// code point above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// GB18030 bytes to UTF-8. A byte that starts no valid GB18030 sequence
// becomes U+FFFD and decoding goes on with the next byte.
std::string Gb18030ToUtf8(std::string_view gb18030);

// UTF-8 to GB18030. GB18030 encodes every code point, so only malformed
// UTF-8 loses anything: each malformed byte becomes '?'.
std::string Utf8ToGb18030(std::string_view utf8);

// Converts to UTF-8 from `encoding`; malformed UTF-8 bytes become U+FFFD.
std::string DecodeText(std::string_view bytes, TTextEncoding encoding);
// Converts UTF-8 to `encoding`; the result is always well-formed in it.
std::string EncodeText(std::string_view utf8, TTextEncoding encoding);

// Replaces every malformed byte of `bytes` by U+FFFD.
std::string SanitizeUtf8(std::string_view bytes);

// Length in bytes of `utf8` once written in GB18030: one per ASCII
// character, two per Chinese character (four for the rare characters outside
// GBK). Field limits of the settings dialog are counted this way.
size_t Gb18030ByteLength(std::string_view utf8);

// Number of characters (code points) of UTF-8 text; a malformed byte counts
// as one.
size_t Utf8Length(std::string_view utf8);

// The first `maxCharacters` characters of `utf8`, never cutting a sequence.
std::string_view Utf8Prefix(std::string_view utf8, size_t maxCharacters);

}  // namespace talvane
