// The system's requests to end the program (SIGTERM at shutdown or from
// `kill`, SIGHUP at logout, SIGINT from a terminal), delivered to the UI
// thread as a Qt signal, so the window can finish every recording file
// before the process ends instead of being cut off mid-file.
//
// The handler only writes one byte into a pipe (all a signal handler may
// safely do); a socket notifier on the UI thread reads it and emits
// Received. A signal the starter set to be ignored (SIGHUP under nohup)
// stays ignored. Made on the UI thread; while one object receives, a
// second one made meanwhile receives nothing. The destructor restores the
// previous handlers.
#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

namespace talvane {

class TStopSignals : public QObject {
    Q_OBJECT
public:
    explicit TStopSignals(QObject* parent = nullptr);
    ~TStopSignals() override;
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

signals:
    // On the UI thread, once per signal received.
    void Received(int signal);

private:
    void Drain();

    std::unique_ptr<QSocketNotifier> Notifier;
};

}  // namespace talvane
