// The alert server's HTTP side: the client's session manager through the
// tunnel (login, alerts, pings, and recovery from every fault the server can
// inject), and the server's handling of tunnel requests sent by hand.
#include "AlertServer.h"
#include "HttpTunnelServer.h"
#include "HttpTunnels.h"
#include "MainConnectionUnit.h"
#include "P64.h"
#include "TalkWithServer.h"
#include "ZLibStreams.h"

#include "ClientServerFixture.h"
#include "TestSupport.h"

#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using TestSupport::DrainEvents;
using TestSupport::WaitFor;

namespace {

const QByteArray ReplayAlerts = "0\tBRENIK-main\tw_id=1&symbol=R%26D&last=10.50\n"
                                "0\tnews\tw_id=7&symbol=B\n"
                                "0\tunwanted\tw_id=8&symbol=C\n";

class HttpTunnelServerTest : public TClientServerFixture {
protected:
    std::unique_ptr<TAlertServer> StartServer(TServerOptions Options)
    {
        Options.TcpEnabled = false;
        Options.HttpEnabled = true;
        Options.HttpPort = 0;
        auto server = TClientServerFixture::StartServer(Options, ReplayAlerts);
        EXPECT_EQ(server->Port(), 0) << "no TCP listener without --listen";
        return server;
    }

    // A session manager whose ZVR.ini selects the tunnel.
    std::unique_ptr<TMainConnection> StartClient(quint16 HttpPort)
    {
        return TClientServerFixture::StartClient("[Connection]\r\nAddress=127.0.0.1:1\r\nUseHttpTunnel=1\r\n"
                                                 "HttpTunnelUrl=http://127.0.0.1:"
                                                 + QByteArray::number(HttpPort)
                                                 + "/tunnel\r\n[Subscriptions]\r\nnews=1\r\n");
    }
};

} // namespace

TEST_F(HttpTunnelServerTest, LogsInReceivesAlertsAndPingsThroughTheTunnel)
{
    auto server = StartServer({});
    auto client = StartClient(server->HttpPort());
    ASSERT_TRUE(WaitFor([&] { return client->StatusText() == QLatin1String("Connected!"); }));
    ASSERT_TRUE(WaitFor([&] { return Alerts.size() == 2; }));
    EXPECT_EQ(Alerts[0], "BRENIK-main\r\nw_id=1&symbol=R%26D&last=10.50");
    EXPECT_EQ(Alerts[1], "news\r\nw_id=7&symbol=B");
    EXPECT_EQ(client->SessionId().size(), 32);
    EXPECT_NE(dynamic_cast<THttpTunnel*>(client->Conversation()->Transport()), nullptr);
    EXPECT_TRUE(LogHas(QStringLiteral("(HTTP tunnel)")));

    Tick(*client, 4600);
    ASSERT_TRUE(WaitFor([&] { return client->StatusText().startsWith(QLatin1String("Working:  ")); }));
    EXPECT_EQ(server->Statistics().Connections, 1u);
    EXPECT_EQ(server->TunnelCount(), 1);
}

TEST_F(HttpTunnelServerTest, ADroppedTunnelIsRebuiltAndLogsInWithTheSessionId)
{
    TServerOptions options;
    options.DropAfterSeconds = 1;
    auto server = StartServer(options);
    auto client = StartClient(server->HttpPort());
    ASSERT_TRUE(WaitFor([&] { return !client->SessionId().isEmpty(); }));
    const QByteArray sessionId = client->SessionId();
    ASSERT_TRUE(WaitFor([&] { return client->Conversation()->State() == csClosed; }));
    EXPECT_EQ(client->Conversation()->DisconnectReason(), QStringLiteral("Unexpected disconnect from server."));

    Tick(*client);
    ASSERT_TRUE(WaitFor([&] { return LogHas(QStringLiteral("#2 logged in")); }));
    EXPECT_TRUE(LogHas(QStringLiteral("#2 logged in as \"ann\", session ") + QString::fromLatin1(sessionId)));
    bool presented = false;
    for (const QString& line : LogLines)
        presented = presented || (line.startsWith(QLatin1String("#2 (")) && line.contains(QLatin1String("\"login\""))
                                  && line.contains(QString::fromLatin1(sessionId)));
    EXPECT_TRUE(presented) << "the second login carries the session id of the first";
    ASSERT_TRUE(WaitFor([&] { return client->StatusText() == QLatin1String("Connected!"); }));
    ASSERT_TRUE(WaitFor([&] { return server->TunnelCount() == 1; })) << "the first tunnel is gone";
}

