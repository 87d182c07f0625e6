/*
 * Runs Xvfb as a child process and learns its display. The constructor forks and execs Xvfb with
 * -displayfd pointed at a pipe, then reads the display number the server writes there. The
 * destructor terminates the child and waits for it. DisplayName stays empty when the pipe, the
 * fork or the read fails, which is how callers learn the server cannot be used.
 */
#include "TXvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace talvane::test {

TXvfbServer::TXvfbServer(int width, int height) {
    int ready[2];
    // O_CLOEXEC keeps both ends out of any program exec'd later; in the child, dup2 to descriptor
    // 3 makes a copy without that flag, so Xvfb still inherits the write end.
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    Pid = fork();
    if (Pid == 0) {
        // The server goes when the test program goes, however it ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // -displayfd makes Xvfb pick a free display and write its number
        // here once it accepts connections.
        dup2(ready[1], 3);
        const int nullFd = open("/dev/null", O_RDWR);
        dup2(nullFd, 1);
        dup2(nullFd, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent must drop its write end, so that read returns 0 and ends the loop if Xvfb exits
    // without writing.
    close(ready[1]);
    if (Pid < 0) {
        close(ready[0]);
        return;
    }
    std::string number;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        pollfd wait{ready[0], POLLIN, 0};
        // Waiting in 500 ms steps keeps the 60 second limit checked even while Xvfb writes
        // nothing.
        if (poll(&wait, 1, 500) <= 0) continue;
        char chunk[16];
        const ssize_t got = read(ready[0], chunk, sizeof chunk);
        if (got <= 0) break;
        number.append(chunk, static_cast<size_t>(got));
        if (number.find('\n') != std::string::npos) break;
    }
    close(ready[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
    if (!number.empty()) DisplayName = ":" + number;
}

TXvfbServer::~TXvfbServer() {
    if (Pid <= 0) return;
    kill(Pid, SIGTERM);
    int status = 0;
    waitpid(Pid, &status, 0);
}

}  // namespace talvane::test
