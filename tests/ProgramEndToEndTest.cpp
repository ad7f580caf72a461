// The whole client against the real alert server program: the windows driven
// in-process through the keyboard, ended by closing the main window or by a
// signal with every kind of window open, and the real BrenikAlerts program
// started headless and ended by SIGTERM.
#include "AlertWindowTestUnit.h"
#include "AlertWindowUnit.h"
#include "Alerting/WindowAlerting.h"
#include "BrenikAlertsMain.h"
#include "Desktop/TerminationSignals.h"
#include "ExternalLinkingUnit.h"
#include "History/HistoryWindow.h"
#include "MainConnectionUnit.h"
#include "MiscDebugWindows.h"
#include "QuilletGenericConnector2Proj1_TLB.h"
#include "RegistrySettings.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QDialog>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>

namespace {

const QString BinDir = QStringLiteral(BRENIK_BIN_DIR);
constexpr int StartTimeoutMs = 10000;
constexpr int AlertTimeoutMs = 10000;

// The alert server program on a free loopback port, stopped at the end.
class TServerProcess {
public:
    // Port 0: a free one.
    explicit TServerProcess(const QStringList& Arguments, quint16 ListenPort = 0)
    {
        FProcess.setProgram(BinDir + QStringLiteral("/BrenikAlertServer"));
        FProcess.setArguments(QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(ListenPort),
            QStringLiteral("--quiet")} + Arguments);
        FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FProcess.start();
        static const QRegularExpression listening(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)"));
        TestSupport::WaitFor([&] {
            while (FProcess.canReadLine()) {
                const auto match = listening.match(QString::fromUtf8(FProcess.readLine()));
                if (match.hasMatch())
                    Port = match.captured(1).toUShort();
            }
            return Port != 0 || FProcess.state() == QProcess::NotRunning;
        }, StartTimeoutMs);
    }
    ~TServerProcess()
    {
        FProcess.terminate();
        if (!FProcess.waitForFinished(StartTimeoutMs))
            FProcess.kill();
    }
    TServerProcess(const TServerProcess&) = delete;
    TServerProcess& operator=(const TServerProcess&) = delete;

    quint16 Port = 0;

private:
    QProcess FProcess;
};

class ProgramEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* program : {"BrenikAlertServer", "BrenikAlerts"})
            ASSERT_TRUE(QFileInfo(BinDir + QLatin1Char('/') + QLatin1String(program)).isExecutable())
                << program << " is not built in " << BinDir.toStdString();
        QFile users(Dir.filePath(QStringLiteral("users.txt")));
        ASSERT_TRUE(users.open(QIODevice::WriteOnly));
        users.write("trader:secret\n");
        users.close();
        ServerArguments = QStringList{QStringLiteral("--users"), users.fileName(), QStringLiteral("--rate"),
            QStringLiteral("200"), QStringLiteral("--points-wid"), QStringLiteral("20")};
        Server = std::make_unique<TServerProcess>(ServerArguments);
        ASSERT_NE(Server->Port, 0) << "the alert server did not start";

        QFile ini(Dir.filePath(QStringLiteral("ZVR.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Connection]\nAddress=127.0.0.1:" + QByteArray::number(Server->Port) + "\n\n"
                  "[Additional Alerts 1]\nvisible=1\nw_id=20\ntitle=Points\ndisplay=pointslist\n\n"
                  "[Additional Alerts 2]\nvisible=1\nw_id=7\ntitle=Breaks\ndisplay=symbol\n");
    }

    QByteArray ReadText(const QString& Name) const
    {
        QFile file(Name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The program's objects as main() makes them, reading this test's
    // ZVR.ini (the session manager reads it on first use, here).
    std::unique_ptr<TBrenikProgram> StartProgram()
    {
        const QString previous = QDir::currentPath();
        QDir::setCurrent(Dir.path());
        auto program = std::make_unique<TBrenikProgram>(Dir.filePath(QStringLiteral("BrenikAlerts.reg")));
        QDir::setCurrent(previous);
        return program;
    }

    // Logged in, alerts arriving, and one of every kind of window open: all
    // alert windows, History, External Linking, the alert test and debug
    // windows, an alert window's context menu and its symbol filter dialog.
    void OpenEveryKindOfWindow(TBrenikProgram& Program)
    {
        TMainForm* form = Program.MainForm();
        form->show();
        form->UsernameEdit->setText(QStringLiteral("trader"));
        form->PasswordEdit->setText(QStringLiteral("secret"));
        QTest::mouseClick(form->LoginButton, Qt::LeftButton);
        ASSERT_TRUE(TestSupport::WaitFor([&] { return form->StatusLabel->text() == QStringLiteral("Connected!"); },
            StartTimeoutMs));
        for (QPushButton* button : form->WindowButtons)
            QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseClick(form->HistoryButton, Qt::LeftButton);
        QTest::mouseClick(form->ConfigureExternalLinkingButton, Qt::LeftButton);
        DebugOutput(QStringLiteral("a line that shows the debug window"));
        TAlertForm* quickStrike = form->AlertWindow(0);
        ASSERT_TRUE(TestSupport::WaitFor([&] { return !quickStrike->QuickStrikeList().isEmpty(); }, AlertTimeoutMs));
        quickStrike->Alerting()->FilterMenuItem->trigger();
        QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(10, 10), quickStrike->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(quickStrike, &menuKey);

        for (QWidget* window : {static_cast<QWidget*>(quickStrike), static_cast<QWidget*>(form->HistoryWindow()),
                 static_cast<QWidget*>(Program.ExternalLinkingWindow()), static_cast<QWidget*>(Program.AlertTestForm()),
                 static_cast<QWidget*>(quickStrike->PopupMenu())})
            ASSERT_TRUE(window->isVisible()) << window->metaObject()->className();
        bool filterDialogOpen = false, debugWindowOpen = false;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            filterDialogOpen = filterDialogOpen || (qobject_cast<QDialog*>(window) && window->isVisible());
            debugWindowOpen = debugWindowOpen || (qobject_cast<TMiscDebugWindow*>(window) && window->isVisible());
        }
        ASSERT_TRUE(filterDialogOpen);
        ASSERT_TRUE(debugWindowOpen);
    }

    // Runs the event loop as main() does, with Trigger called once it runs;
    // exec()'s result, or -1 when the program did not end (the guard is for
    // a hang only: ending takes milliseconds).
    static int RunUntilTheProgramEnds(const std::function<void()>& Trigger)
    {
        QTimer::singleShot(0, Trigger);
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
        guard.start(StartTimeoutMs);
        return QApplication::exec();
    }

    // After the program's objects are gone: which windows the saved settings
    // open at the next start.
    void ExpectEveryWindowSavedOpen()
    {
        TRegistrySettings saved(Dir.filePath(QStringLiteral("BrenikAlerts.reg")));
        ASSERT_NO_THROW(saved.Load());
        ASSERT_TRUE(saved.OpenKey(QString::fromLatin1(BrenikRegistryKey), false));
        EXPECT_EQ(saved.ReadString(QStringLiteral("Main"), QStringLiteral("User"), QString()), QStringLiteral("trader"));
        for (const char* key : {"Window1", "Window2", "Window3", "Window4", "Window5", "Window6", "Window7",
                 "Window8", "History"}) {
            SCOPED_TRACE(key);
            EXPECT_EQ(saved.ReadString(QString::fromLatin1(key), QStringLiteral("Visible"), QString()), QStringLiteral("1"));
        }
    }

    QTemporaryDir Dir;
    QStringList ServerArguments;
    std::unique_ptr<TServerProcess> Server;
};

// The darkest and the brightest grey level of a picture.
QPair<int, int> GreyRange(const QImage& Picture)
{
    int darkest = 255, brightest = 0;
    for (int y = 0; y < Picture.height(); ++y)
        for (int x = 0; x < Picture.width(); ++x) {
            const int grey = qGray(Picture.pixel(x, y));
            darkest = std::min(darkest, grey);
            brightest = std::max(brightest, grey);
        }
    return {darkest, brightest};
}

// Whether the process has a handler installed for Signal (its SigCgt mask).
bool CatchesSignal(qint64 Pid, int Signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(Pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) {
            bool ok = false;
            const quint64 mask = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && (mask >> (Signal - 1) & 1);
        }
    }
    return false;
}

} // namespace

