// One player window per user: a second start hands its command line to the
// running player, which comes to the front (and opens the channel and time
// given), and then ends.
//
// The meeting point is a local socket in a folder only the user can enter:
// $XDG_RUNTIME_DIR when it is the user's own and closed to others, else
// /tmp/talvane-player-<uid> (made 0700; refused when someone else owns it or
// others may enter it). Who serves is decided by an exclusive flock on a lock
// file there, held for the running player's life, so two players started
// at the same moment never both serve, and a socket left behind by a
// crashed player is simply replaced.
//
// UI thread only (Qt's local socket classes).
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <optional>

class QLocalServer;

namespace talvane::player {

// The folder for the socket and lock, or nothing when no private one can be
// had (then every start opens its own window).
std::optional<QString> PrivatePlayerFolder();

class TSingleInstance : public QObject {
    Q_OBJECT
public:
    explicit TSingleInstance(QObject* parent = nullptr);
    ~TSingleInstance() override;

    // Serves when no player runs; else hands `request` to the running one.
    // True: the running player took it, this start should end.
    bool HandOverOrServe(const QByteArray& request);

signals:
    // A later start's request (as it was handed over). UI thread.
    void Requested(const QByteArray& request);

private:
    QLocalServer* Server = nullptr;
    int LockFd = -1;
};

}  // namespace talvane::player
