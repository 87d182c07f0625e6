#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace talvane {
namespace {

// A descriptor to lock: the lock file, made when missing. In a folder the
// program may not write to, an existing lock file opened for reading, or
// else the folder itself, still keeps two recorders apart.
int OpenLockTarget(const std::string& folder) {
    const std::string path = (folder.empty() || folder.back() == '/' ? folder : folder + "/") + InstanceLockFileName;
    int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file < 0 && (errno == EACCES || errno == EROFS))
        file = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0 && (errno == EACCES || errno == EROFS || errno == ENOENT))
        file = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return file;
}

}  // namespace

TInstanceLock::TInstanceLock(const std::string& folder) : LockedFolder(folder) {
    File = OpenLockTarget(folder);
    if (File < 0) {
        Errno = errno;
        return;
    }
    int result;
    do {
        result = ::flock(File, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        Current = TState::Held;
        return;
    }
    Current = errno == EWOULDBLOCK ? TState::Taken : TState::Unavailable;
    Errno = Current == TState::Taken ? 0 : errno;
    ::close(File);
    File = -1;
}

TInstanceLock::~TInstanceLock() {
    // Closing drops the lock; the file stays for the next start.
    if (File >= 0) ::close(File);
}

std::string AlreadyRunningText(const std::string& folder) {
    std::string shown = folder;
    while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    return "Talvane 已在运行（" + shown + "）：同一程序文件夹只能运行一个录像程序，本次启动未做任何事。";
}

bool ReportInstanceLock(const TInstanceLock& lock) {
    switch (lock.State()) {
        case TInstanceLock::TState::Held: return true;
        case TInstanceLock::TState::Taken:
            std::fprintf(stderr, "talvane: %s\n", AlreadyRunningText(lock.Folder()).c_str());
            return false;
        case TInstanceLock::TState::Unavailable: break;
    }
    std::fprintf(stderr, "talvane: 无法锁定程序文件夹 %s（%s），不能确认只有一个录像程序在运行\n",
                 lock.Folder().c_str(), std::strerror(lock.Error()));
    return true;
}

}  // namespace talvane
