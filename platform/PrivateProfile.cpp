/*
 * Reads an INI file into a list of lines that keep their raw bytes and line ends, and answers
 * case-insensitive section and key lookups from it. Edits are written back by rewriting the whole
 * file through a temporary file and a rename. Load decodes each line with the detected encoding,
 * classifies it as a section, key or other line, and indexes sections by lower-cased name. Write
 * edits a key line in place or attaches new lines to an existing line's Following list, so the
 * positions in the section index never shift. Commit refuses when Load could not read the file.
 */
#include "platform/PrivateProfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "platform/FileCreationMask.h"

namespace talvane {
namespace {

// The newline is not among the blanks, since lines are split on it before anything is trimmed.
constexpr std::string_view Blanks = " \t\r\v\f";
// Stripped from the first decoded line only, and put back by Contents when the text would
// otherwise not be detected as UTF-8.
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
constexpr size_t npos = std::string::npos;

// Gives an empty view when the text is all blanks; e.g. "  a b \t" gives "a b".
std::string_view Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(Blanks);
    if (first == npos) return {};
    const size_t last = text.find_last_not_of(Blanks);
    return text.substr(first, last - first + 1);
}

// ASCII-only case folding, the same as Lower, which keys the section index; names with non-ASCII
// letters match only byte for byte.
bool EqualNames(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string Lower(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// The explicit length 3 keeps the NUL inside the set; a plain literal would end before it.
bool HasLineBreakOrNul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != npos;
}

// Rejects a name that would not read back the same after Load: an empty one, one with edge blanks
// that Trim would drop, or one split across lines.
bool IsStorableName(std::string_view name) {
    return !name.empty() && Trim(name) == name && !HasLineBreakOrNul(name);
}

// Why a file operation failed, in the words the user reads.
std::string Reason(int code) {
    // Common codes get fixed wording; any other code falls back to strerror's text.
    switch (code) {
    case EACCES:
    case EPERM: return "权限不足";
    case ENOSPC:
    case EDQUOT: return "磁盘空间不足";
    case EROFS: return "文件系统为只读";
    case ENOENT: return "文件夹不存在";
    case ENOTDIR: return "路径中有一项不是文件夹";
    case EIO: return "输入输出错误";
    default: return std::strerror(code);
    }
}

// The message Commit hands back through its error pointer: the path first, then the reason.
std::string Failure(const std::string& path, const std::string& reason) {
    return "无法写入 " + path + "：" + reason;
}

// Owns one descriptor and closes it at scope exit. Commit calls Close itself to learn close's
// result before renaming.
class TFileDescriptor {
public:
    explicit TFileDescriptor(int fd = -1) : Fd(fd) {}
    ~TFileDescriptor() { Close(); }
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    int Get() const { return Fd; }
    bool Valid() const { return Fd >= 0; }
    // Closes now; false when close reports an error (a late write error on
    // some file systems).
    bool Close() {
        // A second Close, or the destructor after a Close, does nothing because Fd is already -1.
        if (Fd < 0) return true;
        const int result = ::close(Fd);
        Fd = -1;
        return result == 0;
    }

private:
    int Fd;
};

// Removes the temporary file unless the commit got as far as renaming it.
class TTemporaryFile {
public:
    explicit TTemporaryFile(std::string path) : Name(std::move(path)) {}
    ~TTemporaryFile() {
        if (!Name.empty()) (void)::unlink(Name.c_str());  // best effort: nothing else to do
    }
    TTemporaryFile(const TTemporaryFile&) = delete;
    TTemporaryFile& operator=(const TTemporaryFile&) = delete;
    const std::string& Path() const { return Name; }
    // Called once the rename has succeeded: the path now names the real file, which must not be
    // unlinked.
    void Keep() { Name.clear(); }

private:
    std::string Name;
};

// Loops over short writes and EINTR; any other error returns false and leaves errno for Reason.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Gives the folder used for the temporary file and the folder fsync: "a/b.ini" gives "a", "/b.ini"
// gives "/", "b.ini" gives ".".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == npos ? path : path.substr(slash + 1);
}

}  // namespace

