// The disk cleanup worker: deletes the oldest recording day when the
// recording disks run low.
//
// Recordings live in day folders "yyyymmdd" directly under each recording
// root ("E:\DVRDAT\"). One pass: unless some root's drive has more than
// 1400 MB free, the oldest valid day before today is deleted on every root
// at once (with any collected folder whose path holds that day's text).
// A pass deletes at most one day; later passes take the next ones. A day
// that cannot be removed whole (a folder of another user, a file held open)
// does not block the cleanup: the same pass goes on to the next oldest day,
// until one day is removed or a drive has more than 1400 MB free again.
// Deleting makes every folder it empties writable for its owner first.
//
// Starting: the recorder calls Start(roots) each time it finds a disk low.
// At most one pass runs at a time over the same list of roots: a Start
// while such a pass is still running starts nothing and returns false. Two
// passes over the same drives would only race to delete the same day, and
// the recorder asks again at its next path build, so nothing is lost by
// skipping. Channels with other drive ranges get passes of their own, so a
// busy range never starves another; running passes stay bounded by the
// number of distinct ranges (at most one per channel).
//
// Lifetime: each pass runs on a detached thread of its own, owns its copy
// of the roots and deletes its worker object when done; nobody joins it.
// Everything a pass touches outside its object (the drive map, the
// free-space overrides, the running count) lives until the process ends,
// also past the end of main, so exiting during a pass cannot crash: the
// pass is simply cut short by the process ending. Shutdown may call
// WaitForIdle with a short timeout to let a pass finish a folder.
//
// Threads: Start, WaitForIdle and RunningPasses may be called from any
// thread. A pass shares no memory with the recorder.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace talvane {

class TFileManagerThread {
public:
    // Free megabytes a drive must exceed for a pass to delete nothing.
    static constexpr int32_t StopFreeMB = 1400;

    // Starts one pass over a copy of `roots` ("X:\DVRDAT\" texts) on its own
    // thread, unless a pass over the same roots is running. True when a
    // worker was started.
    static bool Start(const std::vector<std::string>& roots);

    // Waits until no pass runs or the timeout passes; true when idle.
    static bool WaitForIdle(std::chrono::milliseconds timeout);
    // Passes running now.
    static int RunningPasses();

    // Appends root + name (no final backslash) of every sub-folder of the
    // root, in listing order. Hidden entries (names starting with '.'),
    // files and symbolic links are left out. A missing root adds nothing.
    static void CollectDayFolders(const std::string& root, std::vector<std::string>& list);

    // Test seam: the date a pass takes as today (default: the local date
    // when the pass begins). An empty function restores the default.
    using TTodayFunction = std::function<std::chrono::year_month_day()>;
    static void SetTodayFunction(TTodayFunction today);

    // The pass itself, run on the calling thread (the worker's body; tests
    // call it directly).
    static void CleanupPass(const std::vector<std::string>& roots);

private:
    // Created by Start only; the object deletes itself at the end of Run.
    explicit TFileManagerThread(std::vector<std::string> roots);
    ~TFileManagerThread() = default;
    void Run();
    // Deletes every candidate folder of `day`; true when none is left.
    static bool DeleteDay(const std::chrono::year_month_day& day,
                          const std::vector<std::string>& candidates);

    std::vector<std::string> Roots;
};

}  // namespace talvane
