#include "platform/NativeFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/DriveMap.h"

namespace talvane {
namespace {

bool IsDrivePath(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' && DriveLetter(path[0]) != 0;
}

bool StatPath(const std::string& path, struct stat& info) {
    const auto host = HostPath(path);
    return host && stat(host->c_str(), &info) == 0;
}

}  // namespace

std::string NameWithClashSuffix(const std::string& path, int attempt) {
    if (attempt <= 1) return path;
    const auto separator = path.find_last_of("\\/");
    const size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
    auto dot = path.rfind('.');
    // A leading dot names a hidden file; it is no extension.
    if (dot == std::string::npos || dot <= nameStart) dot = path.size();
    return path.substr(0, dot) + "_" + std::to_string(attempt) + path.substr(dot);
}

int CreateNativeFile(const std::string& path, std::string* createdPath) {
    for (int attempt = 1; attempt <= MaxClashAttempts; ++attempt) {
        const std::string candidate = NameWithClashSuffix(path, attempt);
        const auto host = HostPath(candidate);
        if (!host) return -1;
        int handle;
        do {
            // O_EXCL: an existing file (or a link) is never opened, so never
            // truncated or overwritten.
            handle = open(host->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        } while (handle < 0 && errno == EINTR);
        if (handle < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        if (flock(handle, LOCK_EX | LOCK_NB) != 0) {
            // Someone opened and locked our new file in between; it is
            // theirs now, take the next name.
            close(handle);
            continue;
        }
        if (createdPath) *createdPath = candidate;
        return handle;
    }
    return -1;
}

bool WriteNativeFile(int handle, const void* data, size_t length) {
    if (handle < 0) return false;
    const auto* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t written = write(handle, bytes, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) return false;  // no progress: give up rather than spin
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

bool WriteNativeFileGather(int handle, const TByteSpan* spans, size_t count) {
    if (handle < 0) return false;
    constexpr int MaxParts = 256;  // per call (IOV_MAX is 1024); kept on the stack
    size_t span = 0;              // first span not yet fully written
    size_t offset = 0;            // bytes of it already written
    for (;;) {
        iovec parts[MaxParts];
        int used = 0;
        for (size_t i = span, skip = offset; i < count && used < MaxParts; ++i, skip = 0) {
            if (spans[i].Length > skip)
                parts[used++] = {const_cast<char*>(static_cast<const char*>(spans[i].Data)) + skip,
                                 spans[i].Length - skip};
        }
        if (used == 0) return true;
        const ssize_t written = writev(handle, parts, used);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) return false;  // no progress: give up rather than spin
        for (size_t left = static_cast<size_t>(written); left > 0 && span < count;) {
            const size_t remaining = spans[span].Length - offset;
            if (left >= remaining) {
                left -= remaining;
                ++span;
                offset = 0;
            } else {
                offset += left;
                left = 0;
            }
        }
    }
}

void CloseNativeFile(int handle) {
    // Linux releases the descriptor even when close reports EINTR; retrying
    // could close a descriptor another thread has just been given.
    if (handle >= 0) (void)close(handle);
}

bool CreateFolderWithParents(const std::string& path) {
    if (IsDrivePath(path) && !IsFixedDrive(path[0])) return false;
    const auto host = HostPath(path);
    if (!host) return false;
    std::error_code error;
    std::filesystem::create_directories(*host, error);
    return std::filesystem::is_directory(*host, error);
}

bool FolderExists(const std::string& path) {
    struct stat info {};
    return StatPath(path, info) && S_ISDIR(info.st_mode);
}

bool FileExists(const std::string& path) {
    struct stat info {};
    return StatPath(path, info) && !S_ISDIR(info.st_mode);
}

TNativeFile& TNativeFile::operator=(TNativeFile&& other) noexcept {
    if (this != &other) {
        Close();
        Handle = other.Release();
    }
    return *this;
}

TNativeFile TNativeFile::Create(const std::string& path, std::string* createdPath) {
    return TNativeFile(CreateNativeFile(path, createdPath));
}

void TNativeFile::Close() {
    CloseNativeFile(Handle);
    Handle = -1;
}

int TNativeFile::Release() {
    const int handle = Handle;
    Handle = -1;
    return handle;
}

}  // namespace talvane