// A missing file is not marked unreadable and gets no LoadProblem, so a later Write and Commit can
// create it. Every other failure sets Readable false and LoadProblem, and leaves no lines.
TPrivateProfile TPrivateProfile::Load(const std::string& path) {
    TPrivateProfile profile;
    profile.FilePath = path;

    // O_NONBLOCK so a FIFO in place of the file cannot hang the program.
    TFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.Valid()) {
        if (errno != ENOENT) {
            profile.Readable = false;
            profile.LoadProblem = "无法读取：" + Reason(errno);
        }
        return profile;
    }
    struct stat info {};
    // Checked on the open descriptor, so the file examined is the same one that is read.
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        profile.Readable = false;
        profile.LoadProblem = "不是普通文件";
        return profile;
    }
    // Checked before reading and again while reading, since the file can grow after fstat.
    if (static_cast<unsigned long long>(info.st_size) > MaxFileBytes) {
        profile.Readable = false;
        profile.LoadProblem = "文件过大";
        return profile;
    }

    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof(buffer));
        if (n < 0) {
            if (errno == EINTR) continue;
            profile.Readable = false;
            profile.LoadProblem = "无法读取：" + Reason(errno);
            return profile;
        }
        if (n == 0) break;
        if (bytes.size() + static_cast<size_t>(n) > MaxFileBytes) {
            profile.Readable = false;
            profile.LoadProblem = "文件过大";
            return profile;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }

    // One encoding serves the whole file: every line is decoded with it when parsed, and new lines
    // are encoded with it.
    profile.FileEncoding = DetectTextEncoding(bytes);
    const size_t firstBreak = bytes.find('\n');
    // Only a first line ending in CRLF changes NewLine, which sets the line end of lines Write
    // adds.
    if (firstBreak != npos && firstBreak > 0 && bytes[firstBreak - 1] == '\r') profile.NewLine = "\r\n";

    std::string_view rest = bytes;
    while (!rest.empty()) {
        TLine line;
        const size_t end = rest.find('\n');
        // The file's last line may have no line end; its End stays empty and Contents writes it
        // back without one.
        if (end == npos) {
            line.Raw.assign(rest);
            rest = {};
        } else if (end > 0 && rest[end - 1] == '\r') {
            line.Raw.assign(rest.substr(0, end - 1));
            line.End = "\r\n";
            rest.remove_prefix(end + 1);
        } else {
            line.Raw.assign(rest.substr(0, end));
            line.End = "\n";
            rest.remove_prefix(end + 1);
        }
        profile.ParseLine(line, profile.Lines.empty());
        profile.NoteBrokenHeader(line, profile.Lines.size() + 1);
        // Maps the header to its index in Lines. emplace keeps the first of duplicate sections, so
        // keys under a later duplicate are never read or written.
        if (line.Kind == TLineKind::Section) profile.Sections.emplace(Lower(line.Name), profile.Lines.size());
        profile.Lines.push_back(std::move(line));
    }
    return profile;
}

// A line that starts with '[' but has no ']' was parsed as Other, so the section it was meant to
// open may be lost. Its text is kept for messages, and its lower-cased rest for MayHideSection.
void TPrivateProfile::NoteBrokenHeader(const TLine& line, size_t number) {
    if (line.Kind != TLineKind::Other) return;
    const std::string text = DecodeText(line.Raw, FileEncoding);
    const std::string_view trimmed = Trim(text);
    if (!trimmed.starts_with('[') || trimmed.find(']') != npos) return;
    BrokenHeaders.push_back("第 " + std::to_string(number) + " 行：" + std::string(trimmed));
    BrokenHeaderNames.push_back(Lower(Trim(trimmed.substr(1))));
}

// Matches by substring, so "[MyDrives" counts as hiding "Drives" but "[Dri" does not. An
// unreadable file may hide any section.
bool TPrivateProfile::MayHideSection(const std::string& section) const {
    if (!Readable) return true;
    const std::string wanted = Lower(Trim(section));
    for (const auto& name : BrokenHeaderNames) {
        if (name.find(wanted) != npos) return true;
    }
    return false;
}

// Resets the line, then classifies it. A '[' with a later ']' is a section named by the trimmed
// text between them, and any text after the ']' is ignored. A leading ';' marks a comment. Text
// with '=' and a non-empty name is a key. Anything else stays Other.
void TPrivateProfile::ParseLine(TLine& line, bool first) const {
    line.Kind = TLineKind::Other;
    line.Name.clear();
    line.Value.clear();
    std::string text = DecodeText(line.Raw, FileEncoding);
    if (first && std::string_view(text).starts_with(ByteOrderMark)) text.erase(0, ByteOrderMark.size());
    const std::string_view trimmed = Trim(text);
    if (trimmed.starts_with('[')) {
        const size_t close = trimmed.find(']');
        if (close == npos) return;
        line.Kind = TLineKind::Section;
        line.Name.assign(Trim(trimmed.substr(1, close - 1)));
        return;
    }
    if (trimmed.starts_with(';')) return;
    // Splits at the first '=', so "a = b=c" gives name "a" and value "b=c".
    const size_t equals = trimmed.find('=');
    if (equals == npos) return;
    const std::string_view name = Trim(trimmed.substr(0, equals));
    if (name.empty()) return;
    line.Kind = TLineKind::Key;
    line.Name.assign(name);
    line.Value.assign(Trim(trimmed.substr(equals + 1)));
}

