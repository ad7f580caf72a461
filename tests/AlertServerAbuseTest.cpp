// The alert server under abuse: many connections that send garbage, half a
// mode switch, a login of 10 MB or nothing at all, while one well-behaved
// client keeps listening and pinging. None of the abusers may stall that
// client or stay open: each is closed, with a warning naming it, and the
// server is left with the one good connection. Then more connections than
// the server's limits allow, and than its descriptors allow.
#include "AlertServer.h"
#include "TalkWithServer.h"

#include "TestPeer.h"
#include "TestSupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>
#include <sys/resource.h>
#include <vector>

using TestSupport::WaitFor;

namespace {

// The client's bytes for one request inside a fresh zlib stream, behind the
// mode switch.
QByteArray CompressedRequest(const TMessageToServer& Message, qint32 Id)
{
    const QByteArray plain = EncodeMessage(Message, Id);
    z_stream z{};
    deflateInit(&z, Z_DEFAULT_COMPRESSION);
    QByteArray out(qsizetype(deflateBound(&z, uLong(plain.size())) + 64), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.constData()));
    z.avail_in = uInt(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_SYNC_FLUSH);
    out.resize(out.size() - qsizetype(z.avail_out));
    deflateEnd(&z);
    return ModeSwitchText() + out;
}

struct TAbuser {
    const char* Kind;
    QByteArray Bytes; // sent once connected; empty: sends nothing
};

} // namespace

TEST(AlertServerAbuseTest, AbusersAreClosedWithAWarningWhileAGoodClientIsServed)
{
    TServerOptions options;
    options.ListenAddress = QHostAddress(QHostAddress::LocalHost);
    options.Port = 0;
    options.Rate = 200;
    options.LoginTimeoutSeconds = 1; // the silent and the half-switched ones
    TAlertServer server(options);
    QStringList log;
    server.OnLog = [&log](const QString& Line) { log.append(Line); };
    ASSERT_TRUE(server.Listen()) << server.ErrorText().toStdString();

    // The good client: the conversation the program uses, listening on the
    // main category.
    TTalkWithServer good;
    good.ServerAddress = QStringLiteral("127.0.0.1:%1").arg(server.Port());
    int alerts = 0, pingAnswers = 0, failures = 0;
    good.SendMessage(BuildMessage("command", "login", "username", "ann", "password", "pw", "session_id", ""), true,
                     [&](bool Success, const QByteArray&, const TMessageToServer&) { failures += !Success; });
    good.SendMessage(BuildMessage("command", "listen_for_alerts"), true,
                     [&](bool Success, const QByteArray&, const TMessageToServer&) { Success ? ++alerts : ++failures; });
    good.SendMessage(BuildMessage("command", "add_alert_category", "category", "BRENIK-main"));
    good.Connect();
    ASSERT_TRUE(WaitFor([&] { return alerts > 0; })) << "the good client gets alerts before the abuse";

    const QByteArray hugeLogin = CompressedRequest(
        BuildMessage("command", "login", "username", "mallory", "password", QByteArray(10 * 1024 * 1024, 'x')), 1);
    const std::vector<TAbuser> kinds = {
        {"garbage", QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n") + QByteArray(3000, '\xff')},
        {"half a mode switch", "command=set_output&mode=zlib\r\ncommand=set_in"},
        {"a login of 10 MB", hugeLogin},
        {"nothing", QByteArray()},
        {"garbage after the mode switch", ModeSwitchText() + QByteArray(5000, '\x07')},
    };
    constexpr int PerKind = 8;
    std::vector<std::unique_ptr<QTcpSocket>> abusers;
    std::vector<const char*> abuserKinds;
    for (int round = 0; round < PerKind; ++round)
        for (const TAbuser& kind : kinds) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress(QHostAddress::LocalHost), server.Port());
            const QByteArray bytes = kind.Bytes;
            QTcpSocket* raw = socket.get();
            QObject::connect(raw, &QTcpSocket::connected, raw, [raw, bytes] {
                if (!bytes.isEmpty())
                    raw->write(bytes);
            });
            abusers.push_back(std::move(socket));
            abuserKinds.push_back(kind.Kind);
        }
    const int abuserCount = int(abusers.size());
    const int alertsAtStart = alerts;

    // The good client pings all along and gets every answer.
    int pingsSent = 0;
    const auto ping = [&] {
        ++pingsSent;
        good.SendMessage(BuildMessage("command", "ping", "response", '1'), false,
                         [&](bool Success, const QByteArray&, const TMessageToServer&) { Success ? ++pingAnswers : ++failures; });
    };
    const auto allClosed = [&] {
        for (const auto& socket : abusers)
            if (socket->state() != QAbstractSocket::UnconnectedState)
                return false;
        return true;
    };
    bool closed = false;
    for (int i = 0; i < 100 && !closed; ++i) {
        ping();
        closed = WaitFor(allClosed, 100);
    }
    EXPECT_TRUE(closed || WaitFor(allClosed, 10000)) << "every abuser is closed by the server";
    ping();
    ASSERT_TRUE(WaitFor([&] { return pingAnswers == pingsSent; })) << pingAnswers << " of " << pingsSent << " pings answered";
    const int alertsAfterAbuse = alerts;
    EXPECT_GT(alertsAfterAbuse, alertsAtStart) << "alerts kept coming during the abuse";
    EXPECT_TRUE(WaitFor([&] { return alerts > alertsAfterAbuse; })) << "and still come after it";
    EXPECT_EQ(good.State(), csConnected);
    EXPECT_EQ(failures, 0);

    EXPECT_TRUE(WaitFor([&] { return server.ConnectionCount() == 1; })) << server.ConnectionCount() << " connections left";
    // Connection #1 is the good client; #2 onwards the abusers, in order.
    for (int i = 0; i < abuserCount; ++i) {
        const QString prefix = QStringLiteral("#%1 warning: ").arg(i + 2);
        bool warned = false;
        for (const QString& line : log)
            warned = warned || line.startsWith(prefix);
        EXPECT_TRUE(warned) << "no warning for abuser #" << i + 2 << " (" << abuserKinds[size_t(i)] << ")";
    }
    for (const QString& line : log)
        EXPECT_FALSE(line.startsWith(QLatin1String("#1 warning"))) << line.toStdString();
}

