/*
 * Runs a real mosquitto process for one test. The constructor picks a loopback port once and
 * writes the configuration into the folder, plus a password file made by mosquitto_passwd when a
 * user is given. Start forks and execs the broker with its output appended to a log, then polls
 * until the port accepts connections. Stop sends SIGTERM, then SIGKILL after ten seconds, and
 * reaps the child. Freeze and Thaw send SIGSTOP and SIGCONT. Error is shared across calls: a
 * failure recorded in the constructor makes every Start refuse.
 */
#include "tests/e2e_mqtt/TMosquittoBroker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/e2e/TProgramFolder.h"
#include "tests/e2e/TProgramRun.h"

namespace talvane::e2e {
namespace {

using namespace std::chrono_literals;

// A port the kernel just handed out for loopback: free now, and unlikely to
// be handed to someone else in the moment before the broker takes it.
int FreeLoopbackPort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    if (probe < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // Binding to port 0 (the zeroed sin_port) makes the kernel choose a port, and getsockname
    // reads it back. Any failure leaves 0, which Start reports as "no free port".
    if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(probe);
    return port;
}

// A TCP connect that succeeds on loopback is taken to mean the broker is listening. The socket is
// closed at once.
bool Accepts(int port) {
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    if (client < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(client);
    return ok;
}

}  // namespace

TMosquittoBroker::TMosquittoBroker(const std::string& folder, const std::string& user,
                                   const std::string& password, bool anonymousToo)
    : Folder(folder), ConfigPath(folder + "/mosquitto.conf"), LogPath(folder + "/mosquitto.log") {
    // The port is chosen only here, so a Start after Stop listens on the same port again.
    ListenPort = FreeLoopbackPort();
    std::string config = "listener " + std::to_string(ListenPort) + " 127.0.0.1\n";
    // Run as root in CI: stay root, so the broker can read its files here.
    config += "user root\n";
    if (user.empty()) {
        config += "allow_anonymous true\n";
    } else {
        const std::string passwords = folder + "/passwords";
        const std::string command = "mosquitto_passwd -b -c '" + passwords + "' '" + user + "' '" + password + "'";
        // The configuration is still written, but Start will return false without forking.
        if (std::system(command.c_str()) != 0) Error = "mosquitto_passwd failed";
        config += std::string("allow_anonymous ") + (anonymousToo ? "true" : "false") + "\npassword_file " +
                  passwords + "\n";
    }
    WriteTextFile(ConfigPath, config);
}

TMosquittoBroker::~TMosquittoBroker() { Stop(); }

bool TMosquittoBroker::Start() {
    if (!Error.empty()) return false;
    if (ListenPort == 0) {
        Error = "no free port";
        return false;
    }
    // The log is opened in append mode so restarts keep earlier output. O_CLOEXEC keeps the broker
    // from inheriting this descriptor except through the dup2 copies on 1 and 2.
    const int log = ::open(LogPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const pid_t parent = ::getpid();
    Pid = ::fork();
    if (Pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died between fork and prctl, the death signal would never come, so the
        // child leaves instead of outliving the test.
        if (::getppid() != parent) ::_exit(127);
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        ::execlp("mosquitto", "mosquitto", "-c", ConfigPath.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (log >= 0) ::close(log);
    if (Pid < 0) {
        Error = "fork failed";
        return false;
    }
    // On timeout the broker's log goes into Error, and the half-started child is stopped and
    // reaped.
    if (!WaitUntil([this] { return Accepts(ListenPort); }, 20s)) {
        Error = "the broker did not come up: " + ReadTextFile(LogPath);
        Stop();
        return false;
    }
    return true;
}

void TMosquittoBroker::Stop() {
    if (Pid <= 0) return;
    // A stopped broker cannot act on SIGTERM until it is continued.
    if (Frozen) Thaw();
    ::kill(Pid, SIGTERM);
    int status = 0;
    // A broker that ignores SIGTERM for long is killed.
    if (!WaitUntil([&] { return ::waitpid(Pid, &status, WNOHANG) == Pid; }, 10s)) {
        ::kill(Pid, SIGKILL);
        ::waitpid(Pid, &status, 0);
    }
    // Resetting Pid makes a second Stop, for example from the destructor, and Freeze and Thaw into
    // no-ops.
    Pid = -1;
}

void TMosquittoBroker::Freeze() {
    if (Pid > 0 && ::kill(Pid, SIGSTOP) == 0) Frozen = true;
}

void TMosquittoBroker::Thaw() {
    if (Pid > 0) ::kill(Pid, SIGCONT);
    Frozen = false;
}

}  // namespace talvane::e2e
