// The HTTP side of the alert server: the other end of the client's HTTP
// tunnel, next to (or instead of) the TCP listener.
//
//   GET  /tunnel            200, body until the connection closes:
//                           "Brenik alert server tunnel" CRLF
//                           "/tunnel/send/" token CRLF     ; the send URL
//                           the session's zlib stream, flushed as produced
//   POST /tunnel/send/TOKEN body "sequence=N&body=P64"
//        N == next expected 200, the bytes go to the session, next + 1
//        N <  next expected 200, a repeat: acknowledged, not applied again
//        N >  next expected 409, logged
//        malformed body     400, logged
//        unknown token      404
// Anything else gets 404 (other paths) or 405 (other methods). The token is
// 128 random bits. POST connections may be kept alive.
//
// Bounds: request heads and bodies are capped (THttpRequestReader); a
// connection that does not complete a request within HttpRequestTimeoutMs is
// closed; a tunnel without a POST for HttpIdleTimeoutMs is closed. A request
// connection whose answers pile up unsent beyond HttpOutputBacklogLimit (a
// client that sends requests without reading the answers) is closed with one
// warning; one connection causes at most MaxLogLinesPerConnection lines about
// its requests, then one saying that the rest are not logged, and at most one
// about its close. Connections are accepted through TConnectionListener under
// the server's shared TConnectionLimits. A client whose GET closes ends its
// session. The faults of the server's options act on tunnel sessions as on TCP
// ones (they live in the session).
//
// Owned by TAlertServer, which outlives every tunnel session it created here.
#pragma once

#include "ConnectionListener.h"
#include "HttpRequestReader.h"
#include "SessionLink.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <memory>
#include <unordered_map>

class QTcpSocket;
class TAlertServer;
class THttpTunnelServer;

// One tunnel: the GET socket downstream, decoded POST bodies upstream.
class TTunnelLink : public TSessionLink {
public:
    TTunnelLink(THttpTunnelServer& Owner, std::unique_ptr<QTcpSocket> Socket, QByteArray Token, int IdleTimeoutMs);
    ~TTunnelLink() override;

    QByteArray Read(qsizetype MaxSize) override;
    bool HasInput() const override;
    void Write(const QByteArray& Data) override;
    qint64 BytesToWrite() const override;
    void CloseGracefully() override;
    void Abort() override;
    QString PeerText() const override;

    const QByteArray& Token() const { return FToken; }
    qint64 NextSequence() const { return FNextSequence; }
    // A POST body arrived: returns the HTTP status to answer.
    int Accept(qint64 Sequence, const QByteArray& Data, QString& Warning);

private:
    THttpTunnelServer& FOwner; // outlives every link
    std::unique_ptr<QTcpSocket> FSocket;
    QByteArray FToken;
    QByteArray FInput;
    qint64 FNextSequence = 0;
    QString FPeer;
    QTimer FIdleTimer;
    QObject FContext; // receiver of the socket's and timer's signals
};

class THttpTunnelServer {
public:
    static constexpr const char* TunnelPath = "/tunnel";
    static constexpr const char* SendPathPrefix = "/tunnel/send/";
    static constexpr int MaxLogLinesPerConnection = 10;

    explicit THttpTunnelServer(TAlertServer& Server);
    ~THttpTunnelServer();
    THttpTunnelServer(const THttpTunnelServer&) = delete;
    THttpTunnelServer& operator=(const THttpTunnelServer&) = delete;

    bool Listen(const QHostAddress& Address, quint16 Port, QString& Error);
    QHostAddress Address() const;
    quint16 Port() const;
    qsizetype TunnelCount() const { return FTunnels.size(); }

private:
    friend class TTunnelLink;
    struct TConnection;

    void NewConnection(std::unique_ptr<QTcpSocket> Socket);
    void ReadRequests(TConnection* Connection);
    // False when the connection was handed over, discarded or is to be closed.
    bool Handle(TConnection* Connection, const THttpRequest& Request);
    void OpenTunnel(TConnection* Connection);
    // False when the connection is closing or was discarded (its answers
    // piled up unsent): it must not be touched any more.
    bool Respond(TConnection* Connection, int Status, const QByteArray& Text, bool KeepAlive);
    void Discard(TConnection* Connection);
    void Forget(TTunnelLink* Link);
    void Log(const QString& Text) const;
    void Warn(const QString& Text) const;
    // A line about one of the connection's requests, within its share.
    void LogFor(TConnection* Connection, bool Warning, const QString& Text);

    TAlertServer& FServer; // owns this
    TConnectionListener FListener;
    std::unordered_map<TConnection*, std::unique_ptr<TConnection>> FConnections;
    QHash<QByteArray, TTunnelLink*> FTunnels; // token -> link (owned by its session)
};