// Returns npos when the section is absent; the case and edge blanks of the asked name do not
// matter.
size_t TPrivateProfile::FindSection(const std::string& section) const {
    const auto found = Sections.find(Lower(Trim(section)));
    return found == Sections.end() ? npos : found->second;
}

// Scans from the header to the next header, also checking each line's Following lines, including
// those attached to the header itself. The first match wins, so a later duplicate of a key is
// shadowed.
const TPrivateProfile::TLine* TPrivateProfile::FindKey(size_t header, const std::string& key) const {
    const std::string_view wanted = Trim(key);
    auto matches = [&](const TLine& line) {
        return line.Kind == TLineKind::Key && EqualNames(line.Name, wanted);
    };
    for (size_t i = header; i < Lines.size(); ++i) {
        if (i > header && Lines[i].Kind == TLineKind::Section) break;
        if (i > header && matches(Lines[i])) return &Lines[i];
        for (const auto& added : Lines[i].Following) {
            if (matches(added)) return &added;
        }
    }
    return nullptr;
}

TPrivateProfile::TLine* TPrivateProfile::FindKey(size_t header, const std::string& key) {
    return const_cast<TLine*>(std::as_const(*this).FindKey(header, key));
}

std::optional<std::string> TPrivateProfile::Read(const std::string& section,
                                                 const std::string& key) const {
    const size_t header = FindSection(section);
    if (header == npos) return std::nullopt;
    const TLine* line = FindKey(header, key);
    if (line == nullptr) return std::nullopt;
    std::string_view value = line->Value;
    // The value is a C string to the rest of the program: it ends at a NUL.
    const size_t nul = value.find('\0');
    // Trimmed again after the cut; e.g. "ab \0cd" gives "ab".
    if (nul != npos) value = Trim(value.substr(0, nul));
    return std::string(Utf8Prefix(value, MaxValueCharacters));
}

// Lists keys in file order with their own spelling. A key that appears twice in differing case is
// listed once, as first seen.
std::vector<std::string> TPrivateProfile::Keys(const std::string& section) const {
    std::vector<std::string> keys;
    const size_t header = FindSection(section);
    if (header == npos) return keys;
    std::unordered_set<std::string> seen;
    auto take = [&](const TLine& line) {
        if (line.Kind == TLineKind::Key && seen.insert(Lower(line.Name)).second) keys.push_back(line.Name);
    };
    for (size_t i = header; i < Lines.size(); ++i) {
        if (i > header && Lines[i].Kind == TLineKind::Section) break;
        if (i > header) take(Lines[i]);
        for (const auto& added : Lines[i].Following) take(added);
    }
    return keys;
}

// Builds a line as if it had been read: encoded in the file's encoding, ended with the file's line
// end, and parsed so its Kind and Name serve later lookups.
TPrivateProfile::TLine TPrivateProfile::MakeLine(const std::string& utf8) const {
    TLine line;
    line.Raw = EncodeText(utf8, FileEncoding);
    line.End = NewLine;
    ParseLine(line, false);
    return line;
}

TPrivateProfile::TLine* TPrivateProfile::LastLine() {
    if (Lines.empty()) return nullptr;
    auto& last = Lines.back();
    return last.Following.empty() ? &last : &last.Following.back();
}

bool TPrivateProfile::Write(const std::string& section, const std::string& key,
                            const std::string& value) {
    // Refuses names that would read back differently: a ']' would close the header early, and an
    // '=', a leading '[' or a leading ';' would make the key line parse as something else.
    if (!IsStorableName(section) || section.find(']') != npos) return false;
    if (!IsStorableName(key) || key.find('=') != npos || key.starts_with('[') ||
        key.starts_with(';')) {
        return false;
    }
    // Line breaks and NULs become spaces so the entry stays on one line; e.g. "a\nb" is stored as
    // "a b".
    std::string flat = value;
    for (char& c : flat) {
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    }
    TLine line = MakeLine(key + "=" + flat);

    size_t header = FindSection(section);
    if (header == npos) {
        // The last line of the file may have no line end yet.
        if (TLine* last = LastLine(); last != nullptr && last->End.empty()) last->End = NewLine;
        // The new header takes the next index at the end of Lines and is registered, so the
        // FindKey below and later Write calls find the section.
        header = Lines.size();
        Lines.push_back(MakeLine("[" + section + "]"));
        Sections.emplace(Lower(section), header);
    }
    if (TLine* existing = FindKey(header, key)) {
        // The replacement keeps the old line end and the lines attached after it, so nothing in
        // the file changes but this one line.
        line.End = existing->End;
        line.Following = std::move(existing->Following);
        *existing = std::move(line);
        return true;
    }
    // After the last key of the section, so blank lines and comments that
    // lead into the next section stay with it.
    size_t anchor = header;
    for (size_t i = header + 1; i < Lines.size() && Lines[i].Kind != TLineKind::Section; ++i) {
        if (Lines[i].Kind == TLineKind::Key) anchor = i;
    }
    // New lines are attached after the anchor instead of being inserted into Lines, which keeps
    // the indices in Sections valid. When the section has no key yet, the anchor is the header.
    auto& following = Lines[anchor].Following;
    // The new line follows the last line already attached, which may be the one without a line
    // end.
    TLine& before = following.empty() ? Lines[anchor] : following.back();
    if (before.End.empty()) {
        // Only the last line of the file has no line end: keep the file's
        // habit of ending without one.
        before.End = NewLine;
        line.End.clear();
    }
    following.push_back(std::move(line));
    return true;
}

