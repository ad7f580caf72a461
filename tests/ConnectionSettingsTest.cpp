// The optional [Connection] settings of ZVR.ini: what is read, what cannot be
// used, and that the session manager then attempts no connection, says why on
// the status line and once in the debug window, and otherwise sets them all
// on every new conversation.
#include "Connection/ConnectionSettings.h"

#include "IniFiles.h"
#include "MainConnectionUnit.h"
#include "MiscDebugWindows.h"
#include "TalkWithServer.h"
#include "TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QString WriteIni(const QTemporaryDir& Dir, const QByteArray& Connection)
{
    const QString path = Dir.filePath(QStringLiteral("ZVR.ini"));
    EXPECT_TRUE(TestSupport::WriteFile(path, "[Connection]\r\nAddress=127.0.0.1:1\r\n" + Connection));
    return path;
}

} // namespace

TEST(ConnectionSettings, AbsentKeysKeepThePlainTcpConnection)
{
    QTemporaryDir dir;
    QString error;
    // With no extra lines only Address is set. The four checks below are the defaults: no tunnel,
    // no proxy, SocksLevel 0 and a 30000 ms request timeout.
    const TConnectionSettings s = ReadConnectionSettings(TIniFile(WriteIni(dir, "")), error);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_FALSE(s.UseHttpTunnel);
    EXPECT_TRUE(s.Proxy.isEmpty());
    EXPECT_EQ(s.SocksLevel, 0);
    EXPECT_EQ(s.RequestTimeout, 30000);
}

TEST(ConnectionSettings, ReadsEveryKeyAndRefusesWhatCannotBeUsed)
{
    // Lines are appended after the Address line. Error is the exact message expected, in the form
    // "ZVR.ini [Connection] key=value: reason".
    struct TCase {
        QByteArray Lines;
        QString Error; // empty: usable
    } cases[] = {
        {"UseHttpTunnel=1\nHttpTunnelUrl=https://h.example/tunnel\nProxy=p\nProxyPort=3128\nRequestTimeout=0\n", ""},
        {"UseHttpTunnel=yes\n", ""}, // only "1" turns it on
        {"SocksServer=s\nSocksPort=1080\nSocksLevel=4\n", ""},
        {"UseHttpTunnel=1\n", "ZVR.ini [Connection] HttpTunnelUrl=: UseHttpTunnel=1 needs the tunnel's URL"},
        {"UseHttpTunnel=1\nHttpTunnelUrl=ftp://h/x\n", "ZVR.ini [Connection] HttpTunnelUrl=ftp://h/x: not an http:// or https:// URL"},
        {"Proxy=p\n", "ZVR.ini [Connection] ProxyPort=: not a port number from 1 to 65535"},
        {"Proxy=p\nProxyPort=70000\n", "ZVR.ini [Connection] ProxyPort=70000: not a port number from 1 to 65535"},
        {"SocksServer=s\nSocksLevel=5\nSocksPort=x\n", "ZVR.ini [Connection] SocksPort=x: not a port number from 1 to 65535"},
        {"SocksServer=s\nSocksPort=1080\nSocksLevel=6\n", "ZVR.ini [Connection] SocksLevel=6: must be 4 or 5"},
        {"SocksServer=s\nSocksPort=1080\n", "ZVR.ini [Connection] SocksLevel=: must be 4 or 5"},
        {"SocksLevel=5\nSocksPort=1080\n", "ZVR.ini [Connection] SocksServer=: SocksLevel needs the SOCKS server's host"},
        {"UseHttpTunnel=1\nHttpTunnelUrl=http://h/\nSocksServer=s\nSocksPort=1\nSocksLevel=4\n",
         "ZVR.ini [Connection] SocksLevel=4: the HTTP tunnel cannot go through SOCKS 4; use 5 or an HTTP proxy"},
        {"RequestTimeout=-1\n", "ZVR.ini [Connection] RequestTimeout=-1: not a number of milliseconds of 0 or more"},
        // SOCKS 5 gives each credential one length byte, on both transports;
        // the value is not repeated (it may be a password).
        {"SocksServer=s\nSocksPort=1080\nSocksLevel=5\nSocksUsercode=" + QByteArray(255, 'u') + "\nSocksPassword="
             + QByteArray(255, 'p') + "\n",
         ""},
        {"SocksServer=s\nSocksPort=1080\nSocksLevel=5\nSocksUsercode=" + QByteArray(256, 'u') + "\n",
         "ZVR.ini [Connection] SocksUsercode: 256 characters; SOCKS 5 allows at most 255"},
        {"UseHttpTunnel=1\nHttpTunnelUrl=http://h/\nSocksServer=s\nSocksPort=1080\nSocksLevel=5\nSocksUsercode=ann\n"
         "SocksPassword=" + QByteArray(300, 'p') + "\n",
         "ZVR.ini [Connection] SocksPassword: 300 characters; SOCKS 5 allows at most 255"},
        {"SocksServer=s\nSocksPort=1080\nSocksLevel=4\nSocksUsercode=" + QByteArray(300, 'u') + "\n", ""}, // a user id
    };
    // Each case gets its own temporary folder, so no file from an earlier case is read. On failure
    // the case's lines are printed beside the mismatch.
    for (const TCase& c : cases) {
        QTemporaryDir dir;
        QString error;
        // The settings themselves are discarded; only the error text is compared.
        ReadConnectionSettings(TIniFile(WriteIni(dir, c.Lines)), error);
        EXPECT_EQ(error, c.Error) << c.Lines.toStdString();
    }
}