TEST_F(ProgramEndToEndTest, LogInThroughTheKeyboardAndWatchAlertsArrive)
{
    // The session manager reads ZVR.ini from the current folder on first use,
    // which is the main window's creation.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(Dir.path());
    auto program = std::make_unique<TBrenikProgram>(Dir.filePath(QStringLiteral("BrenikAlerts.reg")));
    QDir::setCurrent(previous);
    TMainForm* form = program->MainForm();
    ASSERT_EQ(MainConnection()->ServerAddress(), QStringLiteral("127.0.0.1:%1").arg(Server->Port));
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    EXPECT_EQ(form->StatusLabel->text(), QString());

    ASSERT_EQ(QApplication::focusWidget(), form->UsernameEdit);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("trader"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("secret"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), form->LoginButton);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);

    ASSERT_TRUE(TestSupport::WaitFor([&] { return form->StatusLabel->text() == QStringLiteral("Connected!"); },
        StartTimeoutMs))
        << form->StatusLabel->text().toStdString();
    EXPECT_FALSE(MainConnection()->SessionId().isEmpty());

    // Alerts reach the fixed windows and both additional ones.
    TAlertForm* quickStrike = form->AlertWindow(0);
    TAlertForm* points = form->AlertWindow(8);
    TAlertForm* breaks = form->AlertWindow(9);
    EXPECT_TRUE(TestSupport::WaitFor([&] {
        return !quickStrike->QuickStrikeList().isEmpty() && !points->PointsList().isEmpty()
            && !breaks->SymbolOnlyList().isEmpty();
    }, AlertTimeoutMs))
        << quickStrike->QuickStrikeList().size() << " " << points->PointsList().size() << " "
        << breaks->SymbolOnlyList().size();
    EXPECT_EQ(form->AdditionalAlerts1Button->text(), QStringLiteral("Points"));

    // The periodic ping: move the clock past the ping interval instead of
    // waiting for it.
    MainConnection()->Timer()->stop();
    const QDateTime later = QDateTime::currentDateTime().addMSecs(TMainConnection::PingIntervalMs + 1000);
    MainConnection()->Now = [later] { return later; };
    MainConnection()->Tick();
    EXPECT_TRUE(TestSupport::WaitFor([&] { return form->StatusLabel->text().startsWith(QStringLiteral("Working:  ")); },
        StartTimeoutMs))
        << form->StatusLabel->text().toStdString();
    MainConnection()->Now = [] { return QDateTime::currentDateTime(); };
    MainConnection()->Timer()->start();

    // A click on a grid row hands its symbol to the external linking window.
    QTest::mouseClick(form->WindowButtons[0], Qt::LeftButton);
    ASSERT_TRUE(quickStrike->isVisible());
    TQuilletGenericConnector2X* connector = program->ExternalLinkingWindow()->Connector();
    ASSERT_NE(connector, nullptr);
    TQuickStrikeGrid* grid = quickStrike->QuickStrikeGrid();
    ASSERT_NE(grid, nullptr);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->CellRect(0, 1).center());
    ASSERT_EQ(connector->RecentSymbols().size(), 1);
    bool fromTheWindow = false;
    for (const TQuickStrikeEntry& entry : quickStrike->QuickStrikeList())
        fromTheWindow = fromTheWindow || QString::fromLatin1(entry.Symbol) == connector->RecentSymbols().first();
    EXPECT_TRUE(fromTheWindow) << connector->RecentSymbols().first().toStdString();

    // Closing: the user name is kept, the password is not.
    form->close();
    std::array<TAlertForm*, TMainForm::AlertWindowCount> windows{};
    for (int i = 0; i < TMainForm::AlertWindowCount; ++i)
        windows[i] = form->AlertWindow(i);
    program.reset();
    for (TAlertForm* window : windows)
        window->hide();
    const QByteArray registry = ReadText(Dir.filePath(QStringLiteral("BrenikAlerts.reg")));
    EXPECT_TRUE(registry.contains("\"User\"=\"trader\"")) << registry.constData();
    EXPECT_FALSE(registry.contains("secret"));
    EXPECT_TRUE(registry.contains("Brenik Alerts\\Window20]\n")) << registry.constData();
}

