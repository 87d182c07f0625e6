/*
 * Runs a client program as a forked child whose standard input is a pipe the constructor fills
 * once, and whose output and errors go to numbered files in the test folder. WaitExit keeps the
 * raw wait status in Status. ExitCode decodes that status, and the destructor checks it so a
 * reaped child is never killed or waited for again. FreeLoopbackPort gets a loopback TCP port from
 * the kernel by binding to port 0.
 */
#include "tests/e2e_rtsp/TClientRun.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/e2e/TProgramFolder.h"

namespace talvane::e2e {

TClientRun::TClientRun(const std::vector<std::string>& arguments, const std::string& folder, const std::string& input) {
    // Shared by every instance, so runs in one folder get distinct stems such as client0 and
    // client1.
    static std::atomic<int> counter{0};
    const std::string stem = folder + "/client" + std::to_string(counter++);
    OutputPath = stem + ".out";
    ErrorPath = stem + ".err";
    int pipeEnds[2];
    // On failure Pid stays -1, so WaitExit gives no status and the destructor kills nothing.
    if (::pipe(pipeEnds) != 0) return;
    const pid_t parent = ::getpid();
    Pid = ::fork();
    if (Pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, the death signal would never come;
        // comparing with the pid taken before fork catches that.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(pipeEnds[0], 0);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        const int out = ::open(OutputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(ErrorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<char*> argv;
        for (const std::string& arg : arguments) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeEnds[0]);
    // The child closed its copy of the write end, so it sees end of input once the parent closes
    // this one after the write.
    if (!input.empty()) (void)!::write(pipeEnds[1], input.data(), input.size());
    ::close(pipeEnds[1]);
}

TClientRun::~TClientRun() {
    if (Pid > 0 && !Status) {
        ::kill(Pid, SIGKILL);
        int status = 0;
        ::waitpid(Pid, &status, 0);
    }
}

std::optional<int> TClientRun::WaitExit(std::chrono::milliseconds timeout) {
    // A status already reaped is returned again without waiting; a failed fork gives nullopt.
    if (Status || Pid <= 0) return Status;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (::waitpid(Pid, &status, WNOHANG) == Pid) {
            Status = status;
            return Status;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // Polling every 20 ms, so a timeout can be overrun by up to about that much.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int TClientRun::ExitCode(std::chrono::milliseconds timeout) {
    const auto status = WaitExit(timeout);
    // For example, a failed exec exits with 127, which is returned as 127, not -1.
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

std::string TClientRun::Output() const {
    return ReadTextFile(OutputPath);
}

std::string TClientRun::Errors() const {
    return ReadTextFile(ErrorPath);
}

int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int port = 0;
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    // 0 when bind or getsockname failed; the socket is closed here, so the port is only known free
    // at the moment of the call.
    return port;
}

}  // namespace talvane::e2e
