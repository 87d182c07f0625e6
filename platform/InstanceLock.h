// One recorder per program folder.
//
// A recorder (the window or --headless) holds an advisory lock (flock) on
// the file "Talvane.lock" in the folder its Config.ini lives in, for as long
// as it runs. A second recorder started on the same folder finds the lock
// held and ends before it touches anything: no board opened, no file made.
// Recorders of different folders never meet; the lock is per folder, never
// one for the whole machine.
//
// The kernel drops the lock when the process ends, however it ends (a crash,
// SIGKILL), so a lock file left behind never blocks a later start; what the
// file holds means nothing and it is never removed (removing it would let a
// recorder starting at that moment lock a file nobody else sees). The
// descriptor is closed on exec, so a program the recorder starts (the
// player) never keeps the lock alive after it.
//
// Commands that only read or write the users file (--user) take no lock.
#pragma once

#include <string>

namespace talvane {

class TInstanceLock {
public:
    enum class TState {
        Held,         // this process holds the folder's lock
        Taken,        // another process holds it: a recorder runs on the folder
        Unavailable,  // the lock could not be asked for (Error says why)
    };

    // Asks once for the lock of `folder` (a host folder, with or without a
    // trailing '/'); never waits. Main thread, before any other thread runs.
    explicit TInstanceLock(const std::string& folder);
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    TState State() const { return Current; }
    // errno of the failure when Unavailable, else 0.
    int Error() const { return Errno; }
    // The folder as given.
    const std::string& Folder() const { return LockedFolder; }

private:
    std::string LockedFolder;
    int File = -1;
    TState Current = TState::Unavailable;
    int Errno = 0;
};

// The lock file's name in the folder.
inline constexpr const char* InstanceLockFileName = "Talvane.lock";

// "Talvane 已在运行（<folder>）..." for a Taken lock, said on standard error
// and, in the window, in a message box.
std::string AlreadyRunningText(const std::string& folder);

// Says on standard error what stops or weakens this start: a recorder
// already running on the folder (false: end now, touching nothing), or a
// lock that could not be asked for (true: the start goes on without the
// guard, as it is no reason to leave the cameras unrecorded). True and
// silent when the lock is held.
bool ReportInstanceLock(const TInstanceLock& lock);

}  // namespace talvane
