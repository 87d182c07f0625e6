#include "platform/NativeFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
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

// Removes the name `hostPath` when it still names the open file `handle`.
void RemoveIfSameFile(int handle, const std::string& hostPath) {
    struct stat opened {};
    struct stat named {};
    if (fstat(handle, &opened) != 0 || lstat(hostPath.c_str(), &named) != 0) return;
    if (opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) (void)unlink(hostPath.c_str());
}

// Writes the spans in order as one stream, with as few write calls as the
// kernel allows (writev; partial writes and EINTR continue where they
// stopped). `written` receives the bytes that reached the file, also on
// failure. Handle -1 writes nothing and fails.
bool WriteSpans(int handle, const TByteSpan* spans, size_t count, size_t& written) {
    written = 0;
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
        const ssize_t n = used == 1 ? write(handle, parts[0].iov_base, parts[0].iov_len)
                                    : writev(handle, parts, used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {  // no progress: give up rather than spin
            errno = ENOSPC;
            return false;
        }
        written += static_cast<size_t>(n);
        for (size_t left = static_cast<size_t>(n); left > 0 && span < count;) {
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

// Takes the last `bytes` bytes written off the end of the file again.
void CutBack(int handle, size_t bytes) {
    if (bytes == 0) return;
    const off_t end = lseek(handle, 0, SEEK_CUR);
    if (end < 0 || static_cast<uint64_t>(end) < bytes) return;
    const off_t keep = end - static_cast<off_t>(bytes);
    while (ftruncate(handle, keep) != 0 && errno == EINTR) {
    }
    (void)lseek(handle, keep, SEEK_SET);
}

std::atomic<TFileLockFunction> LockFunction{&flock};

}  // namespace

void SetFileLockFunction(TFileLockFunction lock) { LockFunction.store(lock ? lock : &flock); }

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
        if (!host) {
            errno = ENOENT;  // as a missing drive would answer
            return -1;
        }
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
        if (LockFunction.load()(handle, LOCK_EX | LOCK_NB) != 0) {
            const int reason = errno;
            // The name is ours (O_EXCL) and still empty: remove it unless it
            // was already deleted or replaced in between, so a refused lock
            // leaves nothing behind.
            RemoveIfSameFile(handle, *host);
            close(handle);
            // Locked by someone else in between (a cleanup pass about to
            // delete it): take the next name. Any other reason (a file system
            // without locks) would fail again for every name.
            if (reason == EWOULDBLOCK) continue;
            errno = reason;
            return -1;
        }
        if (createdPath) *createdPath = candidate;
        return handle;
    }
    errno = EEXIST;
    return -1;
}

bool WriteNativeFile(int handle, const void* data, size_t length) {
    const TByteSpan span{data, length};
    size_t written = 0;
    return WriteSpans(handle, &span, 1, written);
}

bool WriteNativeFileGather(int handle, const TByteSpan* spans, size_t count) {
    size_t written = 0;
    return WriteSpans(handle, spans, count, written);
}

bool SyncNativeFile(int handle) {
    if (handle == -1) return false;
    int result;
    do result = ::fdatasync(handle);
    while (result == -1 && errno == EINTR);
    return result == 0;
}

bool StartNativeFileWriteback(int handle) {
    if (handle == -1) return false;
    return ::sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE) == 0;
}

bool AppendNativeFileWhole(int handle, const void* data, size_t length) {
    const TByteSpan span{data, length};
    const size_t end = length;
    return AppendNativeFileRecords(handle, &span, 1, &end, 1) == 1;
}

size_t AppendNativeFileRecords(int handle, const TByteSpan* spans, size_t count,
                               const size_t* recordEnds, size_t recordCount) {
    if (handle < 0) return 0;
    size_t written = 0;
    if (WriteSpans(handle, spans, count, written)) return recordCount;
    const int reason = errno;
    size_t whole = 0;
    while (whole < recordCount && recordEnds[whole] <= written) ++whole;
    const size_t keep = whole == 0 ? 0 : recordEnds[whole - 1];
    CutBack(handle, written - keep);
    errno = reason;
    return whole;
}

void CloseNativeFile(int handle) {
    // Linux releases the descriptor even when close reports EINTR; retrying
    // could close a descriptor another thread has just been given.
    if (handle >= 0) (void)close(handle);
}

bool NativeFileDeleted(int handle) {
    struct stat info {};
    return handle >= 0 && fstat(handle, &info) == 0 && info.st_nlink == 0;
}

bool DeleteNativeFile(const std::string& path) {
    const auto host = HostPath(path);
    return host && unlink(host->c_str()) == 0;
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
