// One run of the real program as a separate process.
//
// Started with fork/exec from the installed copy, in the folder's cwd/, with
// standard output and error going to files in the folder. The child is tied
// to the test: it gets SIGKILL when the test process dies, and the
// destructor kills and reaps it if it is still running, so no test leaves a
// recorder behind on any way out.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/TProgramFolder.h"

namespace talvane::e2e {

// How the program is started, beyond its arguments.
struct TRunOptions {
    // Set to "ignore" before exec, as nohup or a shell's background job do.
    std::vector<int> IgnoredSignals;
    // Standard output is a pipe whose reading end is already closed, as
    // with `talvane | head -2` after head has finished.
    bool OutputToClosedPipe = false;
    // Environment variables removed ("DISPLAY") or set ("NAME=value").
    std::vector<std::string> Unset;
    std::vector<std::string> Set;
    // Output goes to <root>/<prefix>stdout.txt and <prefix>stderr.txt, so
    // runs side by side in one folder keep theirs apart.
    std::string OutputPrefix;
};

class TProgramRun {
public:
    // Starts `<folder>/prog/talvane <arguments>`; Started() tells whether
    // the process exists.
    TProgramRun(const TProgramFolder& folder, const std::vector<std::string>& arguments,
                const TRunOptions& options = {});
    ~TProgramRun();
    TProgramRun(const TProgramRun&) = delete;
    TProgramRun& operator=(const TProgramRun&) = delete;

    bool Started() const { return Pid > 0; }
    pid_t ProcessId() const { return Pid; }
    bool Running();
    void Signal(int signal);

    // Waits for the exit until `timeout`; the raw wait status, or nothing
    // when it is still running.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout);
    // SIGKILL and reap (nothing when it has already ended).
    void Kill();
    // Killed with no chance to clean up, but never in the middle of a
    // system call: SIGSTOP first (a write in progress completes, as only a
    // fatal signal cuts a write to a regular file short), then SIGKILL. So
    // the files show what the program had handed to the kernel, and no tear
    // of the kernel's own making. The raw wait status.
    std::optional<int> KillBetweenCalls(std::chrono::milliseconds timeout);

    std::string Output() const;
    std::string Errors() const;

private:
    std::string OutputPath;
    std::string ErrorPath;
    pid_t Pid = -1;
    std::optional<int> Status;
};

// A POSIX TZ value (for TRunOptions::Set, "TZ=...") under which the
// program's local time shows `secondOfDay` now: a test's way to put a
// schedule's border a few seconds after the launch.
std::string ZoneShowing(int secondOfDay);

// A clean end: exit status 0.
bool ExitedWithZero(const std::optional<int>& status);
std::string DescribeStatus(const std::optional<int>& status);

// Polls `condition` every 50 ms until it holds or `timeout` passes.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace talvane::e2e