TEST_F(HttpTunnelServerTest, GarbageStopAndUnansweredPingsActThroughTheTunnelToo)
{
    {
        TServerOptions options;
        options.GarbageAfterSeconds = 0.3;
        auto server = StartServer(options);
        auto client = StartClient(server->HttpPort());
        ASSERT_TRUE(WaitFor([&] { return client->Conversation() && client->Conversation()->State() == csClosed; }));
        EXPECT_TRUE(client->Conversation()->DisconnectReason().startsWith(QLatin1String("Invalid data from server: ")));
    }
    {
        TServerOptions options;
        options.StopText = QByteArray("Closed for maintenance");
        auto server = StartServer(options);
        auto client = StartClient(server->HttpPort());
        ASSERT_TRUE(WaitFor([&] { return client->StatusText() == QLatin1String("Closed for maintenance"); }));
        EXPECT_TRUE(client->Stopped());
        ASSERT_TRUE(WaitFor([&] { return server->ConnectionCount() == 0; })) << "the server ends the tunnel after STOP";
    }
    {
        TServerOptions options;
        options.IgnorePings = true;
        auto server = StartServer(options);
        auto client = StartClient(server->HttpPort());
        ASSERT_TRUE(WaitFor([&] { return !client->SessionId().isEmpty(); }));
        for (int i = 0; i < TMainConnection::WatchdogTicks; ++i)
            Tick(*client);
        ASSERT_TRUE(WaitFor([&] { return server->Statistics().Connections == 2; })) << "the watchdog rebuilt the tunnel";
    }
}

// ---------------------------------------------------------------------------
// Requests by hand

namespace {

struct THttpAnswer {
    int Status = 0;
    QByteArray Raw;
};

// One request on a fresh connection; the answer up to the close.
THttpAnswer Exchange(quint16 Port, const QByteArray& Request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, Port);
    THttpAnswer answer;
    if (!socket.waitForConnected(5000))
        return answer;
    socket.write(Request);
    WaitFor([&] {
        answer.Raw += socket.readAll();
        return answer.Raw.contains("\r\n\r\n") && socket.state() == QAbstractSocket::UnconnectedState;
    });
    answer.Raw += socket.readAll();
    if (answer.Raw.startsWith("HTTP/1.1 "))
        answer.Status = answer.Raw.mid(9, 3).toInt();
    return answer;
}

QByteArray Post(const QByteArray& Path, const QByteArray& Body)
{
    return "POST " + Path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: "
           + QByteArray::number(Body.size()) + "\r\n\r\n" + Body;
}

QByteArray TunnelBody(qint64 Sequence, const QByteArray& Data)
{
    return "sequence=" + QByteArray::number(Sequence) + "&body=" + P64Encode(Data);
}

} // namespace

TEST_F(HttpTunnelServerTest, PostsAreAppliedInOrderOnceAndRefusedWhenTheyCannotBe)
{
    TServerOptions options;
    options.Rate = 0;
    auto server = StartServer(options);
    const quint16 port = server->HttpPort();

    QTcpSocket get;
    get.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(get.waitForConnected(5000));
    get.write("GET /tunnel HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray stream;
    ASSERT_TRUE(WaitFor([&] {
        stream += get.readAll();
        return stream.count("\r\n") >= 7; // status line, 3 headers, blank line, 2 preamble lines
    }));
    ASSERT_TRUE(stream.startsWith("HTTP/1.1 200 OK\r\n"));
    stream.remove(0, stream.indexOf("\r\n\r\n") + 4);
    QByteArray sendUrl;
    ASSERT_TRUE(TakeTunnelPreamble(stream, sendUrl));
    ASSERT_TRUE(sendUrl.startsWith("/tunnel/send/"));
    EXPECT_EQ(sendUrl.size(), qsizetype(strlen("/tunnel/send/")) + 32);

    TZLibCompressor compressor;
    compressor.Write(EncodeMessage(BuildMessage("command", "ping", "response", '1'), 3));
    compressor.Flush();
    struct TCase {
        QByteArray Request;
        int Status;
    } cases[] = {
        {Post(sendUrl, TunnelBody(0, ModeSwitchText())), 200},
        {Post(sendUrl, TunnelBody(0, ModeSwitchText())), 200}, // a repeat: acknowledged, not applied
        {Post(sendUrl, TunnelBody(5, "x")), 409},
        {Post(sendUrl, "sequence=1&body=not+p64"), 400},
        {Post("/tunnel/send/" + QByteArray(32, '0'), TunnelBody(1, "x")), 404},
        {Post("/elsewhere", TunnelBody(1, "x")), 404},
        {"GET " + sendUrl + " HTTP/1.1\r\nConnection: close\r\n\r\n", 405},
        {"GET /tunnel HTTP/1.1\r\nX: " + QByteArray(20000, 'a') + "\r\n\r\n", 431},
        {Post(sendUrl, TunnelBody(1, compressor.Output)), 200},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Exchange(port, c.Request).Status, c.Status) << c.Request.left(80).toStdString();
    EXPECT_TRUE(LogHas(QStringLiteral("sequence 5 refused, 1 expected")));

    // The mode switch was applied once, so the ping is read and answered.
    TZLibDecompressor decompressor;
    ASSERT_TRUE(WaitFor([&] {
        stream += get.readAll();
        decompressor.Write(stream);
        stream.clear();
        return decompressor.Output.size() >= FrameHeaderSize + 4;
    }));
    const QList<TFrame> frames = ExtractFrames(decompressor.Output);
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames[0].Id, 3);

    // The client's GET ending ends the session.
    get.disconnectFromHost();
    ASSERT_TRUE(WaitFor([&] { return server->ConnectionCount() == 0 && server->TunnelCount() == 0; }));
    EXPECT_EQ(Exchange(port, Post(sendUrl, TunnelBody(1, "x"))).Status, 404);
}

