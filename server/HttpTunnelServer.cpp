/*
 * Serves the alert protocol over plain HTTP: a GET on TunnelPath opens a long-lived response that
 * carries a session's output, and POSTs to SendPathPrefix plus a token carry the client's input
 * into that tunnel. THttpTunnelServer keeps each ordinary HTTP connection as a TConnection with
 * its own THttpRequestReader and request timeout, reads its requests through ReadRequests and
 * Handle, and answers them with Respond. OpenTunnel moves a connection's socket out of
 * FConnections into a TTunnelLink, registers the link under a fresh random token in FTunnels and
 * hands it to TAlertServer::AddSession; a destroyed link removes itself through Forget.
 * TTunnelLink::Accept keeps the POST bodies in sequence order.
 */
#include "HttpTunnelServer.h"

#include "AlertServer.h"
#include "TunnelPostBody.h"

#include <QRandomGenerator>
#include <QTcpSocket>

namespace {

// Sent as the first line of the tunnel's body, before the line with the POST path.
const QByteArray FirstLine = QByteArrayLiteral("Brenik alert server tunnel");

QByteArray ReasonFor(int Status)
{
    switch (Status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
    }
}

QByteArray NewToken()
{
    // 128 bits from the system generator, written as two 16-digit hex halves: a half of 0xabc
    // becomes 0000000000000abc, so each token is 32 characters long.
    const quint64 high = QRandomGenerator::system()->generate64();
    const quint64 low = QRandomGenerator::system()->generate64();
    return QByteArray::number(high, 16).rightJustified(16, '0') + QByteArray::number(low, 16).rightJustified(16, '0');
}

QString PeerOf(const QTcpSocket& Socket)
{
    return QStringLiteral("%1:%2").arg(Socket.peerAddress().toString()).arg(Socket.peerPort());
}

} // namespace

// ---------------------------------------------------------------------------
// One tunnel

TTunnelLink::TTunnelLink(THttpTunnelServer& Owner, std::unique_ptr<QTcpSocket> Socket, QByteArray Token,
                         int IdleTimeoutMs)
    : FOwner(Owner)
    , FSocket(std::move(Socket))
    , FToken(std::move(Token))
    , FPeer(PeerOf(*FSocket))
{
    // The client sends nothing more on the GET's connection; whatever comes
    // is read and dropped so that it cannot pile up.
    QObject::connect(FSocket.get(), &QTcpSocket::readyRead, &FContext, [this] { FSocket->readAll(); });
    QObject::connect(FSocket.get(), &QTcpSocket::disconnected, &FContext, [this] {
        // Stopping the idle timer first keeps it from firing on a socket that has already ended.
        FIdleTimer.stop();
        if (OnDisconnected)
            OnDisconnected();
    });
    FIdleTimer.setSingleShot(true);
    FIdleTimer.setInterval(IdleTimeoutMs);
    QObject::connect(&FIdleTimer, &QTimer::timeout, &FContext, [this] {
        FOwner.Warn(QStringLiteral("tunnel from %1: no data for %2 ms, closed").arg(FPeer).arg(FIdleTimer.interval()));
        // The abort ends the socket, and its disconnected() reaches OnDisconnected as any other
        // end does.
        FSocket->abort();
    });
    FIdleTimer.start();
}

TTunnelLink::~TTunnelLink()
{
    // Forget takes the token out first; the signals are cut before the abort so that the socket's
    // disconnected() cannot call OnDisconnected during destruction.
    FOwner.Forget(this);
    QObject::disconnect(FSocket.get(), nullptr, &FContext, nullptr);
    FSocket->abort();
}

QByteArray TTunnelLink::Read(qsizetype MaxSize)
{
    // Takes at most MaxSize bytes from the front; what remains stays for the next call.
    const QByteArray piece = FInput.left(MaxSize);
    FInput.remove(0, piece.size());
    return piece;
}

bool TTunnelLink::HasInput() const
{
    return !FInput.isEmpty();
}

void TTunnelLink::Write(const QByteArray& Data)
{
    FSocket->write(Data);
}

qint64 TTunnelLink::BytesToWrite() const
{
    return FSocket->bytesToWrite();
}

void TTunnelLink::CloseGracefully()
{
    FSocket->disconnectFromHost();
}

void TTunnelLink::Abort()
{
    FSocket->abort();
}

