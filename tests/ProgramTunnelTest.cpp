// The whole client through the HTTP tunnel: the main window logs in to the
// real BrenikAlertServer program started with --http only, and alerts reach
// the alert windows. (A program of its own: the session manager is one per
// process and reads ZVR.ini once.)
#include "AlertWindowUnit.h"
#include "BrenikAlertsMain.h"
#include "HttpTunnels.h"
#include "MainConnectionUnit.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// The folder holding the built programs, set at build time; the server is started from here.
const QString BinDir = QStringLiteral(BRENIK_BIN_DIR);
constexpr int TimeoutMs = 10000;
} // namespace

TEST(ProgramTunnel, LogsInAndReceivesAlertsThroughTheServersHttpSide)
{
    QTemporaryDir dir;
    QProcess server;
    server.setProgram(BinDir + QStringLiteral("/BrenikAlertServer"));
    // Port 0 lets the server choose a free port, so the real tunnel URL has to be read back from
    // what it prints.
    server.setArguments({QStringLiteral("--http"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--quiet"),
                         QStringLiteral("--rate"), QStringLiteral("200")});
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start();
    QString url;
    static const QRegularExpression tunnelLine(QStringLiteral("^http tunnel on (http://127\\.0\\.0\\.1:\\d+/tunnel)"));
    QByteArray printed;
    // Reads the server's output line by line until the tunnel line yields the URL or the server
    // has exited; every line is kept in printed so a failure can show it.
    TestSupport::WaitFor([&] {
        while (server.canReadLine()) {
            const QByteArray line = server.readLine();
            printed += line;
            const auto match = tunnelLine.match(QString::fromUtf8(line));
            if (match.hasMatch())
                url = match.captured(1);
        }
        return !url.isEmpty() || server.state() == QProcess::NotRunning;
    }, TimeoutMs);
    ASSERT_FALSE(url.isEmpty()) << "the server did not start its HTTP side: " << printed.toStdString();
    // With only --http given, no TCP listening line may have been printed.
    EXPECT_FALSE(printed.contains("listening on")) << "--http alone serves no TCP";

    // Address names port 1 rather than the server, so a login can only succeed through
    // HttpTunnelUrl.
    ASSERT_TRUE(TestSupport::WriteFile(dir.filePath(QStringLiteral("ZVR.ini")),
                                       "[Connection]\nAddress=127.0.0.1:1\nUseHttpTunnel=1\nHttpTunnelUrl=" + url.toLatin1() + "\n"));
    // The session manager reads ZVR.ini from the current folder when the program is built, so the
    // folder is switched only for the construction and restored at once.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    auto program = std::make_unique<TBrenikProgram>(dir.filePath(QStringLiteral("BrenikAlerts.reg")));
    QDir::setCurrent(previous);
    TMainForm* form = program->MainForm();
    form->show();
    form->UsernameEdit->setText(QStringLiteral("trader"));
    form->PasswordEdit->setText(QStringLiteral("secret"));
    form->LoginButton->click();

    ASSERT_TRUE(TestSupport::WaitFor([&] { return form->StatusLabel->text() == QStringLiteral("Connected!"); }, TimeoutMs))
        << form->StatusLabel->text().toStdString();
    ASSERT_NE(MainConnection()->Conversation(), nullptr);
    // The conversation's transport must be the HTTP tunnel, not a plain socket.
    EXPECT_NE(dynamic_cast<THttpTunnel*>(MainConnection()->Conversation()->Transport()), nullptr);
    TAlertForm* quickStrike = form->AlertWindow(0);
    EXPECT_TRUE(TestSupport::WaitFor([&] { return !quickStrike->QuickStrikeList().isEmpty(); }, TimeoutMs));

    form->close();
    // The alert window pointers are collected before the program is destroyed, and the windows are
    // hidden afterwards.
    std::array<TAlertForm*, TMainForm::AlertWindowCount> windows{};
    for (int i = 0; i < TMainForm::AlertWindowCount; ++i)
        windows[i] = form->AlertWindow(i);
    program.reset();
    for (TAlertForm* window : windows)
        window->hide();
    // The server gets a polite stop first and is killed only if it is still running after the
    // timeout.
    server.terminate();
    if (!server.waitForFinished(TimeoutMs))
        server.kill();
}
