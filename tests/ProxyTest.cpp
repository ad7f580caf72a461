// Both transports through real proxies on loopback: Debian's tinyproxy (HTTP
// proxy, with and without basic authentication) and dante's danted (SOCKS 5
// with and without user name and password, and SOCKS 4), each started by the
// test with a configuration it writes into a temporary folder, between the
// client's session manager and the local alert server. The proxies' logs show
// that the traffic went through them.
//
// A proxy that cannot start fails its test with the reason. SOCKS 5 user name
// authentication in danted checks the system's password database, so that
// case creates (when run as root, as CI does) the account SocksUser with a
// known password; without root it fails and says so.
#include "AlertServer.h"
#include "HttpTunnels.h"
#include "MainConnectionUnit.h"
#include "TalkWithServer.h"

#include "TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <unistd.h>

using TestSupport::DrainEvents;
using TestSupport::WaitFor;

namespace {

const char* const SocksUser = "brenik-socks-test";
const char* const SocksPassword = "Tunnel-Test-9";
const char* const ProxyUser = "ann";
const char* const ProxyPassword = "proxy-secret";

quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Daemons and account tools live in sbin, which a non-login PATH may lack.
QString Program(const QString& Name)
{
    const QString found = QStandardPaths::findExecutable(Name);
    if (!found.isEmpty())
        return found;
    const QString inSbin = QStandardPaths::findExecutable(Name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return inSbin.isEmpty() ? Name : inSbin;
}

QByteArray ReadAll(const QString& Path)
{
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs a program as a proxy until destroyed. Start() tells why it could not
// start; an empty text means it accepts connections on Port.
class TProxyProcess {
public:
    ~TProxyProcess()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.terminate();
            if (!FProcess.waitForFinished(3000)) {
                FProcess.kill();
                FProcess.waitForFinished(3000);
            }
        }
    }

    QString Start(const QString& Program, const QStringList& Arguments, quint16 Port, const QString& LogFile)
    {
        FLogFile = LogFile;
        FProcess.setProcessChannelMode(QProcess::MergedChannels);
        FProcess.start(Program, Arguments);
        if (!FProcess.waitForStarted(5000))
            return QStringLiteral("%1 did not start: %2 (is it installed? scripts/install-deps installs it)")
                .arg(Program, FProcess.errorString());
        const bool listening = WaitFor([&] {
            if (FProcess.state() == QProcess::NotRunning)
                return true;
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, Port);
            return probe.waitForConnected(100);
        }, 10000);
        if (FProcess.state() == QProcess::NotRunning || !listening)
            return QStringLiteral("%1 does not accept connections on port %2; its output: %3; its log: %4")
                .arg(Program)
                .arg(Port)
                .arg(QString::fromLocal8Bit(FProcess.readAll()), QString::fromLocal8Bit(ReadAll(FLogFile)));
        return {};
    }

    QByteArray Log() const { return ReadAll(FLogFile); }

private:
    QProcess FProcess;
    QString FLogFile;
};

enum class TProxyKind { HttpOpen, HttpAuth, Socks5Open, Socks5Auth, Socks4 };

struct TCase {
    const char* Name;
    TProxyKind Kind;
    bool Tunnel; // else the TCP transport
};

class ProxyTest : public ::testing::TestWithParam<TCase> {
protected:
    void SetUp() override
    {
        TServerOptions options;
        options.Port = 0;
        options.HttpEnabled = true;
        options.HttpPort = 0;
        options.Rate = 0;
        Server = std::make_unique<TAlertServer>(options);
        Server->OnLog = [](const QString&) {};
        ASSERT_TRUE(Server->Listen()) << Server->ErrorText().toStdString();
    }

