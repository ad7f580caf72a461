// The byte pipe one client session reads its requests from and writes its
// compressed stream to: a TCP socket, or the two halves of an HTTP tunnel.
//
// Contract: OnReadyRead is raised when Read() has bytes; OnDisconnected once
// the pipe has ended (also after CloseGracefully, but not necessarily after
// Abort - the session tells that case apart itself). Neither is raised from
// inside Write, Read or BytesToWrite. The session owns its link; the link's
// events must not destroy the session.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QTcpSocket;

class TSessionLink {
public:
    TSessionLink() = default;
    virtual ~TSessionLink() = default;
    TSessionLink(const TSessionLink&) = delete;
    TSessionLink& operator=(const TSessionLink&) = delete;

    std::function<void()> OnReadyRead;
    std::function<void()> OnDisconnected;

    // Takes up to MaxSize bytes that arrived; empty when none wait.
    virtual QByteArray Read(qsizetype MaxSize) = 0;
    virtual bool HasInput() const = 0;
    // Queues bytes for the client; never blocks.
    virtual void Write(const QByteArray& Data) = 0;
    // Bytes queued and not yet handed to the network.
    virtual qint64 BytesToWrite() const = 0;
    // Lets what is queued leave, then ends the pipe.
    virtual void CloseGracefully() = 0;
    // Ends the pipe at once; queued bytes are lost.
    virtual void Abort() = 0;
    // Who is at the other end, for the log.
    virtual QString PeerText() const = 0;
};

// A plain TCP connection; owns its socket.
class TTcpSessionLink : public TSessionLink {
public:
    explicit TTcpSessionLink(std::unique_ptr<QTcpSocket> Socket);
    ~TTcpSessionLink() override;

    QByteArray Read(qsizetype MaxSize) override;
    bool HasInput() const override;
    void Write(const QByteArray& Data) override;
    qint64 BytesToWrite() const override;
    void CloseGracefully() override;
    void Abort() override;
    QString PeerText() const override;

private:
    std::unique_ptr<QTcpSocket> FSocket;
    QObject FContext; // receiver of the socket's signals; goes first
};
