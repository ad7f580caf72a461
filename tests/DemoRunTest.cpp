// What ./run relies on: the first layout it writes for a new user, and a
// server that cannot outlive the script that started it.
#include "AlertWindowTestUnit.h"
#include "AlertWindowUnit.h"
#include "BrenikAlertsMain.h"
#include "ExternalLinkingUnit.h"
#include "History/HistoryWindow.h"
#include "RegistrySettings.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

const QString SourceDir = QStringLiteral(BRENIK_SOURCE_DIR);
const QString BinDir = QStringLiteral(BRENIK_BIN_DIR);
constexpr int TimeoutMs = 10000;

// Room the window system may add around a window's client area.
constexpr int TitleBar = 32;
constexpr int Border = 6;
const QRect Screen(0, 0, 1280, 800);

bool RunFirstLayout(const QString& ConfigHome)
{
    QProcess script;
    script.start(SourceDir + QStringLiteral("/scripts/first-layout"), {ConfigHome});
    return script.waitForFinished(TimeoutMs) && script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
}

QByteArray ReadText(const QString& Name)
{
    QFile file(Name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether the process is gone (or only a zombie waiting to be reaped).
bool ProcessEnded(qint64 Pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(Pid));
    if (!status.open(QIODevice::ReadOnly))
        return true;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("State:"))
            return line.contains("Z") || line.contains("X");
    return false;
}

} // namespace

TEST(DemoRun, FirstLayoutOpensEveryAlertWindowTiledBesideTheMainWindowAndNothingOverlaps)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString config = dir.filePath(QStringLiteral("config"));
    const QString registry = config + QStringLiteral("/Quillet/BrenikAlerts.reg");
    ASSERT_TRUE(RunFirstLayout(config));

    TRegistrySettings settings(registry);
    ASSERT_NO_THROW(settings.Load());
    ASSERT_TRUE(settings.OpenKey(QString::fromLatin1(BrenikRegistryKey), false));
    // The main window with its frame, at its saved place.
    const QRect main(settings.ReadInteger(QStringLiteral("Main"), QStringLiteral("Left"), -1),
                     settings.ReadInteger(QStringLiteral("Main"), QStringLiteral("Top"), -1),
                     TMainForm::DesignWidth + 2 * Border, TMainForm::DesignHeight + TitleBar + Border);
    ASSERT_TRUE(Screen.contains(main));
    QList<QRect> taken{main};
    for (int id : {1, 2, 3, 4, 5, 6, 7, 8, 20, 21}) {
        SCOPED_TRACE(id);
        const QString section = QStringLiteral("Window%1").arg(id);
        EXPECT_EQ(settings.ReadString(section, QStringLiteral("Visible"), QString()), QStringLiteral("1"));
        EXPECT_EQ(settings.ReadInteger(section, QStringLiteral("State"), -1), 0);
        const QRect client(settings.ReadInteger(section, QStringLiteral("Left"), -1),
                           settings.ReadInteger(section, QStringLiteral("Top"), -1),
                           settings.ReadInteger(section, QStringLiteral("Width"), -1),
                           settings.ReadInteger(section, QStringLiteral("Height"), -1));
        EXPECT_GE(client.width(), 200);
        EXPECT_GE(client.height(), 150);
        const QRect frame = client.adjusted(-Border, -TitleBar, Border, Border);
        EXPECT_TRUE(Screen.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        for (const QRect& other : taken)
            EXPECT_FALSE(frame.intersects(other)) << "overlaps " << other.x() << "," << other.y();
        taken << frame;
    }

    // The program, with ./run's ZVR.ini, opens all ten and nothing else: the
    // alert test window, the History and the external linking windows stay
    // closed (one that opened would have to cover nothing either).
    ASSERT_TRUE(TestSupport::WriteFile(dir.filePath(QStringLiteral("ZVR.ini")),
        "[Additional Alerts 1]\nvisible=1\nw_id=20\ntitle=Top Gainers\ndisplay=pointslist\n\n"
        "[Additional Alerts 2]\nvisible=1\nw_id=21\ntitle=Top Losers\ndisplay=pointslist\n"));
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    auto program = std::make_unique<TBrenikProgram>(registry, dir.filePath(QStringLiteral("ZVR.ini")));
    TMainForm* form = program->MainForm();
    form->show(); // as ./run's client does; FormShow opens what is due
    std::array<TAlertForm*, TMainForm::AlertWindowCount> windows{};
    for (int i = 0; i < TMainForm::AlertWindowCount; ++i) {
        windows[i] = form->AlertWindow(i);
        EXPECT_TRUE(windows[i]->isVisible()) << i;
    }
    // (Positions beyond this headless screen are pulled onto it; sizes stay.)
    EXPECT_EQ(form->AlertWindow(8)->normalGeometry().size(), QSize(200, 340));
    // Every caption shows whole in a title bar's bold font, beside the
    // window's icon and its three buttons (a "Bollinger ... (NASDAQ)" tells
    // nothing apart).
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    const QFontMetrics title(titleFont);
    constexpr int IconAndButtons = 100;
    for (TAlertForm* window : windows)
        EXPECT_GE(window->normalGeometry().width(), title.horizontalAdvance(window->Caption()) + IconAndButtons)
            << window->Caption().toStdString();
    EXPECT_EQ(form->pos(), QPoint(0, 0));
    const struct {
        const char* Name;
        QWidget* Window;
        QString Section; // its saved placement, if any
    } others[] = {
        {"alert test", program->AlertTestForm(), QStringLiteral("AlertTest")},
        {"History", form->HistoryWindow(), QStringLiteral("History")},
        {"external linking", program->ExternalLinkingWindow(), QString()},
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.Name);
        ASSERT_NE(other.Window, nullptr);
        if (!other.Window->isVisible())
            continue;
        QRect client = other.Window->normalGeometry();
        if (!other.Section.isEmpty())
            client = QRect(settings.ReadInteger(other.Section, QStringLiteral("Left"), client.x()),
                           settings.ReadInteger(other.Section, QStringLiteral("Top"), client.y()),
                           settings.ReadInteger(other.Section, QStringLiteral("Width"), client.width()),
                           settings.ReadInteger(other.Section, QStringLiteral("Height"), client.height()));
        const QRect frame = client.adjusted(-Border, -TitleBar, Border, Border);
        EXPECT_TRUE(Screen.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        for (const QRect& opened : std::as_const(taken))
            EXPECT_FALSE(frame.intersects(opened)) << "overlaps " << opened.x() << "," << opened.y();
        taken << frame;
    }
    // The test window is one click away.
    QTest::mouseClick(form->AlertTestButton, Qt::LeftButton);
    EXPECT_TRUE(program->AlertTestForm()->isVisible());
    program.reset();
    qputenv("XDG_DATA_HOME", savedDataHome);
    for (TAlertForm* window : windows)
        window->hide();

    // Settings that exist are never overwritten.
    const QByteArray users = "Windows Registry Editor Version 5.00\n\n"
                             "[HKEY_CURRENT_USER\\Software\\Quillet\\Brenik Alerts\\Main]\n\"User\"=\"pat\"\n";
    ASSERT_TRUE(TestSupport::WriteFile(registry, users));
    ASSERT_TRUE(RunFirstLayout(config));
    EXPECT_EQ(ReadText(registry), users);
    EXPECT_EQ(QDir(config + QStringLiteral("/Quillet")).entryList(QDir::Files), QStringList{QStringLiteral("BrenikAlerts.reg")});
}

