#include "platform/qt/StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace talvane {
namespace {

constexpr int StopSignalList[] = {SIGTERM, SIGHUP, SIGINT};
// [0] read end, [1] write end; -1 while no object exists.
int Pipe[2] = {-1, -1};
struct sigaction Previous[sizeof StopSignalList / sizeof StopSignalList[0]];
bool Installed[sizeof StopSignalList / sizeof StopSignalList[0]];

void OnStopSignal(int signal) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    (void)!write(Pipe[1], &byte, 1);  // a full pipe already holds a request
    errno = saved;
}

}  // namespace

TStopSignals::TStopSignals(QObject* parent) : QObject(parent) {
    // One receiver per process: a second object (a second window in a
    // test) stays silent.
    if (Pipe[0] >= 0) return;
    if (pipe2(Pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        Pipe[0] = Pipe[1] = -1;
        return;  // the default actions stay: better than no way to stop
    }
    Notifier = std::make_unique<QSocketNotifier>(Pipe[0], QSocketNotifier::Read);
    connect(Notifier.get(), &QSocketNotifier::activated, this, [this] { Drain(); });
    for (size_t i = 0; i < std::size(StopSignalList); ++i) {
        struct sigaction current {};
        Installed[i] = false;
        if (sigaction(StopSignalList[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        Installed[i] = sigaction(StopSignalList[i], &action, &Previous[i]) == 0;
    }
}

TStopSignals::~TStopSignals() {
    if (!Notifier) return;
    for (size_t i = 0; i < std::size(StopSignalList); ++i) {
        if (Installed[i]) (void)sigaction(StopSignalList[i], &Previous[i], nullptr);
        Installed[i] = false;
    }
    Notifier.reset();
    for (int& end : Pipe) {
        if (end >= 0) close(end);
        end = -1;
    }
}

void TStopSignals::Drain() {
    unsigned char bytes[16];
    ssize_t n;
    while ((n = read(Pipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i) emit Received(bytes[i]);
    }
}

}  // namespace talvane