TEST(ConnectionSettings, EveryNewConversationGetsThemAll)
{
    QTemporaryDir dir;
    TMainConnection session(WriteIni(dir, "UseHttpTunnel=1\nHttpTunnelUrl=http://127.0.0.1:1/tunnel\n"
                                          "Proxy=proxy.example\nProxyPort=3128\nProxyUsername=u\nProxyPassword=p\n"
                                          "SocksServer=socks.example\nSocksPort=1080\nSocksLevel=5\n"
                                          "SocksUsercode=su\nSocksPassword=sp\nRequestTimeout=2500\n"));
    // Stopping the timer keeps its ticks from starting or replacing a conversation in the middle
    // of the checks; the test drives Reset itself.
    session.Timer()->stop();
    ASSERT_TRUE(session.SettingsError().isEmpty()) << session.SettingsError().toStdString();
    // Reset followed by draining the event queue lets the session create a new conversation, which
    // Conversation() then returns.
    session.Reset();
    TestSupport::DrainEvents();
    TTalkWithServer* c = session.Conversation();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->UseHttpTunnel, 1);
    EXPECT_EQ(c->HttpTunnelUrl, "http://127.0.0.1:1/tunnel");
    // ServerAddress comes from the Address line that WriteIni always writes, not from the lines
    // passed here.
    EXPECT_EQ(c->ServerAddress, "127.0.0.1:1");
    EXPECT_EQ(c->Proxy, "proxy.example");
    EXPECT_EQ(c->ProxyPort, 3128);
    EXPECT_EQ(c->ProxyUsername, "u");
    EXPECT_EQ(c->ProxyPassword, "p");
    EXPECT_EQ(c->SocksServer, "socks.example");
    EXPECT_EQ(c->SocksPort, 1080);
    EXPECT_EQ(c->SocksLevel, 5);
    EXPECT_EQ(c->SocksUsercode, "su");
    EXPECT_EQ(c->SocksPassword, "sp");
    EXPECT_EQ(c->RequestTimeout, 2500);
}

TEST(ConnectionSettings, UnusableSettingsAttemptNoConnectionAndAreReportedOnce)
{
    QTemporaryDir dir;
    // SocksLevel=3 is neither 4 nor 5, so the settings are unusable from construction on.
    TMainConnection session(WriteIni(dir, "SocksServer=s\nSocksPort=1080\nSocksLevel=3\n"));
    session.Timer()->stop();
    const QString expected = QStringLiteral("ZVR.ini [Connection] SocksLevel=3: must be 4 or 5");
    EXPECT_EQ(session.SettingsError(), expected);
    // Shown, or waiting for the window's next tick.
    const auto logged = [&] {
        // Counts the expected message in the window's text plus its pending text. With no
        // DebugWindow the count is 0.
        return DebugWindow ? int((DebugWindow->MemoText() + DebugWindow->PendingText()).count(expected)) : 0;
    };
    // The baseline is taken after construction, so only entries made by the steps below count
    // toward the single report.
    const int before = logged();
    // Supplying a user name and password is what would otherwise lead to a connection attempt.
    session.SetUserName(QStringLiteral("ann"));
    session.SetPassword(QStringLiteral("pw"));
    TestSupport::DrainEvents();
    EXPECT_EQ(session.Conversation(), nullptr);
    EXPECT_EQ(session.StatusText(), expected);
    // Looping one tick past WatchdogTicks lets the tick count pass that constant.
    for (int i = 0; i < TMainConnection::WatchdogTicks + 1; ++i)
        session.Tick(); // the watchdog asks again: still nothing
    session.Reset();
    TestSupport::DrainEvents();
    EXPECT_EQ(session.Conversation(), nullptr);
    EXPECT_EQ(session.StatusText(), expected);
    // Across the login, the watchdog ticks and the Reset, the message reaches the debug window
    // exactly once.
    EXPECT_EQ(logged() - before, 1);
}