TEST(DemoRun, ServerEndsWhenTheScriptThatStartedItIsKilled)
{
    // A script like ./run: starts the server in the background and waits.
    QProcess script;
    script.setProgram(QStringLiteral("/bin/bash"));
    script.setArguments({QStringLiteral("-c"),
        QStringLiteral("\"$0\" --listen 127.0.0.1:0 --quiet --rate 0 --exit-with-parent & echo \"server $!\"; wait"),
        BinDir + QStringLiteral("/BrenikAlertServer")});
    script.start();
    ASSERT_TRUE(script.waitForStarted(TimeoutMs));
    qint64 server = 0;
    bool listening = false;
    ASSERT_TRUE(TestSupport::WaitFor([&] {
        while (script.canReadLine()) {
            const QByteArray line = script.readLine().trimmed();
            if (line.startsWith("server "))
                server = line.mid(7).toLongLong();
            listening = listening || line.startsWith("listening on");
        }
        return (server != 0 && listening) || script.state() == QProcess::NotRunning;
    }, TimeoutMs));
    ASSERT_NE(server, 0);
    ASSERT_TRUE(listening);

    script.kill(); // SIGKILL: the script gets no chance to clean up
    ASSERT_TRUE(script.waitForFinished(TimeoutMs));
    const bool ended = TestSupport::WaitFor([&] { return ProcessEnded(server); }, TimeoutMs);
    if (!ended)
        ::kill(pid_t(server), SIGKILL);
    EXPECT_TRUE(ended) << "the server outlived the script that started it";
}