QString TTunnelLink::PeerText() const
{
    return FPeer + QStringLiteral(" (HTTP tunnel)");
}

int TTunnelLink::Accept(qint64 Sequence, const QByteArray& Data, QString& Warning)
{
    if (FSocket->state() != QAbstractSocket::ConnectedState)
        return 404; // its GET has ended: the tunnel is gone
    // Every POST that reaches a connected tunnel restarts the idle timer, retries and refused
    // sequences included.
    FIdleTimer.start();
    // Example: with FNextSequence 3, sequence 2 answers 200 and changes nothing, 4 answers 409,
    // and 3 is applied and makes 4 the next one expected.
    if (Sequence < FNextSequence)
        return 200; // a retry of a body that was applied already
    if (Sequence > FNextSequence) {
        Warning = QStringLiteral("tunnel from %1: sequence %2 refused, %3 expected").arg(FPeer).arg(Sequence).arg(FNextSequence);
        return 409;
    }
    ++FNextSequence;
    FInput.append(Data);
    // A body without data still advances the sequence but wakes no reader.
    if (!FInput.isEmpty() && OnReadyRead)
        OnReadyRead();
    return 200;
}

// ---------------------------------------------------------------------------
// The listener

struct THttpTunnelServer::TConnection {
    std::unique_ptr<QTcpSocket> Socket;
    QString Peer;
    THttpRequestReader Reader;
    int LogLines = 0; // lines about its requests so far
    QTimer Timeout;
    QObject Context; // goes before the timer and the socket
};

THttpTunnelServer::THttpTunnelServer(TAlertServer& Server)
    : FServer(Server)
    , FListener(Server.FLimits)
{
    // FListener shares the server's limits, so tunnel connections are counted together with the
    // alert protocol's own.
    FListener.OnConnection = [this](std::unique_ptr<QTcpSocket> Socket) { NewConnection(std::move(Socket)); };
    FListener.OnWarning = [this](const QString& Text) { Warn(Text); };
    FListener.OnInfo = [this](const QString& Text) { Log(Text); };
}

THttpTunnelServer::~THttpTunnelServer()
{
    FListener.Close();
    for (auto& [key, connection] : FConnections) {
        Q_UNUSED(key);
        // The signals are cut before the abort so that its disconnected() cannot run Discard and
        // erase from the map being walked.
        QObject::disconnect(connection->Socket.get(), nullptr, &connection->Context, nullptr);
        connection->Socket->abort();
    }
    FConnections.clear();
}

bool THttpTunnelServer::Listen(const QHostAddress& Address, quint16 Port, QString& Error)
{
    QString why;
    if (FListener.Listen(Address, Port, why))
        return true;
    Error = QStringLiteral("cannot listen for HTTP on %1 port %2: %3").arg(Address.toString()).arg(Port).arg(why);
    return false;
}

QHostAddress THttpTunnelServer::Address() const
{
    return FListener.Address();
}

quint16 THttpTunnelServer::Port() const
{
    return FListener.Port();
}

void THttpTunnelServer::Log(const QString& Text) const
{
    FServer.LogInfo(0, QStringLiteral("http: ") + Text);
}

void THttpTunnelServer::Warn(const QString& Text) const
{
    FServer.LogWarning(0, QStringLiteral("http: ") + Text);
}

void THttpTunnelServer::LogFor(TConnection* Connection, bool Warning, const QString& Text)
{
    if (!Warning && FServer.Options().Quiet)
        return; // not shown, so it takes nothing of the connection's share
    // Each connection may log MaxLogLinesPerConnection lines; the next becomes a single notice and
    // later ones are dropped, so with a limit of 20 the 21st line is replaced by the notice.
    if (Connection->LogLines > MaxLogLinesPerConnection)
        return;
    if (Connection->LogLines++ == MaxLogLinesPerConnection) {
        Warn(QStringLiteral("%1: more than %2 lines about this connection; the rest are not logged")
                 .arg(Connection->Peer)
                 .arg(MaxLogLinesPerConnection));
        return;
    }
    if (Warning)
        Warn(Text);
    else
        Log(Text);
}