// Rebuilds the text from each line's raw bytes and line end, followed by its attached lines, in
// order.
std::string TPrivateProfile::Contents() const {
    std::string text;
    auto append = [&](const TLine& line) {
        text += line.Raw;
        text += line.End;
    };
    for (const auto& line : Lines) {
        append(line);
        for (const auto& added : line.Following) append(added);
    }
    if (FileEncoding == TTextEncoding::Utf8 && !std::string_view(text).starts_with(ByteOrderMark) &&
        DetectTextEncoding(text) != TTextEncoding::Utf8) {
        // Without the mark the next Load would take this text for GB18030.
        text.insert(0, ByteOrderMark);
    }
    return text;
}

// Writes Contents to a hidden temporary file beside the target, sets its owner and mode, syncs it,
// and then renames it over the target, so a reader sees either the whole old file or the whole new
// one. Any failure before the rename removes the temporary file and leaves the target untouched.
// LastFailure and *error receive the reason.
bool TPrivateProfile::Commit(std::string* error) {
    LastFailure.clear();
    auto fail = [&](const std::string& reason) {
        LastFailure = reason;
        if (error) *error = Failure(FilePath, reason);
        return false;
    };
    if (FilePath.empty()) return fail("没有文件名");
    if (!Readable) return fail(LoadProblem);

    std::string target = FilePath;
    struct stat info {};
    // A link is resolved so the rename replaces the file it points to, not the link itself.
    if (::lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(target.c_str(), resolved) == nullptr) return fail(Reason(errno));
        target = resolved;
    }
    bool exists = false;
    if (::stat(target.c_str(), &info) == 0) {
        exists = true;
        if (!S_ISREG(info.st_mode)) return fail("不是普通文件");
        // Read-only by its permission bits, whoever we run as.
        if ((info.st_mode & S_IWUSR) == 0) return fail("文件为只读");
    } else if (errno != ENOENT) {
        return fail(Reason(errno));
    }

    const std::string folder = FolderOf(target);
    // mkstemp replaces the six X's; e.g. "dir/Config.ini" gives "dir/.Config.ini.XXXXXX". The file
    // is made in the same folder, so the rename never crosses file systems.
    std::string pattern = folder + "/." + NameOf(target) + ".XXXXXX";
    TFileDescriptor fd(::mkstemp(pattern.data()));
    if (!fd.Valid()) return fail(Reason(errno));
    // Made only after mkstemp succeeded; from here on every early return unlinks the temporary
    // file.
    TTemporaryFile temporary(pattern);

    const std::string text = Contents();
    if (!WriteAll(fd.Get(), text)) return fail(Reason(errno));
    if (exists) {
        // Root may own someone else's file; keep its owner and mode. A
        // failure leaves our own owner, which still works for us.
        (void)::fchown(fd.Get(), info.st_uid, info.st_gid);
        if (::fchmod(fd.Get(), info.st_mode & 07777) != 0) return fail(Reason(errno));
    } else if (::fchmod(fd.Get(), PlainFileMode()) != 0) {  // mkstemp's 0600 is no plain file's mode
        return fail(Reason(errno));
    }
    // Synced before the rename, so the target's name never points at data that is not yet on the
    // disk.
    if (::fsync(fd.Get()) != 0) return fail(Reason(errno));
    if (!fd.Close()) return fail(Reason(errno));
    if (::rename(temporary.Path().c_str(), target.c_str()) != 0) return fail(Reason(errno));
    temporary.Keep();

    // Make the rename itself durable. The new file is already in place, so a
    // failure here is not a failed write.
    TFileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.Valid()) (void)::fsync(folderFd.Get());
    return true;
}

const std::string& TPrivateProfile::Path() const {
    return FilePath;
}

}  // namespace talvane
