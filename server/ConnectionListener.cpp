/*
 * Counts open connections against a total limit and a per-address limit, and accepts connections
 * itself with accept4 on the descriptor of a QTcpServer that only listens. A QSocketNotifier on
 * that descriptor calls AcceptPending, which takes up to MaxAcceptsPerTurn connections, wraps each
 * in a QTcpSocket, asks TConnectionLimits::Admit and passes each kept one to OnConnection. Admit
 * ties each kept socket's destroyed() to Release, so the counts drop wherever the socket ends up.
 * A failing accept disables the notifier until a single-shot timer enables it again.
 */
#include "ConnectionListener.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Limits

TConnectionLimits::TConnectionLimits(int MaxTotal, int MaxPerAddress)
    : FMaxTotal(MaxTotal)
    , FMaxPerAddress(MaxPerAddress)
{
}

QString TConnectionLimits::KeyOf(const QHostAddress& Address)
{
    bool mapped = false;
    const quint32 ipv4 = Address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(ipv4).toString() : Address.toString();
}

bool TConnectionLimits::Admit(QTcpSocket& Socket, QString& Warning)
{
    Warning.clear();
    const QString key = KeyOf(Socket.peerAddress());
    if (FMaxTotal > 0 && FTotal >= FMaxTotal) {
        // Only the first refusal at the total limit yields a warning; Release clears the flag once
        // the total drops below the limit again.
        if (!FTotalRefusalReported)
            Warning = QStringLiteral("connection from %1 refused: %2 connections are open, the limit "
                                     "(--max-connections); further refusals are not logged until one closes")
                          .arg(key)
                          .arg(FTotal);
        FTotalRefusalReported = true;
        return false;
    }
    // operator[] inserts an entry with Open 0 for a new address, and Open 0 is below any positive
    // limit, so only an address with open connections can be refused here.
    TAddressCount& count = FPerAddress[key];
    if (FMaxPerAddress > 0 && count.Open >= FMaxPerAddress) {
        if (!count.RefusalReported)
            Warning = QStringLiteral("connection from %1 refused: %2 connections from that address are open, the "
                                     "limit (--max-per-address); further refusals are not logged until one closes")
                          .arg(key)
                          .arg(count.Open);
        count.RefusalReported = true;
        return false;
    }
    ++count.Open;
    ++FTotal;
    // The key is captured now and passed to Release on destroyed(), so the same entry is
    // decremented however the socket ends.
    QObject::connect(&Socket, &QObject::destroyed, &FContext, [this, key] { Release(key); });
    return true;
}

void TConnectionLimits::Release(const QString& Key)
{
    --FTotal;
    if (FTotal < FMaxTotal)
        FTotalRefusalReported = false;
    const auto found = FPerAddress.find(Key);
    if (found == FPerAddress.end())
        return;
    // The entry is erased when its last connection closes, which keeps FPerAddress to addresses
    // with open connections; otherwise dropping below the per-address limit re-arms that address's
    // warning.
    if (--found->Open <= 0)
        FPerAddress.erase(found);
    else if (found->Open < FMaxPerAddress)
        found->RefusalReported = false;
}

// ---------------------------------------------------------------------------
// Listener

namespace {

// Errors of accept() that concern only the connection it would have
// returned (Linux passes the new connection's network errors on): the next
// one may be fine.
bool OnlyThatConnectionFailed(int Error)
{
    switch (Error) {
    case ECONNABORTED:
    case EPERM:
    case EPROTO:
    case ENOPROTOOPT:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENONET:
        return true;
    default:
        return false;
    }
}

} // namespace

TConnectionListener::TConnectionListener(TConnectionLimits& Limits)
    : FLimits(Limits)
    , FServer(std::make_unique<QTcpServer>())
{
    FServer->setListenBacklogSize(ListenBacklog);
    FRetryTimer.setSingleShot(true);
    FRetryTimer.setInterval(AcceptRetryDelayMs);
    // The timer only enables the notifier; accepting resumes at the notifier's next activation,
    // not from here.
    QObject::connect(&FRetryTimer, &QTimer::timeout, FServer.get(), [this] {
        if (FReadable)
            FReadable->setEnabled(true);
    });
}

TConnectionListener::~TConnectionListener()
{
    Close();
}

bool TConnectionListener::Listen(const QHostAddress& Address, quint16 Port, QString& ErrorString)
{
    if (!FServer->listen(Address, Port)) {
        ErrorString = FServer->errorString();
        return false;
    }
    // QTcpServer's own accepting stays off for good (see the header); it is
    // only asked for its address and port, and closes the socket.
    FServer->pauseAccepting();
    // Readiness of the listening descriptor now drives AcceptPending instead of QTcpServer's own
    // accepting.
    FReadable = std::make_unique<QSocketNotifier>(FServer->socketDescriptor(), QSocketNotifier::Read);
    QObject::connect(FReadable.get(), &QSocketNotifier::activated, FServer.get(), [this] { AcceptPending(); });
    return true;
}

void TConnectionListener::Close()
{
    FRetryTimer.stop();
    FReadable.reset(); // before its socket is closed
    FServer->close();
}

QHostAddress TConnectionListener::Address() const
{
    return FServer->serverAddress();
}

quint16 TConnectionListener::Port() const
{
    return FServer->serverPort();
}

void TConnectionListener::Warn(const QString& Text) const
{
    if (OnWarning)
        OnWarning(Text);
}

void TConnectionListener::AcceptFailed(int Error)
{
    // With the notifier off, the connection still waiting in the queue cannot wake the loop again
    // at once; the retry timer turns it back on after AcceptRetryDelayMs.
    FReadable->setEnabled(false);
    if (!FPausing)
        Warn(QStringLiteral("cannot accept a connection: %1; pausing, trying again every %2 ms")
                 .arg(QString::fromLocal8Bit(std::strerror(Error)))
                 .arg(AcceptRetryDelayMs));
    FPausing = true;
    FRetryTimer.start();
}

void TConnectionListener::AcceptPending()
{
    // Left enabled when the turn's share is taken: the rest come next turn.
    for (int turn = 0; turn < MaxAcceptsPerTurn && FReadable; ++turn) {
        // accept4 sets close-on-exec and non-blocking on the new descriptor in the same call.
        const int descriptor = ::accept4(int(FServer->socketDescriptor()), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor < 0) {
            const int error = errno;
            // EINTR and errors of that one connection use up one pass and move on; an empty queue
            // (EAGAIN) just ends the turn, and any other error pauses accepting.
            if (error == EINTR || OnlyThatConnectionFailed(error))
                continue;
            if (error != EAGAIN && error != EWOULDBLOCK)
                AcceptFailed(error);
            return;
        }
        auto socket = std::make_unique<QTcpSocket>();
        // The socket did not take the descriptor, so it is closed here.
        if (!socket->setSocketDescriptor(descriptor)) {
            ::close(descriptor);
            continue;
        }
        // Only a connection actually accepted ends a pause, so the line means that accept works
        // again.
        if (FPausing) {
            FPausing = false;
            if (OnInfo)
                OnInfo(QStringLiteral("accepting connections again"));
        }
        QString warning;
        if (!FLimits.Admit(*socket, warning)) {
            if (!warning.isEmpty())
                Warn(warning);
            // Admit counted nothing, so aborting and dropping the socket here leaves the counts
            // unchanged.
            socket->abort();
            continue;
        }
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (OnConnection)
            OnConnection(std::move(socket)); // may close this listener
    }
}