// However many windows are open, and whatever they are doing (a menu or a
// dialog running), closing the main window ends the program and saves which
// windows were open.
// From the moment the connection is found lost until alerts flow again after
// the reconnection, every alert window says since when in its title and
// dims its rows, and the main window's Windows tab says the same.
TEST_F(ProgramEndToEndTest, StaleRowsLookStaleUntilAlertsFlowAgain)
{
    auto program = StartProgram();
    TMainForm* form = program->MainForm();
    form->show();
    form->UsernameEdit->setText(QStringLiteral("trader"));
    form->PasswordEdit->setText(QStringLiteral("secret"));
    QTest::mouseClick(form->LoginButton, Qt::LeftButton);
    TAlertForm* quickStrike = form->AlertWindow(0);
    QTest::mouseClick(form->WindowButtons[0], Qt::LeftButton);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return !quickStrike->QuickStrikeList().isEmpty(); }, AlertTimeoutMs));
    const auto gridPicture = [&] { return quickStrike->QuickStrikeGrid()->viewport()->grab().toImage(); };
    EXPECT_EQ(quickStrike->windowTitle(), QStringLiteral("Quickstrike Down"));
    EXPECT_EQ(form->LinkStateLabel->text(), QString());
    EXPECT_LT(GreyRange(gridPicture()).first, 30); // a black background

    const quint16 port = Server->Port;
    Server.reset();
    static const QRegularExpression disconnected(
        QStringLiteral("^Quickstrike Down \\(disconnected since \\d\\d:\\d\\d:\\d\\d\\)$"));
    ASSERT_TRUE(TestSupport::WaitFor([&] { return disconnected.match(quickStrike->windowTitle()).hasMatch(); },
        StartTimeoutMs))
        << quickStrike->windowTitle().toStdString();
    const QString since = quickStrike->windowTitle().right(9).left(8);
    EXPECT_EQ(form->AlertWindow(2)->windowTitle(),
        QStringLiteral("Bollinger Long (NASDAQ) (disconnected since %1)").arg(since));
    EXPECT_EQ(form->LinkStateLabel->text(), QStringLiteral("Disconnected since %1").arg(since));
    EXPECT_TRUE(form->Windows->rect().contains(form->LinkStateLabel->geometry()))
        << form->Windows->height() << " " << form->LinkStateLabel->geometry().bottom();
    EXPECT_EQ(form->StatusLabel->text(), QStringLiteral("Disconnected."));
    // Dimmed: no pure black nor white, the rows still there.
    const QPair<int, int> dimmed = GreyRange(gridPicture());
    EXPECT_GT(dimmed.first, 40);
    EXPECT_LT(dimmed.second, 215);
    EXPECT_GT(dimmed.second, dimmed.first + 20); // text still stands out
    // Failed reconnections keep the time of the first loss.
    for (int tick = 0; tick < 3; ++tick)
        MainConnection()->Tick();
    TestSupport::DrainEvents();
    EXPECT_TRUE(quickStrike->windowTitle().endsWith(since + QLatin1Char(')')));

    Server = std::make_unique<TServerProcess>(ServerArguments, port);
    ASSERT_EQ(Server->Port, port) << "the alert server did not start again on its port";
    ASSERT_TRUE(TestSupport::WaitFor([&] { return quickStrike->windowTitle() == QStringLiteral("Quickstrike Down"); },
        StartTimeoutMs))
        << quickStrike->windowTitle().toStdString();
    EXPECT_EQ(form->LinkStateLabel->text(), QString());
    EXPECT_LT(GreyRange(gridPicture()).first, 30);
}

TEST_F(ProgramEndToEndTest, ClosingTheMainWindowEndsTheProgramWhateverIsOpen)
{
    auto program = StartProgram();
    OpenEveryKindOfWindow(*program);
    if (HasFatalFailure())
        return;
    TMainForm* form = program->MainForm();
    EXPECT_EQ(RunUntilTheProgramEnds([form] { form->close(); }), 0);
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_FALSE(window->isVisible()) << window->metaObject()->className() << " still on screen";
    program.reset();
    ExpectEveryWindowSavedOpen();
}

// A termination signal in the same state does the same, through the same
// handlers as the program's.
TEST_F(ProgramEndToEndTest, SigtermEndsTheProgramWhateverIsOpen)
{
    auto program = StartProgram();
    OpenEveryKindOfWindow(*program);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(TTerminationSignals::Install());
    TTerminationSignals terminationSignals;
    TMainForm* form = program->MainForm();
    int received = 0;
    QObject::connect(&terminationSignals, &TTerminationSignals::Received, [&](int Signal) {
        received = Signal;
        form->close();
    });
    EXPECT_EQ(RunUntilTheProgramEnds([] { ::raise(SIGTERM); }), 0);
    TTerminationSignals::Uninstall();
    EXPECT_EQ(received, SIGTERM);
    program.reset();
    ExpectEveryWindowSavedOpen();
}

TEST_F(ProgramEndToEndTest, ProgramStartsHeadlessAndSavesItsSettingsOnSigterm)
{
    QProcess client;
    client.setProgram(BinDir + QStringLiteral("/BrenikAlerts"));
    client.setWorkingDirectory(Dir.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Dir.filePath(QStringLiteral("config")));
    client.setProcessEnvironment(environment);
    client.setProcessChannelMode(QProcess::ForwardedChannels);
    client.start();
    ASSERT_TRUE(client.waitForStarted(StartTimeoutMs));

    // SIGTERM once the program has its handler: it then closes the main
    // window as a user would.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return CatchesSignal(client.processId(), SIGTERM); }, StartTimeoutMs));
    ::kill(pid_t(client.processId()), SIGTERM);
    ASSERT_TRUE(client.waitForFinished(StartTimeoutMs));
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0);

    TRegistrySettings saved(Dir.filePath(QStringLiteral("config/Quillet/BrenikAlerts.reg")));
    ASSERT_NO_THROW(saved.Load());
    ASSERT_TRUE(saved.OpenKey(QString::fromLatin1(BrenikRegistryKey), false));
    const QStringList keys = saved.GetKeyNames();
    for (const char* key : {"Main", "Window1", "Window2", "Window3", "Window4", "Window5", "Window6", "Window7",
             "Window8", "Window20"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(keys.contains(QString::fromLatin1(key)));
    }
    EXPECT_EQ(saved.ReadInteger(QStringLiteral("Main"), QStringLiteral("Left"), 0), TMainForm::DesignLeft);
}
