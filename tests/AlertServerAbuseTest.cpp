// The alert server under abuse: many connections that send garbage, half a
// mode switch, a login of 10 MB or nothing at all, while one well-behaved
// client keeps listening and pinging. None of the abusers may stall that
// client or stay open: each is closed, with a warning naming it, and the
// server is left with the one good connection.
#include "AlertServer.h"
#include "TalkWithServer.h"

#include "TestPeer.h"
#include "TestSupport.h"

#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>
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
