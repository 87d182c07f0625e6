/*
 * Decides, per user, whether this start becomes the serving player or hands its request to one
 * already serving. HandOverOrServe first takes a private folder from PrivatePlayerFolder, then
 * contends for an exclusive flock on the lock file there. While another process holds that lock,
 * it retries HandOver over the local socket. Once it wins the lock, it keeps the lock descriptor
 * open and listens on the socket. Each line received is answered with "ok" and emitted as
 * Requested. The destructor closes the server and then the lock descriptor.
 */
#include "player/app/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

namespace talvane::player {
namespace {

// Bounds each socket wait in HandOver and also the whole lock-retry loop, so a start gives up
// after about 3000 ms.
constexpr int AnswerWaitMs = 3000;

// The user's own folder that nobody else may enter.
bool IsPrivateFolder(const QByteArray& path) {
    struct stat info {};
    // lstat refuses a symlink standing in for the folder, and the 077 mask refuses any group or
    // other permission bit.
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & 077) == 0;
}

QString SocketPath(const QString& folder) { return folder + QStringLiteral("/player.socket"); }

// Hands the request over; true when the running player answered.
bool HandOver(const QString& folder, const QByteArray& request) {
    QLocalSocket socket;
    socket.connectToServer(SocketPath(folder));
    if (!socket.waitForConnected(AnswerWaitMs)) return false;
    socket.write(request + '\n');
    if (!socket.waitForBytesWritten(AnswerWaitMs)) return false;
    QElapsedTimer waited;
    waited.start();
    // Each wait gets only the time left, so the read phase ends 3000 ms after it began; for
    // example, after 1200 ms the next wait is 1800 ms.
    while (!socket.canReadLine() && waited.elapsed() < AnswerWaitMs)
        if (!socket.waitForReadyRead(int(AnswerWaitMs - waited.elapsed()))) break;
    // Only an exact "ok" line, after trimming, counts as taken; a timeout, a closed socket or any
    // other answer is a failed handover.
    return socket.canReadLine() && socket.readLine().trimmed() == "ok";
}

}  // namespace

std::optional<QString> PrivatePlayerFolder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && IsPrivateFolder(runtime)) return QString::fromLocal8Bit(runtime);
    const QByteArray own = "/tmp/talvane-player-" + QByteArray::number(uint(::getuid()));
    // EEXIST is accepted so that a folder already there, possibly someone else's, is judged by
    // IsPrivateFolder below.
    if (::mkdir(own.constData(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    if (!IsPrivateFolder(own)) return std::nullopt;
    return QString::fromLocal8Bit(own);
}

TSingleInstance::TSingleInstance(QObject* parent) : QObject(parent) {}

TSingleInstance::~TSingleInstance() {
    if (Server) Server->close();  // removes the socket file
    if (LockFd >= 0) ::close(LockFd);
}

bool TSingleInstance::HandOverOrServe(const QByteArray& request) {
    const std::optional<QString> folder = PrivatePlayerFolder();
    if (!folder) return false;
    const QByteArray lockPath = (*folder + QStringLiteral("/player.lock")).toLocal8Bit();
    // O_NOFOLLOW refuses a symlink planted as the lock file.
    LockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (LockFd < 0) return false;
    // A player that holds the lock serves, or is about to: try a while.
    QElapsedTimer waited;
    waited.start();
    // Retries every 50 ms, because the lock holder may not be listening yet.
    while (::flock(LockFd, LOCK_EX | LOCK_NB) != 0) {
        if (HandOver(*folder, request)) {
            ::close(LockFd);
            LockFd = -1;
            return true;
        }
        if (waited.elapsed() > AnswerWaitMs) {
            // A player that neither serves nor ends: open a window anyway.
            ::close(LockFd);
            LockFd = -1;
            return false;
        }
        QThread::msleep(50);
    }
    const QString path = SocketPath(*folder);
    // Holding the lock means no other player serves, so any socket file found here belongs to
    // none.
    QLocalServer::removeServer(path);  // left by a player that crashed
    Server = new QLocalServer(this);
    Server->setSocketOptions(QLocalServer::UserAccessOption);
    // On failure the lock stays held, so later starts fail their handovers and open their own
    // windows after the wait.
    if (!Server->listen(path)) return false;
    connect(Server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = Server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // A readyRead without a whole line returns and waits for the next one; the partial
                // bytes stay buffered in the socket.
                if (!socket->canReadLine()) return;
                const QByteArray request = socket->readLine().trimmed();
                // The answer goes out before the emit, so the sender's HandOver sees "ok" within
                // its wait.
                socket->write("ok\n");
                socket->flush();
                emit Requested(request);
            });
        }
    });
    // False here means this start serves and should go on to open its own window.
    return false;
}

}  // namespace talvane::player