    // Starts the proxy of the case; the reason when it cannot.
    QString StartProxy(TProxyKind Kind)
    {
        ProxyPort = FreePort();
        const QString log = Dir.filePath(QStringLiteral("proxy.log"));
        const QString config = Dir.filePath(QStringLiteral("proxy.conf"));
        QByteArray text;
        if (Kind == TProxyKind::HttpOpen || Kind == TProxyKind::HttpAuth) {
            // Running as root without a User line keeps root: tinyproxy only
            // warns. A User would need a log folder that user can write.
            text = "Port " + QByteArray::number(ProxyPort) + "\nListen 127.0.0.1\nTimeout 600\nMaxClients 20\n"
                   "Allow 127.0.0.1\nLogLevel Info\nLogFile \"" + log.toLocal8Bit() + "\"\n"
                   "PidFile \"" + Dir.filePath(QStringLiteral("proxy.pid")).toLocal8Bit() + "\"\n";
            if (Kind == TProxyKind::HttpAuth)
                text += QByteArray("BasicAuth ") + ProxyUser + ' ' + ProxyPassword + '\n';
            if (!TestSupport::WriteFile(config, text))
                return QStringLiteral("cannot write %1").arg(config);
            return Proxy.Start(Program(QStringLiteral("tinyproxy")), {QStringLiteral("-d"), QStringLiteral("-c"), config},
                               ProxyPort, log);
        }
        if (Kind == TProxyKind::Socks5Auth) {
            const QString account = CreateSocksAccount();
            if (!account.isEmpty())
                return account;
        }
        const bool root = ::geteuid() == 0;
        text = "logoutput: " + log.toLocal8Bit() + "\n"
               "internal: 127.0.0.1 port = " + QByteArray::number(ProxyPort) + "\n"
               "external: 127.0.0.1\n"
               "clientmethod: none\n"
               + QByteArray(Kind == TProxyKind::Socks5Auth ? "socksmethod: username\n" : "socksmethod: none\n")
               // The log folder belongs to the test's user: danted keeps it.
               + (root ? QByteArray("user.privileged: root\nuser.unprivileged: root\n") : QByteArray())
               + "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 log: error }\n"
                 "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 log: connect error }\n";
        if (!TestSupport::WriteFile(config, text))
            return QStringLiteral("cannot write %1").arg(config);
        return Proxy.Start(Program(QStringLiteral("danted")),
                           {QStringLiteral("-f"), config, QStringLiteral("-p"), Dir.filePath(QStringLiteral("proxy.pid")),
                            QStringLiteral("-N"), QStringLiteral("1")},
                           ProxyPort, log);
    }

    static QString CreateSocksAccount()
    {
        if (::geteuid() != 0)
            return QStringLiteral("SOCKS 5 user name authentication needs the account %1 in the system's password "
                                  "database; creating it needs root")
                .arg(QLatin1String(SocksUser));
        QProcess id;
        id.start(Program(QStringLiteral("id")), {QLatin1String(SocksUser)});
        id.waitForFinished(5000);
        if (id.exitCode() != 0) {
            QProcess add;
            add.setProcessChannelMode(QProcess::MergedChannels);
            add.start(Program(QStringLiteral("useradd")), {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                                                  QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"),
                                                  QLatin1String(SocksUser)});
            if (!add.waitForFinished(10000) || add.exitCode() != 0)
                return QStringLiteral("cannot create the account %1: %2")
                    .arg(QLatin1String(SocksUser), QString::fromLocal8Bit(add.readAll()));
        }
        QProcess password;
        password.setProcessChannelMode(QProcess::MergedChannels);
        password.start(Program(QStringLiteral("chpasswd")), {});
        password.write(QByteArray(SocksUser) + ':' + SocksPassword + '\n');
        password.closeWriteChannel();
        if (!password.waitForFinished(10000) || password.exitCode() != 0)
            return QStringLiteral("cannot set the password of %1: %2")
                .arg(QLatin1String(SocksUser), QString::fromLocal8Bit(password.readAll()));
        return {};
    }

    // The [Connection] section for the case, and a session manager reading it
    // that logs in at once.
    std::unique_ptr<TMainConnection> StartClient(const TCase& Case, const QByteArray& ProxyPasswordText = ProxyPassword)
    {
        QByteArray ini = "[Connection]\nAddress=127.0.0.1:" + QByteArray::number(Server->Port()) + "\n";
        if (Case.Tunnel)
            ini += "UseHttpTunnel=1\nHttpTunnelUrl=http://127.0.0.1:" + QByteArray::number(Server->HttpPort()) + "/tunnel\n";
        const QByteArray port = QByteArray::number(ProxyPort);
        switch (Case.Kind) {
        case TProxyKind::HttpAuth:
            ini += QByteArray("ProxyUsername=") + ProxyUser + "\nProxyPassword=" + ProxyPasswordText + "\n";
            [[fallthrough]];
        case TProxyKind::HttpOpen:
            ini += "Proxy=127.0.0.1\nProxyPort=" + port + "\n";
            break;
        case TProxyKind::Socks5Auth:
            ini += QByteArray("SocksUsercode=") + SocksUser + "\nSocksPassword=" + SocksPassword + "\n";
            [[fallthrough]];
        case TProxyKind::Socks5Open:
            ini += "SocksServer=127.0.0.1\nSocksPort=" + port + "\nSocksLevel=5\n";
            break;
        case TProxyKind::Socks4:
            ini += "SocksServer=127.0.0.1\nSocksPort=" + port + "\nSocksLevel=4\n";
            break;
        }
        const QString path = Dir.filePath(QStringLiteral("ZVR.ini"));
        EXPECT_TRUE(TestSupport::WriteFile(path, ini));
        auto client = std::make_unique<TMainConnection>(path);
        EXPECT_TRUE(client->SettingsError().isEmpty()) << client->SettingsError().toStdString();
        client->Timer()->stop();
        client->SetUserName(QStringLiteral("ann"));
        client->SetPassword(QStringLiteral("pw"));
        return client;
    }

