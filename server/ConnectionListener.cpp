#include "ConnectionListener.h"

#include <QTcpServer>
#include <QTcpSocket>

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
        if (!FTotalRefusalReported)
            Warning = QStringLiteral("connection from %1 refused: %2 connections are open, the limit "
                                     "(--max-connections); further refusals are not logged until one closes")
                          .arg(key)
                          .arg(FTotal);
        FTotalRefusalReported = true;
        return false;
    }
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
    if (--found->Open <= 0)
        FPerAddress.erase(found);
    else if (found->Open < FMaxPerAddress)
        found->RefusalReported = false;
}

// ---------------------------------------------------------------------------
// Listener

TConnectionListener::TConnectionListener(TConnectionLimits& Limits)
    : FLimits(Limits)
    , FServer(std::make_unique<QTcpServer>())
{
    FServer->setListenBacklogSize(ListenBacklog);
    QObject::connect(FServer.get(), &QTcpServer::newConnection, FServer.get(), [this] { AcceptPending(); });
    QObject::connect(FServer.get(), &QTcpServer::acceptError, FServer.get(),
                     [this](QAbstractSocket::SocketError) { AcceptFailed(); });
    FRetryTimer.setSingleShot(true);
    FRetryTimer.setInterval(AcceptRetryDelayMs);
    QObject::connect(&FRetryTimer, &QTimer::timeout, FServer.get(), [this] { FServer->resumeAccepting(); });
}

TConnectionListener::~TConnectionListener()
{
    FRetryTimer.stop();
    Close();
}

bool TConnectionListener::Listen(const QHostAddress& Address, quint16 Port, QString& ErrorString)
{
    if (FServer->listen(Address, Port))
        return true;
    ErrorString = FServer->errorString();
    return false;
}

void TConnectionListener::Close()
{
    FRetryTimer.stop();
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

void TConnectionListener::AcceptFailed()
{
    // Qt has stopped listening for this failure (or is about to be asked to
    // again at once): nothing is accepted until the retry.
    FServer->pauseAccepting();
    if (!FPausing)
        Warn(QStringLiteral("cannot accept a connection: %1; pausing, trying again every %2 ms")
                 .arg(FServer->errorString())
                 .arg(AcceptRetryDelayMs));
    FPausing = true;
    FRetryTimer.start();
}

void TConnectionListener::AcceptPending()
{
    while (FServer->hasPendingConnections()) {
        std::unique_ptr<QTcpSocket> socket(FServer->nextPendingConnection());
        if (!socket)
            break;
        socket->setParent(nullptr);
        if (FPausing) {
            FPausing = false;
            if (OnInfo)
                OnInfo(QStringLiteral("accepting connections again"));
        }
        QString warning;
        if (!FLimits.Admit(*socket, warning)) {
            if (!warning.isEmpty())
                Warn(warning);
            socket->abort();
            continue;
        }
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (OnConnection)
            OnConnection(std::move(socket));
    }
}
