/*
 * Adapts a QTcpSocket to TSessionLink. Reads, writes, backlog and closing go straight to the
 * socket, and its readyRead and disconnected signals are relayed to the OnReadyRead and
 * OnDisconnected callbacks when those are set.
 */
#include "SessionLink.h"

#include <QTcpSocket>

TTcpSessionLink::TTcpSessionLink(std::unique_ptr<QTcpSocket> Socket)
    : FSocket(std::move(Socket))
{
    // FContext is the receiver, so these connections end when the link's FContext is destroyed.
    QObject::connect(FSocket.get(), &QTcpSocket::readyRead, &FContext, [this] {
        if (OnReadyRead)
            OnReadyRead();
    });
    QObject::connect(FSocket.get(), &QTcpSocket::disconnected, &FContext, [this] {
        if (OnDisconnected)
            OnDisconnected();
    });
}

TTcpSessionLink::~TTcpSessionLink()
{
    // Disconnecting first keeps the abort below from relaying disconnected to a callback while the
    // link is being destroyed.
    QObject::disconnect(FSocket.get(), nullptr, &FContext, nullptr);
    FSocket->abort();
}

QByteArray TTcpSessionLink::Read(qsizetype MaxSize)
{
    return FSocket->read(MaxSize);
}

bool TTcpSessionLink::HasInput() const
{
    return FSocket->bytesAvailable() > 0;
}

void TTcpSessionLink::Write(const QByteArray& Data)
{
    FSocket->write(Data);
}

qint64 TTcpSessionLink::BytesToWrite() const
{
    return FSocket->bytesToWrite();
}

void TTcpSessionLink::CloseGracefully()
{
    FSocket->disconnectFromHost();
}

void TTcpSessionLink::Abort()
{
    FSocket->abort();
}

QString TTcpSessionLink::PeerText() const
{
    return QStringLiteral("%1:%2").arg(FSocket->peerAddress().toString()).arg(FSocket->peerPort());
}