void THttpTunnelServer::NewConnection(std::unique_ptr<QTcpSocket> Socket)
{
    auto connection = std::make_unique<TConnection>();
    TConnection* c = connection.get();
    c->Socket = std::move(Socket);
    c->Peer = PeerOf(*c->Socket);
    // What waits unread in the socket stays within one request's limits; the
    // rest waits in the system until the requests before it are answered.
    c->Socket->setReadBufferSize(THttpRequestReader::MaxHeaderSize + THttpRequestReader::MaxBodySize);
    QObject::connect(c->Socket.get(), &QTcpSocket::readyRead, &c->Context, [this, c] { ReadRequests(c); });
    QObject::connect(c->Socket.get(), &QTcpSocket::disconnected, &c->Context, [this, c] { Discard(c); });
    c->Timeout.setSingleShot(true);
    QObject::connect(&c->Timeout, &QTimer::timeout, &c->Context, [this, c] {
        Log(QStringLiteral("%1: no complete request in time, closed").arg(c->Peer));
        Discard(c);
    });
    // The timeout runs from the accept until the first complete request and is restarted by each
    // one after it; when it fires, the connection is discarded.
    c->Timeout.start(FServer.Options().HttpRequestTimeoutMs);
    FConnections.emplace(c, std::move(connection));
    // Bytes the socket holds already are read now rather than when the next readyRead comes.
    if (c->Socket->bytesAvailable() > 0)
        ReadRequests(c);
}

void THttpTunnelServer::ReadRequests(TConnection* Connection)
{
    Connection->Reader.Feed(Connection->Socket->readAll());
    for (;;) {
        THttpRequest request;
        switch (Connection->Reader.Next(request)) {
        case THttpRequestReader::TResult::NeedMore:
            return;
        case THttpRequestReader::TResult::Invalid:
            LogFor(Connection, true,
                   QStringLiteral("%1: bad request (%2)").arg(Connection->Peer, QString::fromLatin1(Connection->Reader.ErrorText())));
            // The error answer closes the connection, and the reader stays Invalid, so nothing
            // more is parsed from it.
            Respond(Connection, Connection->Reader.ErrorStatus(), Connection->Reader.ErrorText(), false);
            return;
        case THttpRequestReader::TResult::Complete:
            Connection->Timeout.start(FServer.Options().HttpRequestTimeoutMs);
            // False means the connection was closed, discarded or turned into a tunnel, and
            // Connection may already be destroyed, so the loop ends without touching it.
            if (!Handle(Connection, request))
                return;
            break;
        }
    }
}

bool THttpTunnelServer::Handle(TConnection* Connection, const THttpRequest& Request)
{
    const QByteArray path = Request.Path();
    const bool keepAlive = Request.KeepAlive();
    if (path == TunnelPath) {
        if (Request.Method != "GET")
            return Respond(Connection, 405, "the tunnel is opened with GET", keepAlive);
        // The GET's socket moves into a tunnel and the TConnection is destroyed, hence false.
        OpenTunnel(Connection);
        return false;
    }
    if (!path.startsWith(SendPathPrefix))
        return Respond(Connection, 404, "no such path", keepAlive);
    if (Request.Method != "POST")
        return Respond(Connection, 405, "data is sent with POST", keepAlive);
    // The token is whatever follows the prefix; an unknown or empty one finds no link and gets
    // 404.
    const QByteArray token = path.mid(qsizetype(qstrlen(SendPathPrefix)));
    TTunnelLink* link = FTunnels.value(token, nullptr);
    if (!link) {
        LogFor(Connection, false, QStringLiteral("%1: POST to an unknown tunnel").arg(Connection->Peer));
        return Respond(Connection, 404, "no such tunnel", keepAlive);
    }
    QByteArray error;
    const std::optional<TTunnelPost> post = ParseTunnelPostBody(Request.Body, error);
    if (!post) {
        LogFor(Connection, true, QStringLiteral("%1: tunnel POST refused: %2").arg(Connection->Peer, QString::fromLatin1(error)));
        return Respond(Connection, 400, error, keepAlive);
    }
    QString warning;
    // Accept's status is passed straight back: 200, 404 for a tunnel whose GET has ended, or 409
    // for a sequence out of order.
    const int status = link->Accept(post->Sequence, post->Data, warning);
    if (!warning.isEmpty())
        LogFor(Connection, true, warning);
    return Respond(Connection, status, ReasonFor(status), keepAlive);
}

