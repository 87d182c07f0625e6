// A server program the camera tests start: the `ffmpeg` program or the
// GStreamer RTSP server script, run with fork/exec (no shell), its output in
// a file. The child gets SIGKILL when the test process dies, and the
// destructor kills and reaps it, so no test leaves a server behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace talvane::boardtest {

class TServerProcess {
public:
    // Starts `arguments[0]` (a full path) with the arguments; output and
    // errors go to `logPath`.
    TServerProcess(const std::vector<std::string>& arguments, const std::string& logPath);
    ~TServerProcess();
    TServerProcess(const TServerProcess&) = delete;
    TServerProcess& operator=(const TServerProcess&) = delete;

    bool Started() const { return Pid > 0; }
    void Signal(int signal) const;
    // SIGKILL and reap; nothing when it has ended already.
    void Kill();
    // Waits up to `seconds` for the end; its exit status, or -1 when it
    // still runs (then it is killed).
    int Wait(double seconds);
    std::string Log() const;

private:
    std::string LogPath;
    pid_t Pid = -1;
};

// A free TCP or UDP port on 127.0.0.1 (bound, read back, closed).
int FreePort(bool udp);

// Runs the `ffmpeg` program to the end (at most `seconds`); true on exit 0.
bool RunFfmpeg(const std::vector<std::string>& arguments, const std::string& logPath, double seconds = 60);

}  // namespace talvane::boardtest