// ---------------------------------------------------------------------------
// Connection limits, over both listeners

namespace {

// A connection from the loopback address From (any of 127.0.0.0/8), once the
// system has completed it (which it does before the server accepts).
std::unique_ptr<QTcpSocket> ConnectFrom(const char* From, quint16 Port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->bind(QHostAddress(QString::fromLatin1(From)), 0);
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), Port);
    EXPECT_TRUE(socket->waitForConnected(5000)) << From;
    return socket;
}

bool ClosedByServer(QTcpSocket& Socket)
{
    return WaitFor([&] { return Socket.state() == QAbstractSocket::UnconnectedState; });
}

qsizetype LinesWith(const QStringList& Log, const QString& Text)
{
    return Log.filter(Text).size();
}

} // namespace

TEST(AlertServerAbuseTest, ConnectionsBeyondTheTotalOrPerAddressLimitAreClosedOnBothListeners)
{
    TServerOptions options;
    options.Port = 0;
    options.HttpEnabled = true;
    options.Rate = 0;
    options.MaxConnections = 4;
    options.MaxConnectionsPerAddress = 2;
    TAlertServer server(options);
    QStringList log;
    server.OnLog = [&log](const QString& Line) { log.append(Line); };
    ASSERT_TRUE(server.Listen()) << server.ErrorText().toStdString();
    const quint16 tcp = server.Port(), http = server.HttpPort();
    const QString perAddress = QStringLiteral("connection from 127.0.0.1 refused: 2 connections from that address");
    const QString total = QStringLiteral("refused: 4 connections are open, the limit (--max-connections)");

    auto a1 = ConnectFrom("127.0.0.1", tcp);
    auto a2 = ConnectFrom("127.0.0.1", http);
    ASSERT_TRUE(WaitFor([&] { return server.OpenConnections() == 2 && server.ConnectionCount() == 1; }));
    // The third and fourth from 127.0.0.1, whichever listener: closed, one line.
    for (quint16 port : {tcp, http}) {
        auto refused = ConnectFrom("127.0.0.1", port);
        EXPECT_TRUE(ClosedByServer(*refused)) << port;
    }
    EXPECT_EQ(LinesWith(log, perAddress), 1) << log.join('\n').toStdString();
    // Other addresses fill the total; one more from yet another is closed.
    auto b1 = ConnectFrom("127.0.0.2", http);
    auto b2 = ConnectFrom("127.0.0.3", tcp);
    ASSERT_TRUE(WaitFor([&] { return server.OpenConnections() == 4; }));
    for (const char* from : {"127.0.0.4", "127.0.0.5"}) {
        auto refused = ConnectFrom(from, tcp);
        EXPECT_TRUE(ClosedByServer(*refused)) << from;
    }
    EXPECT_EQ(LinesWith(log, total), 1) << log.join('\n').toStdString();
    EXPECT_EQ(server.OpenConnections(), 4);
    EXPECT_EQ(a1->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(b1->state(), QAbstractSocket::ConnectedState);

    // A connection that ends makes room again, at both limits.
    a1->disconnectFromHost();
    ASSERT_TRUE(WaitFor([&] { return server.OpenConnections() == 3; }));
    auto a3 = ConnectFrom("127.0.0.1", http);
    a3->write("GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray answer;
    ASSERT_TRUE(WaitFor([&] {
        answer += a3->readAll();
        return answer.contains("\r\n\r\n");
    }));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 404 ")) << answer.toStdString();
    EXPECT_EQ(a3->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(server.OpenConnections(), 4);
    b2->disconnectFromHost();
    ASSERT_TRUE(WaitFor([&] { return server.OpenConnections() == 3; }));
    auto refused = ConnectFrom("127.0.0.1", tcp);
    EXPECT_TRUE(ClosedByServer(*refused));
    EXPECT_EQ(LinesWith(log, perAddress), 2) << "a new line once the address was below its limit again";
    EXPECT_EQ(LinesWith(log, total), 1);
}

// ---------------------------------------------------------------------------
// Out of descriptors

// The server program with so few descriptors that connections use them up:
// each listener says once that it pauses (no line, and no attempt, for each
// retry), and both serve again once descriptors are free.
TEST(AlertServerAbuseTest, OutOfDescriptorsBothListenersPauseOnceAndServeAgain)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime needs descriptors of its own: UBSan's vptr
    // check reads an object's vtable through a pipe, so in a process with
    // none left every such check reports "invalid vptr" and aborts. The
    // ordinary build runs this test.
    GTEST_SKIP() << "a sanitized process cannot run out of descriptors";
#endif
    constexpr rlim_t Descriptors = 40;
    constexpr int Connections = 50; // more than the server can hold
    QProcess server;
    server.setProgram(QStringLiteral(BRENIK_BIN_DIR "/BrenikAlertServer"));
    server.setArguments({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--http"),
                         QStringLiteral("127.0.0.1:0"), QStringLiteral("--rate"), QStringLiteral("0")});
    // Soft and hard limit: the server cannot raise it.
    server.setChildProcessModifier([] {
        const rlimit limit{Descriptors, Descriptors};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    QByteArray errors;
    QObject::connect(&server, &QProcess::readyReadStandardError, &server, [&] { errors += server.readAllStandardError(); });
    server.start();
    quint16 tcp = 0, http = 0;
    static const QRegularExpression tcpLine(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)"));
    static const QRegularExpression httpLine(QStringLiteral("^http tunnel on http://127\\.0\\.0\\.1:(\\d+)/tunnel"));
    WaitFor([&] {
        while (server.canReadLine()) {
            const QString line = QString::fromUtf8(server.readLine());
            if (const auto m = tcpLine.match(line); m.hasMatch())
                tcp = quint16(m.captured(1).toUInt());
            if (const auto m = httpLine.match(line); m.hasMatch())
                http = quint16(m.captured(1).toUInt());
        }
        return (tcp && http) || server.state() == QProcess::NotRunning;
    });
    ASSERT_TRUE(tcp && http) << errors.toStdString();
    const auto count = [&](const char* Text) { return QString::fromUtf8(errors).count(QLatin1String(Text)); };
    const char* const httpPausing = "warning: http: cannot accept a connection";
    const char* const tcpPausing = "warning: cannot accept a connection"; // not in the HTTP listener's line

    // Connections waiting for their request, more than the server has
    // descriptors for; then some for the TCP listener, which finds none left.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    const auto hold = [&](quint16 Port, int Count) {
        for (int i = 0; i < Count; ++i) {
            held.push_back(std::make_unique<QTcpSocket>());
            held.back()->connectToHost(QHostAddress(QHostAddress::LocalHost), Port);
        }
    };
    hold(http, Connections);
    ASSERT_TRUE(WaitFor([&] { return count(httpPausing) >= 1; }, 10000)) << errors.toStdString();
    hold(tcp, 5);
    ASSERT_TRUE(WaitFor([&] { return count(tcpPausing) >= 1; }, 10000)) << errors.toStdString();
    // Retries go on while nothing has changed; neither says so again.
    QTest::qWait(3 * TConnectionListener::AcceptRetryDelayMs);
    EXPECT_EQ(count(httpPausing), 1) << errors.toStdString();
    EXPECT_EQ(count(tcpPausing), 1) << errors.toStdString();

    // Descriptors come free: both listeners take what waits and serve again.
    // (While the closed connections that waited are taken, a listener may
    // run short once more: a new episode, with a line of its own.)
    held.clear();
    ASSERT_TRUE(WaitFor([&] {
        const qsizetype httpAgain = count("http: accepting connections again");
        return httpAgain >= 1 && count("accepting connections again") - httpAgain >= 1;
    }, 10000)) << errors.toStdString();
    QTcpSocket request;
    request.connectToHost(QHostAddress(QHostAddress::LocalHost), http);
    ASSERT_TRUE(request.waitForConnected(5000));
    request.write("GET /x HTTP/1.1\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    EXPECT_TRUE(WaitFor([&] {
        answer += request.readAll();
        return answer.contains("\r\n\r\n");
    })) << errors.toStdString();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 404 ")) << answer.toStdString();
    QTcpSocket session;
    session.connectToHost(QHostAddress(QHostAddress::LocalHost), tcp);
    ASSERT_TRUE(session.waitForConnected(5000));
    const QByteArray sessionLine = "connected from 127.0.0.1:" + QByteArray::number(session.localPort()) + '\n';
    EXPECT_TRUE(WaitFor([&] { return count(sessionLine.constData()) == 1; })) << errors.toStdString();

    server.terminate();
    if (!server.waitForFinished(5000))
        server.kill();
}
