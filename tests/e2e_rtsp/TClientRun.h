// A client program (ffprobe, ffmpeg, gst-launch-1.0) run against the
// recorder: output and errors to files, killed with the test, and killed
// and reaped by the destructor if still running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace talvane::e2e {

class TClientRun {
public:
    // `input`: written to the program's standard input, then closed.
    TClientRun(const std::vector<std::string>& arguments, const std::string& folder, const std::string& input = "");
    ~TClientRun();
    TClientRun(const TClientRun&) = delete;
    TClientRun& operator=(const TClientRun&) = delete;

    pid_t ProcessId() const { return Pid; }
    std::optional<int> WaitExit(std::chrono::milliseconds timeout);
    // Exit code, or -1 for a signal or a program still running at `timeout`.
    int ExitCode(std::chrono::milliseconds timeout);
    std::string Output() const;
    std::string Errors() const;

private:
    std::string OutputPath;
    std::string ErrorPath;
    pid_t Pid = -1;
    std::optional<int> Status;
};

// A TCP port on 127.0.0.1 that nothing listens on right now.
int FreeLoopbackPort();

}  // namespace talvane::e2e
