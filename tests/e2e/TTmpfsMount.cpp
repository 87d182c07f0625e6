/*
 * Mounts a tmpfs of a given size on a folder for the object's lifetime and unmounts it in the
 * destructor. A refused mount leaves the error text in Error. FreeMB and TakeSpace read and fill a
 * file system's free space.
 */
#include "tests/e2e/TTmpfsMount.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace talvane::e2e {

TTmpfsMount::TTmpfsMount(const std::string& folder, uint64_t sizeMB) : MountPoint(folder) {
    const std::string options = "size=" + std::to_string(sizeMB) + "m,mode=0755";
    // "talvane-e2e" is only the source name shown in the mount table.
    if (::mount("talvane-e2e", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
        IsMounted = true;
    } else {
        Error = "mount -t tmpfs on " + folder + ": " + std::strerror(errno);
    }
}

TTmpfsMount::~TTmpfsMount() {
    if (!IsMounted) return;
    // A busy file system refuses a plain unmount; MNT_DETACH removes it from the tree now and
    // frees it when the last user lets go.
    if (::umount2(MountPoint.c_str(), 0) != 0) (void)::umount2(MountPoint.c_str(), MNT_DETACH);
}

int64_t FreeMB(const std::string& folder) {
    struct statvfs info{};
    if (::statvfs(folder.c_str(), &info) != 0) return -1;
    // Widened before multiplying so that block count times block size cannot overflow.
    return static_cast<int64_t>(static_cast<uint64_t>(info.f_bavail) * info.f_frsize / 1048576u);
}

bool TakeSpace(const std::string& path, uint64_t bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // posix_fallocate returns an error number instead of setting errno; without O_TRUNC an
    // existing larger file is not shrunk.
    const bool taken = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes)) == 0;
    ::close(fd);
    return taken;
}

}  // namespace talvane::e2e