TEST_F(HttpTunnelServerTest, IdleTunnelsAndSilentConnectionsAreClosed)
{
    TServerOptions options;
    options.HttpIdleTimeoutMs = 200;
    options.HttpRequestTimeoutMs = 200;
    auto server = StartServer(options);
    QTcpSocket get;
    get.connectToHost(QHostAddress::LocalHost, server->HttpPort());
    ASSERT_TRUE(get.waitForConnected(5000));
    get.write("GET /tunnel HTTP/1.1\r\n\r\n");
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, server->HttpPort());
    ASSERT_TRUE(silent.waitForConnected(5000));
    silent.write("GET /tun");
    ASSERT_TRUE(WaitFor([&] { return server->TunnelCount() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return get.state() == QAbstractSocket::UnconnectedState; }));
    ASSERT_TRUE(WaitFor([&] { return silent.state() == QAbstractSocket::UnconnectedState; }));
    ASSERT_TRUE(WaitFor([&] { return server->TunnelCount() == 0 && server->ConnectionCount() == 0; }));
    EXPECT_TRUE(LogHas(QStringLiteral("no data for 200 ms, closed")));
}

// A request behind an empty Transfer-Encoding and a chunked one is never read
// as a request of its own: the first is refused and the connection closed.
TEST_F(HttpTunnelServerTest, ASmuggledRequestIsNeverAnswered)
{
    auto server = StartServer({});
    const THttpAnswer answer = Exchange(server->HttpPort(),
                                        "POST /tunnel/send/x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding:\r\n"
                                        "Transfer-Encoding: chunked\r\nContent-Length: 0\r\n\r\n"
                                        "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(answer.Status, 411);
    EXPECT_EQ(answer.Raw.count("HTTP/1.1 "), 1) << answer.Raw.toStdString();
}

namespace {

// A client that writes and never reads: a plain socket, so that nothing
// takes the answers off the system's buffers behind the test's back.
class TNonReadingClient {
public:
    explicit TNonReadingClient(quint16 Port)
    {
        FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(Port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(FSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    ~TNonReadingClient() { ::close(FSocket); }
    TNonReadingClient(const TNonReadingClient&) = delete;
    TNonReadingClient& operator=(const TNonReadingClient&) = delete;

    // This end's port, as the server's log names the peer.
    quint16 LocalPort() const
    {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &size);
        return ntohs(address.sin_port);
    }
    // Sends what the system takes now; false once the server has closed.
    bool Send(const QByteArray& Data, qint64& Sent)
    {
        const ssize_t n = ::send(FSocket, Data.constData(), size_t(Data.size()), MSG_NOSIGNAL);
        if (n > 0)
            Sent += n;
        return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS || errno == ENOTCONN;
    }

private:
    int FSocket = -1;
};

} // namespace

// Pipelined requests from a client that never reads the answers: the unsent
// answers are capped, the connection is closed with one warning, and the
// lines it causes are limited, whichever request it repeats.
TEST_F(HttpTunnelServerTest, AClientThatNeverReadsItsAnswersIsClosedWithOneWarning)
{
    constexpr qint64 MaxSent = qint64(8) * 1024 * 1024;
    const QByteArray requests[] = {
        "GET / HTTP/1.1\r\n\r\n",                    // 404, no line
        "POST /tunnel/send/x HTTP/1.1\r\n\r\n",      // 404, a line each before
        "GET /tunnel/send/x HTTP/1.1\r\nX: y\r\n\r\n", // 405
    };
    auto server = StartServer({});
    for (const QByteArray& request : requests) {
        SCOPED_TRACE(request.toStdString());
        LogLines.clear();
        QByteArray burst;
        while (burst.size() < 64 * 1024)
            burst += request;
        TNonReadingClient client(server->HttpPort());
        ASSERT_TRUE(WaitFor([&] { return server->OpenConnections() == 1; }));
        const QString peer = QStringLiteral("127.0.0.1:%1").arg(client.LocalPort());
        qint64 sent = 0;
        bool open = true;
        while (open && sent < MaxSent) {
            open = client.Send(burst, sent);
            DrainEvents();
        }
        EXPECT_FALSE(open) << sent << " bytes of requests sent and the connection is still open";
        ASSERT_TRUE(WaitFor([&] { return server->OpenConnections() == 0; }));
        qsizetype lines = 0, closing = 0;
        for (const QString& line : LogLines) {
            lines += line.contains(peer);
            closing += line.contains(peer) && line.contains(QLatin1String("bytes of answers not taken"));
        }
        EXPECT_EQ(closing, 1);
        EXPECT_LE(lines, THttpTunnelServer::MaxLogLinesPerConnection + 2) << LogLines.join('\n').toStdString();
    }
    // The server goes on serving.
    EXPECT_EQ(Exchange(server->HttpPort(), "GET /x HTTP/1.1\r\nConnection: close\r\n\r\n").Status, 404);
}
