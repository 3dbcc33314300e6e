#include "app/single_instance.h"

#include "core/runtime/debug_log.h"
#include "core/platform/private_files.h"
#include "core/platform/process.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QWindow>

namespace {

const QByteArray frontRequest = "front\n";
const QByteArray frontAnswer = "ok\n";

int fronted = 0;

} // namespace

SingleInstance::SingleInstance(const QString &dataFolder, QObject *parent)
    : QObject(parent)
    , _folder(dataFolder)
{
    // A short name (socket paths are limited to about a hundred bytes) that only this
    // user's copies on this folder share.
    const QByteArray hash = QCryptographicHash::hash(QDir::cleanPath(dataFolder).toUtf8(), QCryptographicHash::Sha256);
    const QString name = QStringLiteral("wrenhaven-") + QString::fromLatin1(hash.toHex().left(24));
#if defined(Q_OS_UNIX)
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    _serverName = runtime.isEmpty() ? name : QDir(runtime).filePath(name);
#else
    _serverName = name;
#endif
}

SingleInstance::~SingleInstance()
{
    _server.close();
    if (_lock)
        _lock->unlock();
}

int SingleInstance::frontedCount()
{
    return fronted;
}

QString SingleInstance::alreadyOpenText()
{
    return QCoreApplication::translate("SingleInstance", "Wrenhaven is already open on this computer.");
}

SingleInstance::Outcome SingleInstance::claim()
{
    try {
        makePrivateFolder(_folder);
    } catch (const std::exception &) {
        // Start-up meets the same failure and shows it with its advice.
        return Outcome::alone;
    }
    _lock = std::make_unique<QLockFile>(QDir(_folder).filePath(QStringLiteral("wrenhaven.lock")));
    // Never stale by age: a copy that runs for weeks keeps the folder. A lock whose
    // process is gone (killed, crashed) is taken over at once.
    _lock->setStaleLockTime(0);

    // The running copy may still be on its way to listening: a few tries, a couple of
    // seconds in all, before saying that it cannot be reached.
    const QDeadlineTimer deadline(3000);
    for (;;) {
        if (_lock->tryLock(0)) {
            _listen();
            return Outcome::alone;
        }
        if (_lock->error() != QLockFile::LockFailedError) {
            // No lock can be made here (a folder that cannot be written): start-up
            // fails on that by itself, so there is nothing to share.
            debugLog(QStringLiteral("the data folder cannot be locked (%1).").arg(int(_lock->error())));
            return Outcome::alone;
        }
        if (_handOver())
            return Outcome::handedOver;
        if (_heldByEndedCopy()) {
            // Left by a copy that has ended, and not removed only because the folder
            // cannot be changed: nobody else runs here. Start-up meets the folder's own
            // problem and says what to do about it, which "already open" would not.
            debugLog(QStringLiteral("the lock left in the data folder by a copy that has ended cannot be removed."));
            return Outcome::alone;
        }
        if (deadline.hasExpired())
            return Outcome::unreachable;
        QThread::msleep(200);
    }
}

bool SingleInstance::_heldByEndedCopy() const
{
    qint64 pid = 0;
    QString host;
    QString application;
    // QLockFile takes over such a lock by itself wherever it can remove it; what is left
    // is a lock of this computer whose process is gone.
    if (!_lock->getLockInfo(&pid, &host, &application))
        return false;
    return host == QSysInfo::machineHostName() && !processIsRunning(pid);
}

bool SingleInstance::_handOver() const
{
    QLocalSocket socket;
    socket.connectToServer(_serverName);
    if (!socket.waitForConnected(1000))
        return false;
    // The person just started this copy, so it may bring a window to the front; the
    // running copy may do so only when given that right.
    letAnotherProcessComeForward();
    socket.write(frontRequest);
    if (!socket.waitForBytesWritten(1000))
        return false;
    QDeadlineTimer deadline(3000);
    while (!socket.canReadLine() && !deadline.hasExpired()) {
        if (!socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
    }
    return socket.canReadLine() && socket.readLine() == frontAnswer;
}

void SingleInstance::_listen()
{
    _server.setSocketOptions(QLocalServer::UserAccessOption);
    // Whatever is left there is a killed copy's: this one holds the lock.
    QLocalServer::removeServer(_serverName);
    if (!_server.listen(_serverName)) {
        debugLog(QStringLiteral("later copies cannot hand over to this one (%1).").arg(_server.errorString()));
        return;
    }
    connect(&_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = _server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (!socket->canReadLine())
                    return;
                if (socket->readLine() == frontRequest) {
                    _bringToFront();
                    socket->write(frontAnswer);
                    socket->flush();
                }
                socket->disconnectFromServer();
            });
        }
    });
}

void SingleInstance::_bringToFront()
{
    QWindow *window = _window ? _window() : nullptr;
    if (!window)
        return;
    if (window->windowStates().testFlag(Qt::WindowMinimized))
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->requestActivate();
    ++fronted;
}