    QTemporaryDir Dir;
    std::unique_ptr<TAlertServer> Server;
    TProxyProcess Proxy;
    quint16 ProxyPort = 0;
};

} // namespace

TEST_P(ProxyTest, LogsInThroughTheProxy)
{
    const TCase& c = GetParam();
    const QString failure = StartProxy(c.Kind);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    auto client = StartClient(c);
    ASSERT_TRUE(WaitFor([&] { return client->StatusText() == QLatin1String("Connected!"); }, 15000))
        << "status \"" << client->StatusText().toStdString() << "\", reason \""
        << (client->Conversation() ? client->Conversation()->DisconnectReason().toStdString() : std::string())
        << "\"; proxy log:\n" << Proxy.Log().toStdString();
    EXPECT_EQ(client->SessionId().size(), 32);
    EXPECT_EQ(dynamic_cast<THttpTunnel*>(client->Conversation()->Transport()) != nullptr, c.Tunnel);

    // The proxy carried it: its log names the server's port.
    const quint16 target = c.Tunnel ? Server->HttpPort() : Server->Port();
    const QByteArray log = Proxy.Log();
    const bool http = c.Kind == TProxyKind::HttpOpen || c.Kind == TProxyKind::HttpAuth;
    const QByteArray mark = http ? "127.0.0.1:" + QByteArray::number(target) + "/tunnel"
                                 : "127.0.0.1." + QByteArray::number(target);
    EXPECT_TRUE(log.contains(mark)) << "no " << mark.toStdString() << " in the proxy's log:\n" << log.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Proxies, ProxyTest,
                         ::testing::Values(TCase{"TunnelViaHttpProxy", TProxyKind::HttpOpen, true},
                                           TCase{"TunnelViaHttpProxyWithBasicAuth", TProxyKind::HttpAuth, true},
                                           TCase{"TunnelViaSocks5", TProxyKind::Socks5Open, true},
                                           TCase{"TunnelViaSocks5WithPassword", TProxyKind::Socks5Auth, true},
                                           TCase{"TcpViaSocks5", TProxyKind::Socks5Open, false},
                                           TCase{"TcpViaSocks5WithPassword", TProxyKind::Socks5Auth, false},
                                           TCase{"TcpViaSocks4", TProxyKind::Socks4, false}),
                         [](const ::testing::TestParamInfo<TCase>& Info) { return std::string(Info.param.Name); });

// Missing or wrong proxy credentials: the proxy's refusal fails the
// connection with its status and reason, and its error page never reaches
// the conversation. (tinyproxy answers a wrong password with 401.)
TEST_F(ProxyTest, AProxyRefusalFailsWithTheProxysStatus)
{
    const QString failure = StartProxy(TProxyKind::HttpAuth);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    struct TRefusal {
        TProxyKind Settings;
        QByteArray Password;
        std::string Reason;
    } refusals[] = {
        {TProxyKind::HttpOpen, "", "THttpTunnel.Connect, HTTP status 407, Proxy Authentication Required"},
        {TProxyKind::HttpAuth, "wrong", "THttpTunnel.Connect, HTTP status 401, Unauthorized"},
    };
    for (const TRefusal& r : refusals) {
        auto client = StartClient(TCase{"", r.Settings, true}, r.Password);
        ASSERT_TRUE(WaitFor([&] { return client->Conversation() && client->Conversation()->State() == csClosed; }, 15000));
        EXPECT_EQ(client->Conversation()->DisconnectReason().toStdString(), r.Reason);
        EXPECT_TRUE(client->StatusText().isEmpty());
    }
    EXPECT_EQ(Server->Statistics().Connections, 0u);
}