void THttpTunnelServer::OpenTunnel(TConnection* Connection)
{
    // Reached only from Handle while Connection is in FConnections, so found is not checked.
    const auto found = FConnections.find(Connection);
    std::unique_ptr<TConnection> owned = std::move(found->second);
    FConnections.erase(found);
    QObject::disconnect(owned->Socket.get(), nullptr, &owned->Context, nullptr);
    owned->Timeout.stop();

    QByteArray token;
    // Drawn again on a collision, so each registered tunnel has its own token.
    do
        token = NewToken();
    while (FTunnels.contains(token));
    std::unique_ptr<QTcpSocket> socket = std::move(owned->Socket);
    // The head has no Content-Length and says Connection: close, so the response body runs until
    // the socket closes and carries the session's output after these two lines.
    socket->write(QByteArrayLiteral("HTTP/1.1 200 OK\r\n"
                                    "Content-Type: application/octet-stream\r\n"
                                    "Cache-Control: no-cache, no-store\r\n"
                                    "Connection: close\r\n"
                                    "\r\n")
                  + FirstLine + "\r\n" + SendPathPrefix + token + "\r\n");
    auto link = std::make_unique<TTunnelLink>(*this, std::move(socket), token, FServer.Options().HttpIdleTimeoutMs);
    FTunnels.insert(token, link.get());
    // From here the session owns the link; bytes the reader still held after the GET are destroyed
    // with owned.
    FServer.AddSession(std::move(link));
    // The connection's context is destroyed here, after its signals were cut.
}

bool THttpTunnelServer::Respond(TConnection* Connection, int Status, const QByteArray& Text, bool KeepAlive)
{
    // Example: the text no such path gives a 13-byte body with its newline, and Content-Length 13.
    const QByteArray body = Text + '\n';
    QByteArray head = "HTTP/1.1 " + QByteArray::number(Status) + ' ' + ReasonFor(Status) + "\r\n"
                      "Content-Type: text/plain\r\n"
                      "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (!KeepAlive)
        head += "Connection: close\r\n";
    QTcpSocket& socket = *Connection->Socket;
    socket.write(head + "\r\n" + body);
    if (!KeepAlive) {
        // Only readyRead is cut: disconnected() must still reach Discard once disconnectFromHost
        // has written the answer and closed the socket.
        QObject::disconnect(&socket, &QTcpSocket::readyRead, &Connection->Context, nullptr);
        socket.disconnectFromHost(); // disconnected() then discards it
        return false;
    }
    // Requests keep being read (and answered) while answers wait unsent: a
    // client that never reads them would make them pile up here without end.
    const qint64 limit = FServer.Options().HttpOutputBacklogLimit;
    // Only what stays queued after handing the system what it takes now is checked against the
    // limit; above it, the connection is discarded with its unsent answers.
    if (socket.bytesToWrite() > limit) {
        socket.flush(); // what the system takes now does not count
        // A write error inside the flush ends the socket, and its
        // disconnected() has discarded the connection already.
        if (FConnections.find(Connection) == FConnections.end())
            return false;
        if (socket.bytesToWrite() > limit) {
            Warn(QStringLiteral("%1: closed: %2 bytes of answers not taken (more than %3); the client sends requests "
                                "without reading the answers")
                     .arg(Connection->Peer)
                     .arg(socket.bytesToWrite())
                     .arg(limit));
            Discard(Connection);
            return false;
        }
    }
    return true;
}

void THttpTunnelServer::Discard(TConnection* Connection)
{
    const auto found = FConnections.find(Connection);
    // Returning when Connection is not found lets Discard be called twice, for example by the
    // timeout and by disconnected(), without effect the second time.
    if (found == FConnections.end())
        return;
    std::unique_ptr<TConnection> owned = std::move(found->second);
    FConnections.erase(found);
    // The signals are cut before the abort so that its disconnected() does not call Discard again.
    QObject::disconnect(owned->Socket.get(), nullptr, &owned->Context, nullptr);
    owned->Socket->abort();
    // One of the socket's signals may be on the stack.
    owned->Socket.release()->deleteLater();
}

void THttpTunnelServer::Forget(TTunnelLink* Link)
{
    const auto found = FTunnels.constFind(Link->Token());
    // The pointer check erases the entry only when it still belongs to this link.
    if (found != FTunnels.constEnd() && found.value() == Link)
        FTunnels.erase(found);
}
