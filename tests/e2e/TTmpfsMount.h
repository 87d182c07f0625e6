// A small real file system for a drive letter: a tmpfs of a given size
// mounted on a folder for the life of the object (needs root). When the
// mount is refused, Mounted() is false and Problem() says why, so the test
// can skip. The destructor unmounts, lazily when something still holds the
// file system open.
#pragma once

#include <cstdint>
#include <string>

namespace talvane::e2e {

class TTmpfsMount {
public:
    TTmpfsMount(const std::string& folder, uint64_t sizeMB);
    ~TTmpfsMount();
    TTmpfsMount(const TTmpfsMount&) = delete;
    TTmpfsMount& operator=(const TTmpfsMount&) = delete;

    bool Mounted() const { return IsMounted; }
    const std::string& Problem() const { return Error; }
    const std::string& Folder() const { return MountPoint; }

private:
    std::string MountPoint;
    std::string Error;
    bool IsMounted = false;
};

// Free megabytes of a folder's file system as the recorder counts them
// (statvfs f_bavail * f_frsize / 1,048,576); -1 when it cannot be read.
int64_t FreeMB(const std::string& folder);

// Makes `path` a file of `bytes` bytes whose blocks are really taken
// (fallocate), so the file system's free space drops at once.
bool TakeSpace(const std::string& path, uint64_t bytes);

}  // namespace talvane::e2e
