/*
 * Runs external programs as child processes for the tests. The constructor forks and execs one
 * with its output sent to a log file. Signal, Kill and Wait then act on its pid until it is
 * reaped; after that Pid is -1 and they do nothing. FreePort finds a loopback port to serve on,
 * and RunFfmpeg runs ffmpeg to completion.
 */
#include "TServerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace talvane::boardtest {

TServerProcess::TServerProcess(const std::vector<std::string>& arguments, const std::string& logPath)
    : LogPath(logPath) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    Pid = fork();
    if (Pid == 0) {
        // The child is killed if the test process dies. Comparing getppid with the pid taken
        // before fork catches a parent that died before prctl ran.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        const int log = open(LogPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int null = open("/dev/null", O_RDONLY);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        if (null >= 0) dup2(null, 0);
        // execv does no PATH search, so argv[0] must be a full path; exit status 127 reports a
        // failed exec.
        execv(argv[0], argv.data());
        _exit(127);
    }
}

TServerProcess::~TServerProcess() { Kill(); }

void TServerProcess::Signal(int signal) const {
    if (Pid > 0) kill(Pid, signal);
}

void TServerProcess::Kill() {
    if (Pid <= 0) return;
    kill(Pid, SIGKILL);
    int status = 0;
    // Reaping avoids a zombie, and Pid -1 makes later calls and the destructor do nothing.
    waitpid(Pid, &status, 0);
    Pid = -1;
}

int TServerProcess::Wait(double seconds) {
    if (Pid <= 0) return -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (waitpid(Pid, &status, WNOHANG) == Pid) {
            Pid = -1;
            // Returns the exit code, or -1 when a signal ended the process. On timeout the process
            // is killed and -1 is returned.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Kill();
    return -1;
}

std::string TServerProcess::Log() const {
    std::ifstream file(LogPath);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

int FreePort(bool udp) {
    const int fd = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // sin_port stays 0, so bind lets the kernel choose. The port is free once the socket closes,
    // but nothing holds it until the server binds.
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

bool RunFfmpeg(const std::vector<std::string>& arguments, const std::string& logPath, double seconds) {
    // -y lets ffmpeg overwrite an existing output. Success needs exit code 0 within `seconds`.
    std::vector<std::string> full{"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    full.insert(full.end(), arguments.begin(), arguments.end());
    TServerProcess run(full, logPath);
    return run.Started() && run.Wait(seconds) == 0;
}

}  // namespace talvane::boardtest
