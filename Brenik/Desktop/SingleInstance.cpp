/*
 * Keeps one program per settings folder with a QLockFile and a local socket whose name is derived
 * from the lock's path. Claim either takes the lock, or connects to the holder's socket, sends the
 * raise request and reads one line back. The holder answers through the server that
 * ListenForLaterStarts sets up, which calls Raise before it replies.
 */
#include "SingleInstance.h"

#include "RegistrySettings.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QWidget>

namespace {

const QByteArray RaiseRequest = "raise\n";
const QByteArray RaisedAnswer = "raised\n";

// Gives "process 1234", with " on <host>" added only when the lock names another machine. Lock
// info that cannot be read gives "another process".
QString HolderText(QLockFile& Lock)
{
    qint64 pid = 0;
    QString host, application;
    if (!Lock.getLockInfo(&pid, &host, &application))
        return QStringLiteral("another process");
    const QString text = QStringLiteral("process %1").arg(pid);
    return host.isEmpty() || host == QSysInfo::machineHostName() ? text : text + QStringLiteral(" on ") + host;
}

} // namespace

QString SingleInstanceLockFileName()
{
    // The lock sits in the registry file's folder, so two programs meet only when they share that
    // folder.
    return QFileInfo(TRegistrySettings::DefaultFileName()).absolutePath() + QStringLiteral("/BrenikAlerts.lock");
}

TSingleInstance::TSingleInstance(const QString& LockFileName)
    : FLockFileName(LockFileName)
{
}

TSingleInstance::~TSingleInstance() = default;

QString TSingleInstance::SocketName() const
{
    // Unix socket paths are short (108 bytes): a digest of the lock's path
    // in the runtime folder, not the path itself.
    const QFileInfo lock(FLockFileName);
    // canonicalPath resolves symbolic links, so two spellings of one folder give one socket. It is
    // empty for a folder that does not exist, and the absolute path is used instead.
    const QString folder = lock.dir().canonicalPath().isEmpty() ? lock.absolutePath() : lock.dir().canonicalPath();
    // 24 hex digits keep the whole path well within the limit: <runtime>/BrenikAlerts-<24 hex
    // digits>.socket.
    const QByteArray digest = QCryptographicHash::hash((folder + QLatin1Char('/') + lock.fileName()).toUtf8(),
        QCryptographicHash::Sha256).toHex().left(24);
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QStringLiteral("/BrenikAlerts-")
        + QString::fromLatin1(digest) + QStringLiteral(".socket");
}

TSingleInstance::TClaim TSingleInstance::Claim(QString& Message)
{
    Message.clear();
    // The folder is made first, so the first start on a new account can create the lock.
    QDir().mkpath(QFileInfo(FLockFileName).absolutePath());
    FLock = std::make_unique<QLockFile>(FLockFileName);
    // Held for as long as the program runs: only a holder that is gone makes
    // the lock stale, never its age.
    FLock->setStaleLockTime(0);
    // tryLock(0) does not wait: either the lock is ours now, or its holder is asked below.
    if (FLock->tryLock(0))
        return TClaim::First;
    // Any error other than LockFailedError means the file could not be made, not that someone
    // holds it.
    if (FLock->error() != QLockFile::LockFailedError) {
        Message = QStringLiteral("cannot create %1; starting without the check for a program already running on these settings")
                      .arg(QDir::toNativeSeparators(FLockFileName));
        FLock.reset();
        return TClaim::NoLock;
    }

    // The first program takes the lock before it listens: give it a moment.
    const QString name = SocketName();
    // One deadline covers connecting, retrying and reading the answer, so Claim returns within
    // about AnswerTimeoutMs.
    QDeadlineTimer deadline(AnswerTimeoutMs);
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(name);
        if (socket.waitForConnected(int(deadline.remainingTime())))
            break;
        socket.abort();
        // It may have ended meanwhile: then the lock is free.
        if (FLock->tryLock(0))
            return TClaim::First;
        if (deadline.hasExpired())
            break;
        QThread::msleep(ConnectRetryMs);
    }
    QByteArray answer;
    // Reading stops at a line end, at MaxRequestBytes in all, or when nothing arrives before the
    // deadline.
    if (socket.state() == QLocalSocket::ConnectedState) {
        socket.write(RaiseRequest);
        while (!answer.endsWith('\n') && answer.size() < MaxRequestBytes
               && (socket.bytesAvailable() > 0 || socket.waitForReadyRead(int(deadline.remainingTime()))))
            answer += socket.read(MaxRequestBytes - answer.size());
    }
    // The holder is read while the lock object still exists. The lock is dropped here, because
    // none of the remaining outcomes starts the program.
    const QString holder = HolderText(*FLock);
    FLock.reset();
    // Only the exact line "raised\n" counts; a partial line or silence gives NoAnswer.
    if (answer == RaisedAnswer) {
        Message = QStringLiteral("already running on these settings (%1): its window was raised").arg(holder);
        return TClaim::HandedOver;
    }
    Message = QStringLiteral("already running on these settings (%1), but it does not answer; end it, or remove %2 if no such "
                             "program runs")
                  .arg(holder, QDir::toNativeSeparators(FLockFileName));
    return TClaim::NoAnswer;
}

std::unique_ptr<QLocalServer> ListenForLaterStarts(const QString& SocketName, std::function<void()> Raise, QString& Error)
{
    auto server = std::make_unique<QLocalServer>();
    // UserAccessOption limits the socket to this user.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // The lock is ours, so a socket file left there is a crashed program's.
    QLocalServer::removeServer(SocketName);
    QDir().mkpath(QFileInfo(SocketName).absolutePath());
    if (!server->listen(SocketName)) {
        Error = QStringLiteral("%1: %2").arg(SocketName, server->errorString());
        return nullptr;
    }
    QLocalServer* listener = server.get();
    // The lambda is tied to listener, so it goes away with the server. Raise is moved into it and
    // copied into each connection's handler.
    QObject::connect(listener, &QLocalServer::newConnection, listener, [listener, Raise = std::move(Raise)] {
        while (QLocalSocket* connection = listener->nextPendingConnection()) {
            // Owned by the server (its parent) until it disconnects.
            QObject::connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
            QObject::connect(connection, &QLocalSocket::readyRead, connection, [connection, Raise] {
                // Waits for a whole line, but a peer that sends more than MaxRequestBytes without
                // a line end is dropped.
                if (!connection->canReadLine()) {
                    if (connection->bytesAvailable() > TSingleInstance::MaxRequestBytes)
                        connection->abort();
                    return;
                }
                const QByteArray request = connection->readLine(TSingleInstance::MaxRequestBytes + 1);
                // Anything other than exactly "raise\n" drops the peer without raising.
                if (request != RaiseRequest) {
                    connection->abort();
                    return;
                }
                Raise();
                // The answer is written only after Raise returns, so "raised" means the window was
                // raised.
                connection->write(RaisedAnswer);
                connection->disconnectFromServer();
            });
        }
    });
    return server;
}

void RaiseToFront(QWidget* Window)
{
    if (!Window)
        return;
    // Clearing only the minimised bit keeps a maximised or full-screen state.
    Window->setWindowState(Window->windowState() & ~Qt::WindowMinimized);
    Window->show();
    Window->raise();
    Window->activateWindow();
}
