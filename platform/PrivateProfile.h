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
//
// Reading rules in detail: a line whose first non-blank character is '['
// and which has a ']' opens the section named between them; a line starting
// with ';' is a comment; any other line with '=' is a key (the name before
// the first '=', the value after it, both trimmed of blanks). Keys before the
// first section belong to none. When a section or a key appears twice, the
// first one counts. A value stops at a NUL byte.
//
// Threads: one object is used by one thread at a time; different objects
// (even for the same file) may be used from different threads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/TextEncoding.h"

namespace talvane {

class TPrivateProfile {
public:
    static constexpr size_t MaxValueCharacters = 2047;
    // A larger file is not read: nothing is loaded from it and Commit refuses
    // to replace it, so it is never cut short.
    // A real Config.ini is tens of kilobytes; the limit keeps a corrupt
    // one from costing the program hundreds of megabytes.
    static constexpr size_t MaxFileBytes = 1u << 20;

    // Reads `path`; a missing or unreadable file gives an empty profile that
    // Commit creates. Never fails.
    static TPrivateProfile Load(const std::string& path);

    // The value (UTF-8, trimmed, at most 2,047 characters), or nothing when
    // the section or key is missing.
    std::optional<std::string> Read(const std::string& section, const std::string& key) const;
    // Key names of a section in file order (empty for a missing section).
    std::vector<std::string> Keys(const std::string& section) const;

    // Sets a value in memory (UTF-8); Commit writes it. A line break or NUL in
    // the value becomes a blank, so a value can never add lines of its own.
    // False (and nothing changed) for a name that cannot stand in the file:
    // empty, with surrounding blanks, a line break or NUL, ']' in a section
    // name, '=' in a key name or a key name starting with '[' or ';'.
    bool Write(const std::string& section, const std::string& key, const std::string& value);

    // Writes the whole file atomically. False, with `error` naming the file,
    // when it cannot be written; the file on disk is then unchanged.
    //
    // Refused: an existing file without its owner write bit (read-only, even
    // for root), a path that is not a regular file, a file that Load could
    // not read whole (Commit would lose its contents), a folder that cannot
    // take the temporary file. A symbolic link is followed and its target
    // replaced. The file keeps its permission bits and owner; a new file gets
    // what open(..., 0666) would give it (0644 under umask 022, 0640 under
    // the recorder's 027). A UTF-8 file whose new text would read as GB18030 next time (a
    // non-Chinese, non-ASCII character) gets a byte-order mark.
    bool Commit(std::string* error = nullptr);

    const std::string& Path() const;
    // Why the last Commit failed, without the file name ("文件为只读",
    // "磁盘空间不足" ...); empty after a successful one.
    const std::string& FailureReason() const { return LastFailure; }

    // The encoding the file is written in.
    TTextEncoding Encoding() const { return FileEncoding; }
    // "\r\n" or "\n": the first line end of the file, used for new lines.
    const std::string& LineEnd() const { return NewLine; }
    // False when the file exists but could not be read whole (see Commit).
    bool IsReadable() const { return Readable; }
    // Why the file could not be read whole ("文件过大" ...); empty when it was.
    const std::string& ReadFailure() const { return LoadProblem; }
    // Lines that open with '[' but lack the ']' of a section header, as
    // "第 N 行：<text>": the keys after such a line fall into the section
    // before it, so that section's settings are not read.
    const std::vector<std::string>& BrokenSectionHeaders() const { return BrokenHeaders; }
    // Whether the file may hold a section of this name that was not read:
    // the file could not be read whole, or a broken header line names it.
    bool MayHideSection(const std::string& section) const;

private:
    enum class TLineKind { Other, Section, Key };

    struct TLine {
        std::string Raw;  // bytes in the file's encoding, without the line end
        std::string End;  // "\r\n", "\n", or "" for a last line without one
        TLineKind Kind = TLineKind::Other;
        std::string Name;   // section or key name, UTF-8
        std::string Value;  // key value, UTF-8, trimmed, not yet cut
        // New key lines that go right after this one. Keeping them here,
        // instead of inserting into Lines, keeps every write cheap however
        // long the file is.
        std::vector<TLine> Following;
    };

    void ParseLine(TLine& line, bool first) const;
    // Records line `number` (1-based) when it is a section header without ']'.
    void NoteBrokenHeader(const TLine& line, size_t number);
    // Index in Lines of the section's header line, or npos.
    size_t FindSection(const std::string& section) const;
    // The key's line in the section whose header is Lines[header], or null.
    const TLine* FindKey(size_t header, const std::string& key) const;
    TLine* FindKey(size_t header, const std::string& key);
    TLine MakeLine(const std::string& utf8) const;
    // The line that ends the file now, or null for an empty file.
    TLine* LastLine();
    std::string Contents() const;

    std::string FilePath;
    std::vector<TLine> Lines;
    // Lower-case section name -> index of its first header in Lines.
    std::unordered_map<std::string, size_t> Sections;
    TTextEncoding FileEncoding = TTextEncoding::Utf8;
    std::string NewLine = "\n";
    bool Readable = true;
    std::string LoadProblem;
    std::vector<std::string> BrokenHeaders;
    std::vector<std::string> BrokenHeaderNames;  // lower case, what follows '['
    std::string LastFailure;
};

}  // namespace talvane
