/*
 * Starts the program as a child process and follows it until it is reaped. The constructor
 * prepares argv, a filtered environment and the three standard streams before fork, so the child
 * only duplicates descriptors, resets signals, changes directory and calls execve. Running,
 * WaitExit, Kill and KillBetweenCalls reap through waitpid and keep the raw status in Status. Once
 * Status is set, Running answers false without calling waitpid again. The free helpers poll a
 * condition, describe a status and build a TZ value for a chosen local time.
 */
#include "tests/e2e/TProgramRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

extern char** environ;

namespace talvane::e2e {

TProgramRun::TProgramRun(const TProgramFolder& folder, const std::vector<std::string>& arguments,
                         const TRunOptions& options)
    : OutputPath(folder.Root() + "/" + options.OutputPrefix + "stdout.txt"),
      ErrorPath(folder.Root() + "/" + options.OutputPrefix + "stderr.txt") {
    // Everything the child needs is prepared before fork: between fork and
    // exec only async-signal-safe calls are allowed in a threaded parent.
    const std::string program = folder.Program();
    const std::string currentDir = folder.CurrentDir();
    std::vector<std::string> argumentText{program};
    argumentText.insert(argumentText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers point into argumentText, so it must outlive the execve call; both stay alive in
    // this scope until after fork.
    for (std::string& text : argumentText) argv.push_back(text.data());
    argv.push_back(nullptr);

    // The boards read tmSDK.ini beside the library, as installed; an outer
    // setting must not redirect them.
    std::vector<std::string> environmentText;
    // True for an inherited entry to drop: the simulator config variable, each name in Unset, and
    // each name that Set gives a new value, so a Set value replaces the inherited one rather than
    // sitting beside it.
    auto removed = [&](const char* entry) {
        if (std::strncmp(entry, "TALVANE_SIM_CONFIG=", 19) == 0) return true;
        for (const std::string& name : options.Unset)
            if (std::strncmp(entry, (name + "=").c_str(), name.size() + 1) == 0) return true;
        for (const std::string& set : options.Set) {
            // The name keeps its '=', so "TZ=TST-00:00:05" yields "TZ=" and drops an inherited
            // "TZ=..." but not "TZX=...".
            const std::string name = set.substr(0, set.find('=') + 1);
            if (std::strncmp(entry, name.c_str(), name.size()) == 0) return true;
        }
        return false;
    };
    for (char** entry = environ; *entry; ++entry) {
        if (!removed(*entry)) environmentText.emplace_back(*entry);
    }
    environmentText.insert(environmentText.end(), options.Set.begin(), options.Set.end());
    std::vector<char*> envp;
    for (std::string& text : environmentText) envp.push_back(text.data());
    envp.push_back(nullptr);

    // The file is created and truncated even when a closed pipe replaces it below, so Output()
    // then reads an empty file.
    int out = ::open(OutputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (options.OutputToClosedPipe && out >= 0) {
        int ends[2];
        ::close(out);
        out = -1;
        // Only the write end survives; the child's writes to it meet a pipe with no reader.
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            ::close(ends[0]);
            out = ends[1];
        }
    }
    const std::vector<int> ignored = options.IgnoredSignals;
    const int err = ::open(ErrorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Taken before fork so the child can tell whether its parent already died before
    // PR_SET_PDEATHSIG took effect.
    const pid_t parent = ::getpid();
    if (out >= 0 && err >= 0 && in >= 0) {
        Pid = ::fork();
        if (Pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Without this check, a child whose parent died first would never get the SIGKILL and
            // would outlive the test.
            if (::getppid() != parent) ::_exit(127);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            // What a shell starts with: default actions, but for what the
            // test asks to be ignored.
            for (const int signal : {SIGPIPE, SIGHUP, SIGINT, SIGTERM}) ::signal(signal, SIG_DFL);
            // Applied after the defaults, so a signal named in both lists ends up ignored.
            for (const int signal : ignored) ::signal(signal, SIG_IGN);
            if (::chdir(currentDir.c_str()) != 0) ::_exit(127);
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
    }
    // The child holds its own copies on 0, 1 and 2; the O_CLOEXEC originals close in it at exec,
    // and the parent needs none of them.
    for (int fd : {out, err, in})
        if (fd >= 0) ::close(fd);
}

TProgramRun::~TProgramRun() { Kill(); }

bool TProgramRun::Running() {
    // Pid is -1 when fork was never reached or failed.
    if (Pid <= 0 || Status) return false;
    int status = 0;
    // WNOHANG returns 0 while the child lives; a reaped child cannot be waited for again, hence
    // the cached status.
    if (::waitpid(Pid, &status, WNOHANG) == Pid) {
        Status = status;
        return false;
    }
    return true;
}

void TProgramRun::Signal(int signal) {
    if (Running()) ::kill(Pid, signal);
}

std::optional<int> TProgramRun::WaitExit(std::chrono::milliseconds timeout) {
    (void)WaitUntil([this] { return !Running(); }, timeout);
    return Status;
}

void TProgramRun::Kill() {
    if (!Running()) return;
    ::kill(Pid, SIGKILL);
    int status = 0;
    // A blocking wait: after SIGKILL the exit follows promptly, and the child is reaped before the
    // destructor returns.
    if (::waitpid(Pid, &status, 0) == Pid) Status = status;
}

std::optional<int> TProgramRun::KillBetweenCalls(std::chrono::milliseconds timeout) {
    if (!Running()) return Status;
    ::kill(Pid, SIGSTOP);
    // WUNTRACED reports the stop once every thread has stopped.
    const bool stopped = WaitUntil(
        [this] {
            int status = 0;
            const pid_t got = ::waitpid(Pid, &status, WNOHANG | WUNTRACED);
            if (got != Pid) return false;
            // A report that is not a stop is the end itself, and that child is already reaped.
            if (!WIFSTOPPED(status)) Status = status;  // it ended meanwhile
            return true;
        },
        timeout);
    // Kill does nothing when Status is already set, so this covers both a child that ended during
    // the wait and one that never stopped in time.
    if (!stopped || Status) {
        Kill();
        return Status;
    }
    ::kill(Pid, SIGKILL);
    return WaitExit(timeout);
}

std::string TProgramRun::Output() const { return ReadTextFile(OutputPath); }
std::string TProgramRun::Errors() const { return ReadTextFile(ErrorPath); }

bool ExitedWithZero(const std::optional<int>& status) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

std::string DescribeStatus(const std::optional<int>& status) {
    if (!status) return "still running";
    if (WIFEXITED(*status)) return "exit " + std::to_string(WEXITSTATUS(*status));
    if (WIFSIGNALED(*status)) return std::string("signal ") + strsignal(WTERMSIG(*status));
    return "status " + std::to_string(*status);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string ZoneShowing(int secondOfDay) {
    const std::time_t now = std::time(nullptr);
    // Its sign is the offset from local time to UTC.
    long offset = (secondOfDay - static_cast<long>(now % 86400) + 2 * 86400) % 86400;
    // Folds the offset into (-12 h, +12 h].
    if (offset > 43200) offset -= 86400;
    // A POSIX TZ offset is what is added to local time to get UTC, so a local time ahead of UTC
    // takes '-': the example above yields "TST-02:00:00".
    const char sign = offset >= 0 ? '-' : '+';
    const long magnitude = offset >= 0 ? offset : -offset;
    char text[64];
    std::snprintf(text, sizeof text, "TST%c%02ld:%02ld:%02ld", sign, magnitude / 3600, magnitude / 60 % 60,
                  magnitude % 60);
    return text;
}

}  // namespace talvane::e2e
