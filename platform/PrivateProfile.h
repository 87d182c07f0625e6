// Private-profile INI files: sections in brackets, key=value lines.
//
// Layout rules kept on every write: names compare case-insensitively; an
// existing key is rewritten in place; a new key goes at the end of its
// section, a new section at the end of the file; unknown keys, sections,
// comments and blank lines stay byte for byte as they were; values are
// trimmed and at most 2,047 characters on reading. The text encoding is
// decided by content (UTF-8, else GB18030) and kept on writing; a new file
// is UTF-8. Line ends found in the file (CRLF or LF) are kept.
//
// Commit writes a temporary file in the same folder, fsyncs and renames it,
// so the file on disk is always either the old one or the new one whole.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace talvane {

class TPrivateProfile {
public:
    // Reads `path`; a missing or unreadable file gives an empty profile that
    // Commit creates. Never fails.
    static TPrivateProfile Load(const std::string& path);

    // The value (UTF-8, trimmed, at most 2,047 characters), or nothing when
    // the section or key is missing.
    std::optional<std::string> Read(const std::string& section, const std::string& key) const;
    // Key names of a section in file order (empty for a missing section).
    std::vector<std::string> Keys(const std::string& section) const;

    // Sets a value in memory (UTF-8); Commit writes it.
    void Write(const std::string& section, const std::string& key, const std::string& value);

    // Writes the whole file atomically. False, with `error` naming the file,
    // when it cannot be written; the file on disk is then unchanged.
    bool Commit(std::string* error = nullptr);

    const std::string& Path() const;
    // ... implementation-defined members follow
};

}  // namespace talvane
