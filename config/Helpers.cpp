#include "config/Helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <vector>

#include "platform/DriveMap.h"

namespace talvane {
namespace {

// Every entry name of an open folder except "." and "..", in listing order.
// Names are read before anything is deleted, so deleting cannot disturb the
// listing.
std::vector<std::string> ListNames(int folder) {
    std::vector<std::string> names;
    const int listing = dup(folder);
    if (listing < 0) return names;
    DIR* dir = fdopendir(listing);
    if (!dir) {
        close(listing);
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

// "Attributes to normal": the owner may write. Links have no mode of their own.
void SetNormal(int folder, const std::string& name, const struct stat& info) {
    if (S_ISLNK(info.st_mode)) return;
    (void)fchmodat(folder, name.c_str(), (info.st_mode & 07777) | S_IWUSR, 0);
}

// Deletes one non-folder entry. A regular file that another handle holds
// locked is an open recording: removing its name would let the recorder go
// on writing into a file nobody can reach, so it stays.
bool DeleteFileEntry(int folder, const std::string& name, bool regular) {
    if (regular) {
        const int file = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (file >= 0) {
            if (flock(file, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
                close(file);
                return false;
            }
            const bool deleted = unlinkat(folder, name.c_str(), 0) == 0;
            close(file);  // releases our lock after the name is gone
            return deleted;
        }
    }
    return unlinkat(folder, name.c_str(), 0) == 0;
}

void DeleteContents(int folder, bool keepFiles, bool& result);

// A sub-folder: its contents, then the folder itself (always removed).
bool DeleteSubFolder(int parent, const std::string& name, bool keepFiles) {
    bool result = true;
    const int folder =
        openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0) {
        DeleteContents(folder, keepFiles, result);
        close(folder);
    }
    return unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

void DeleteContents(int folder, bool keepFiles, bool& result) {
    for (const auto& name : ListNames(folder)) {
        struct stat info {};
        if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone already (another worker was quicker): a failed deletion.
            if (!keepFiles) result = false;
            continue;
        }
        SetNormal(folder, name, info);
        if (S_ISDIR(info.st_mode)) {
            result = DeleteSubFolder(folder, name, keepFiles);
        } else if (!keepFiles) {
            result = DeleteFileEntry(folder, name, S_ISREG(info.st_mode));
        }
    }
}

}  // namespace

std::string DateTextAt(int32_t code, const std::tm& when) {
    const int year = when.tm_year + 1900;
    const int month = when.tm_mon + 1;
    char text[64];
    switch (code) {
        case 0:
            std::snprintf(text, sizeof(text), "%04d%02d%02d", year, month, when.tm_mday);
            break;
        case 1:
            std::snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d", year, month,
                          when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
            break;
        case 2:
            std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", year, month,
                          when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
            break;
        case 3:
            std::snprintf(text, sizeof(text), "%04d-%02d-%02d", year, month, when.tm_mday);
            break;
        default:
            return {};
    }
    return text;
}

std::string DateText(int32_t code) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return DateTextAt(code, local);
}

std::string PathWithSlash(const std::string& text) {
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    std::string result = text.substr(begin, end - begin);
    if (!result.empty() && result.back() != '\\') result += '\\';
    return result;
}

bool GetDriveSpace(char letter, uint64_t& totalBytes, uint64_t& freeBytes) {
    const auto space = QueryDriveSpace(letter);
    if (!space) return false;
    totalBytes = space->TotalBytes;
    freeBytes = space->FreeBytes;
    return true;
}

int32_t DriveFreeMB(char letter) {
    uint64_t total = 0;
    uint64_t free = 0;
    if (!GetDriveSpace(letter, total, free)) return -1;
    const uint64_t megabytes = free / 1048576u;
    constexpr auto most = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    return static_cast<int32_t>(megabytes > most ? most : megabytes);
}

bool DeleteTree(const std::string& path, bool removeFolder, bool keepFiles) {
    bool result = true;
    const auto host = HostPath(path);
    struct stat info {};
    if (!host || stat(host->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return true;
    // The folder itself is emptied too: without its write bit no entry of
    // it could be removed ("attributes to normal" for the folder as well).
    if (!(info.st_mode & S_IWUSR)) (void)chmod(host->c_str(), (info.st_mode & 07777) | S_IWUSR);

    const int folder = open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        DeleteContents(folder, keepFiles, result);
        close(folder);
    }
    if (removeFolder) result = rmdir(host->c_str()) == 0;
    return result;
}

}  // namespace talvane
