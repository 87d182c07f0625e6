/*
 * Keeps the user list of the network services and moves it to and from an INI file. Load reads
 * keys through TPrivateProfile but finds section names by scanning the file's lines itself, then
 * keeps each well-formed user section and records a message for every other one. The mutators keep
 * names unique under a case-insensitive comparison and make both hashes from a password. Save
 * rebuilds the whole text from List and puts it in place of the file through a temporary file.
 */
#include "net/TUserStore.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "net/PasswordHash.h"
#include "platform/PrivateProfile.h"
#include "platform/ProgramFolder.h"

namespace talvane::net {
namespace {

// Load matches this prefix case-insensitively, so "[user bob]" is read as the user "bob".
constexpr const char* SectionPrefix = "User ";
constexpr size_t MaxNameLength = 32;
constexpr int32_t ChannelCount = 16;

// The size check comes first, so names of different lengths never reach strcasecmp.
bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The length must match exactly: Load asks for 32 digits, so an empty or shorter Ha1 fails.
bool IsHex(const std::string& text, size_t length) {
    return text.size() == length &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Section names of the file in order: the profile lists keys, not sections,
// so the file's lines are scanned for headers.
std::vector<std::string> SectionNames(const std::string& path) {
    // A file that cannot be opened gives no names, so Load then has no users.
    std::vector<std::string> names;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return names;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // Stops at end of file or on a read error, and once the text has passed MaxFileBytes, so
        // at most one more 4096-byte chunk is kept.
        if (got <= 0 || text.size() > TPrivateProfile::MaxFileBytes) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    size_t start = 0;
    while (start < text.size()) {
        // A last line without a newline is still read.
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t first = line.find_first_not_of(" \t");
        // Leading blanks are skipped; comment lines and key lines are ignored because they do not
        // start with '['.
        if (first == std::string::npos || line[first] != '[') continue;
        const size_t close = line.find(']', first);
        // The name is everything between '[' and the first ']', inner blanks included; a line with
        // no ']' is ignored.
        if (close != std::string::npos) names.push_back(line.substr(first + 1, close - first - 1));
    }
    return names;
}

// Loops over partial writes and retries on EINTR; a write of zero bytes counts as a failure.
bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// The file whole or not at all, readable by its owner alone.
bool ReplaceFile(const std::string& path, const std::string& text, std::string* error) {
    // The temporary file lives in the same folder, so rename puts it in place of the old file in
    // one step.
    const std::string temporary = path + ".new";
    (void)::unlink(temporary.c_str());  // a leftover of a run that died mid-save
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
    // Saved before close, which can overwrite errno; the message comes from the write or fsync
    // when those failed, otherwise from close or rename.
    const int savedErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        if (error) *error = std::strerror(written ? errno : savedErrno);
        (void)::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool TNetUser::MayWatch(int32_t channel) const {
    // binary_search needs Channels in ascending order, as ParseChannelList returns them; a
    // disabled user may watch no channel.
    return Enabled && std::binary_search(Channels.begin(), Channels.end(), channel);
}

std::string UsersPath() {
    return ProgramFolder() + "Users.ini";
}

// "cam.01" passes, while "a b" and any name of 33 characters fail.
bool IsValidUserName(const std::string& name) {
    if (name.empty() || name.size() > MaxNameLength) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    });
}

std::optional<std::vector<int32_t>> ParseChannelList(const std::string& text) {
    std::vector<int32_t> channels;
    std::string trimmed = text;
    // Blanks are removed everywhere, so "1, 5" reads as "1,5".
    trimmed.erase(std::remove_if(trimmed.begin(), trimmed.end(), [](char c) { return c == ' ' || c == '\t'; }),
                  trimmed.end());
    if (trimmed.empty()) return channels;
    if (strcasecmp(trimmed.c_str(), "all") == 0) {
        for (int32_t channel = 1; channel <= ChannelCount; ++channel) channels.push_back(channel);
        return channels;
    }
    size_t start = 0;
    for (;;) {
        const size_t end = trimmed.find(',', start);
        const std::string item = trimmed.substr(start, end - start);
        // An empty item fails, as in "1,,2" or "1,"; three or more digits fail, so stoi never
        // meets a long number.
        if (item.empty() || item.size() > 2 ||
            !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        const int32_t channel = std::stoi(item);
        // 0 and 17 are refused here.
        if (channel < 1 || channel > ChannelCount) return std::nullopt;
        channels.push_back(channel);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // "5,1,5" ends as {1,5}.
    std::sort(channels.begin(), channels.end());
    channels.erase(std::unique(channels.begin(), channels.end()), channels.end());
    return channels;
}

// Gives "1,5" for {1,5} and "" for an empty list, which ParseChannelList reads back as no
// channels.
std::string FormatChannelList(const std::vector<int32_t>& channels) {
    std::string text;
    for (const int32_t channel : channels) {
        if (!text.empty()) text += ',';
        text += std::to_string(channel);
    }
    return text;
}

TUserStore TUserStore::Load(const std::string& path) {
    TUserStore store;
    const auto profile = TPrivateProfile::Load(path);
    const std::string prefix = SectionPrefix;
    for (const std::string& section : SectionNames(path)) {
        // A section such as "[General]", or one that is just the prefix, is reported and skipped.
        if (section.size() <= prefix.size() || strncasecmp(section.c_str(), prefix.c_str(), prefix.size()) != 0) {
            store.Skipped.push_back("[" + section + "] is not a user section");
            continue;
        }
        TNetUser user;
        user.Name = section.substr(prefix.size());
        // A missing Enabled key means enabled; any value other than "0" enables the user too.
        user.Enabled = profile.Read(section, "Enabled").value_or("1") != "0";
        const auto channels = ParseChannelList(profile.Read(section, "Channels").value_or(""));
        user.PasswordHash = profile.Read(section, "Hash").value_or("");
        user.Ha1 = profile.Read(section, "Ha1").value_or("");
        // Find sees only users kept so far, so of two sections whose names differ only in case the
        // first is kept. Hash is taken without any check.
        if (!IsValidUserName(user.Name) || !channels || !IsHex(user.Ha1, 32) || store.Find(user.Name)) {
            store.Skipped.push_back("[" + section + "] is not a well-formed user; skipped");
            continue;
        }
        user.Channels = *channels;
        store.List.push_back(std::move(user));
    }
    return store;
}

bool TUserStore::Save(const std::string& path, std::string* error) const {
    // Every user gets all four keys, so Load reads back what is written here; names keep their
    // case.
    std::string text = "; Users of the network services. Written by talvane; holds no password.\n";
    for (const TNetUser& user : List) {
        text += "\n[" + std::string(SectionPrefix) + user.Name + "]\n";
        text += "Enabled=" + std::string(user.Enabled ? "1" : "0") + "\n";
        text += "Channels=" + FormatChannelList(user.Channels) + "\n";
        text += "Hash=" + user.PasswordHash + "\n";
        text += "Ha1=" + user.Ha1 + "\n";
    }
    return ReplaceFile(path, text, error);
}

const TNetUser* TUserStore::Find(const std::string& name) const {
    for (const TNetUser& user : List)
        if (SameName(user.Name, name)) return &user;
    return nullptr;
}

TNetUser* TUserStore::FindMutable(const std::string& name) {
    // The pointer points into List and is invalidated when Add, Put or Remove changes the vector.
    return const_cast<TNetUser*>(Find(name));
}

bool TUserStore::Add(const std::string& name, const std::string& password, const std::vector<int32_t>& channels,
                     bool enabled) {
    if (!IsValidUserName(name) || Find(name)) return false;
    TNetUser user;
    user.Name = name;
    user.Enabled = enabled;
    user.Channels = channels;
    // The user goes into List before SetPassword runs, because SetPassword looks it up by name.
    List.push_back(std::move(user));
    if (SetPassword(name, password)) return true;
    // When no hash could be made, this takes the new user out again, so nothing is changed.
    List.pop_back();
    return false;
}

bool TUserStore::SetPassword(const std::string& name, const std::string& password) {
    TNetUser* user = FindMutable(name);
    if (!user) return false;
    std::string hash = HashPassword(password);
    if (hash.empty()) return false;
    user->PasswordHash = std::move(hash);
    // Ha1 is built from the stored name, so SetPassword("ALICE") on the user "alice" uses "alice".
    user->Ha1 = DigestHa1(user->Name, AuthRealm, password);
    return true;
}

bool TUserStore::SetRights(const std::string& name, const std::vector<int32_t>& channels, bool enabled) {
    TNetUser* user = FindMutable(name);
    if (!user) return false;
    user->Channels = channels;
    user->Enabled = enabled;
    return true;
}

bool TUserStore::Remove(const std::string& name) {
    // Names are unique case-insensitively, so at most one user matches.
    const auto found = std::find_if(List.begin(), List.end(), [&](const TNetUser& u) { return SameName(u.Name, name); });
    if (found == List.end()) return false;
    List.erase(found);
    return true;
}

bool TUserStore::Put(const TNetUser& user) {
    if (!IsValidUserName(user.Name)) return false;
    // The whole record is replaced, including the case of the name and both hashes.
    if (TNetUser* existing = FindMutable(user.Name)) *existing = user;
    else List.push_back(user);
    return true;
}

}  // namespace talvane::net
