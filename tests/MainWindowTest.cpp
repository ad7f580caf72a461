/*
 * GoogleTest suite that drives the main alert form and the whole program against a registry-style
 * text file and a ZVR.ini kept in a temporary folder, checking layout, saved placements and
 * alerting settings, login behaviour and keyboard access. A global environment first points the
 * process-wide session manager at a local listening socket that counts connections. Each test owns
 * a fresh folder. Start builds a TMainForm from the two paths, and Finish destroys it, which
 * writes the registry, then hides the alert windows that live on. Saved rereads the file the way
 * the next start would, so most tests run start, act, finish, then reread or restart. Tests that
 * need the real event loop run QApplication::exec with a guard timer that ends it after ten
 * seconds.
 */
#include "AlertWindowTestUnit.h"
#include "AlertWindowUnit.h"
#include "CountingSinks.h"
#include "Alerting/AlertSettings.h"
#include "Alerting/MuteAll.h"
#include "Alerting/NotificationSink.h"
#include "Alerting/RangeFilterDialog.h"
#include "Alerting/SoundSink.h"
#include "Alerting/SymbolFilterDialog.h"
#include "Alerting/WindowAlerting.h"
#include "BrenikAlertsMain.h"
#include "ExternalLinkingUnit.h"
#include "MainConnectionUnit.h"
#include "History/HistoryModel.h"
#include "History/HistoryWindow.h"
#include "Linking/LinkColorsPanel.h"
#include "Linking/WindowLinkColor.h"
#include "QuilletGenericConnector2Proj1_TLB.h"
#include "RegistrySettings.h"
#include "TestSupport.h"
#include "Widgets/ScreenPlacement.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace {

// The process-wide session manager reads ZVR.ini from the current folder on
// first use: point it at a listening socket of ours before any test runs, so
// logins reach something real and can be counted.
class TSessionEnvironment : public ::testing::Environment {
public:
    // Runs once before the first test. The ini has to exist and the current folder has to be the
    // temporary one at the first MainConnection() call, since that is when the ini is read. The
    // folder is restored afterwards so later relative paths are unaffected.
    void SetUp() override
    {
        Folder = std::make_unique<QTemporaryDir>();
        Server = std::make_unique<QTcpServer>();
        // Port 0 lets the system pick a free port; serverPort() then gives the real one, which
        // goes into the ini.
        ASSERT_TRUE(Server->listen(QHostAddress::LocalHost, 0));
        // One newConnection signal can stand for several waiting sockets, so the loop drains them
        // all. Parenting each socket to the server keeps it open and deletes it with the server.
        // Connections is the count the login tests compare before and after a login.
        QObject::connect(Server.get(), &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = Server->nextPendingConnection()) {
                socket->setParent(Server.get());
                ++Connections;
            }
        });
        QFile ini(Folder->filePath(QStringLiteral("ZVR.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Connection]\nAddress=127.0.0.1:" + QByteArray::number(Server->serverPort()) + "\n");
        ini.close();
        const QString previous = QDir::currentPath();
        QDir::setCurrent(Folder->path());
        // Called only for its side effect: the manager is created here and reads the ini now.
        MainConnection();
        QDir::setCurrent(previous);
        // No reconnections or watchdog behind the tests' backs.
        MainConnection()->Timer()->stop();
    }
    void TearDown() override
    {
        // Deleting the server also deletes the accepted sockets parented to it.
        Server.reset();
        Folder.reset();
    }
    std::unique_ptr<QTemporaryDir> Folder;
    std::unique_ptr<QTcpServer> Server;
    // Only the newConnection handler increments it, once per accepted socket, and it is never
    // reset, so tests compare against the value they saw when they began.
    int Connections = 0;
};

// Registered while static objects are constructed, before main runs the tests. GoogleTest owns the
// object; the pointer is kept so tests can read Connections.
TSessionEnvironment* const Session =
    static_cast<TSessionEnvironment*>(::testing::AddGlobalTestEnvironment(new TSessionEnvironment));

// Each registry file the tests write starts with this header, followed by sections made from
// KeyPrefix plus a sub-key name and a closing bracket, e.g. KeyPrefix + "Window3]".
const QByteArray RegHeader = "Windows Registry Editor Version 5.00\n\n";

const QByteArray KeyPrefix = "[HKEY_CURRENT_USER\\Software\\Quillet\\Brenik Alerts\\";

// Each test gets its own temporary folder, so the registry and ini start out absent unless the
// test writes them. Sounds and Notes count what an alert window plays or shows once a test hands
// them to it with SetSinks.
class MainWindowTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    TCountingSoundSink Sounds;
    TCountingNotificationSink Notes;
    // Both paths are only names inside Dir; nothing exists there until a test writes it or a form
    // saves at exit.
    QString RegistryFile() const { return Dir.filePath(QStringLiteral("BrenikAlerts.reg")); }
    QString IniFile() const { return Dir.filePath(QStringLiteral("ZVR.ini")); }

    void WriteText(const QString& Name, const QByteArray& Text)
    {
        // A failed ASSERT here returns from this helper only, not from the calling test; the
        // message names the file that could not be written.
        ASSERT_TRUE(TestSupport::WriteFile(Name, Text)) << Name.toStdString();
    }
    QByteArray ReadText(const QString& Name) const
    {
        QFile file(Name);
        // A missing or unreadable file gives an empty array, so tests can compare contents without
        // first checking that the file exists.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::unique_ptr<TMainForm> Start()
    {
        // Each call reads whatever the files hold at that moment; calling it again after Finish
        // stands for a restart of the program.
        return std::make_unique<TMainForm>(RegistryFile(), IniFile());
    }
    // Destroys the form (which writes the registry) and tidies up its alert
    // windows, which live on.
    void Finish(std::unique_ptr<TMainForm>& Form)
    {
        // The pointers are taken before the form goes, because the form can't be asked for them
        // afterwards. Hiding the surviving windows keeps them from staying on screen into later
        // tests; null entries are skipped.
        std::array<TAlertForm*, TMainForm::AlertWindowCount> windows{};
        for (int i = 0; i < TMainForm::AlertWindowCount; ++i)
            windows[i] = Form->AlertWindow(i);
        Form.reset();
        for (TAlertForm* window : windows)
            if (window)
                window->hide();
    }
    // The same for a whole program.
    void Finish(std::unique_ptr<TBrenikProgram>& Program)
    {
        // The program owns the main form, so its alert windows are collected through MainForm()
        // before the whole program is destroyed.
        std::array<TAlertForm*, TMainForm::AlertWindowCount> windows{};
        for (int i = 0; i < TMainForm::AlertWindowCount; ++i)
            windows[i] = Program->MainForm()->AlertWindow(i);
        Program.reset();
        for (TAlertForm* window : windows)
            if (window)
                window->hide();
    }
    // The registry as the next start would read it.
    std::unique_ptr<TRegistrySettings> Saved() const
    {
        // Load reads the file written at exit; after OpenKey on the program's key, names such as
        // "Main" or "Window3" are looked up below it.
        auto settings = std::make_unique<TRegistrySettings>(RegistryFile());
        settings->Load();
        settings->OpenKey(QString::fromLatin1(BrenikRegistryKey), false);
        return settings;
    }
};

} // namespace

TEST_F(MainWindowTest, FirstStartShowsTheDesignedFormAndWritesEveryKeyAtExit)
{
    auto form = Start();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Brenik Trading Alerts 1.1.3"));
    // With no Main section the form uses its designed place, 70 by 123, and that value is what
    // gets written at exit (123 appears later as dword 0000007b).
    EXPECT_EQ(form->pos(), QPoint(70, 123));
    EXPECT_EQ(form->size(), QSize(353, 267));
    EXPECT_EQ(form->PageControl1->currentWidget(), form->Connection);
    EXPECT_EQ(form->PageControl1->tabText(0), QStringLiteral("Connection"));
    EXPECT_EQ(form->PageControl1->tabText(1), QStringLiteral("Windows"));
    EXPECT_EQ(form->UsernameEdit->text(), QString());
    EXPECT_EQ(form->UsernameEdit->geometry().topLeft(), QPoint(8, 64));
    EXPECT_EQ(form->UsernameEdit->width(), 121);
    EXPECT_EQ(form->PasswordEdit->geometry().topLeft(), QPoint(144, 64));

    // A row of the expected layout; Tag ties a window button to its alert window, 1 to 10 for the
    // buttons in order, 0 for buttons that open no alert window.
    struct Control {
        const char* Name;
        const char* Caption;
        QRect Geometry;
        int Tag; // 0: none
    };
    // Rows are listed in the expected tab order, so each button should follow the one before it in
    // the focus chain.
    const Control controls[] = {
        {"LoginButton", "Login", {24, 96, 75, 25}, 0},
        {"ResetConnectionButton", "Reset Connection", {120, 96, 121, 25}, 0},
        {"Button1", "Quickstrike Down", {8, 8, 153, 25}, 1},
        {"Button2", "Quickstrike Up", {168, 8, 153, 25}, 2},
        {"Button3", "Bollinger Long (NASDAQ)", {8, 40, 153, 25}, 3},
        {"Button4", "Bollinger Short (NASDAQ)", {168, 40, 153, 25}, 4},
        {"Button5", "Bollinger Long (NYSE)", {8, 72, 153, 25}, 5},
        {"Button6", "Bollinger Short (NYSE)", {168, 72, 153, 25}, 6},
        {"Button7", "Break Lo 5", {8, 104, 153, 25}, 7},
        {"Button8", "Break Hi 5", {168, 104, 153, 25}, 8},
        {"AdditionalAlerts1Button", "Additional Alerts 1", {8, 136, 153, 25}, 9},
        {"AdditionalAlerts2Button", "Additional Alerts 2", {168, 136, 153, 25}, 10},
        {"ConfigureExternalLinkingButton", "Configure External Linking", {88, 168, 153, 25}, 0},
        {"HistoryButton", "History", {88, 200, 153, 25}, 0},
        {"AlertTestButton", "Alert Test", {248, 200, 73, 25}, 0},
    };
    QWidget* previous = nullptr;
    for (const Control& c : controls) {
        SCOPED_TRACE(c.Name);
        auto* button = form->findChild<QPushButton*>(QString::fromLatin1(c.Name));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QString::fromLatin1(c.Caption));
        EXPECT_EQ(button->geometry(), c.Geometry);
        EXPECT_EQ(button->property("Tag").toInt(), c.Tag);
        // The table spans both tab pages, so the focus order is only compared between neighbours
        // with the same parent.
        if (previous && previous->parentWidget() == button->parentWidget()) {
            EXPECT_EQ(previous->nextInFocusChain(), button); // tab order of the table
        }
        previous = button;
    }
    EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("Label3"))->text(), QStringLiteral("Status:"));
    EXPECT_EQ(form->StatusLabel->pos(), QPoint(48, 8));
    EXPECT_EQ(form->UsernameEdit->nextInFocusChain(), form->PasswordEdit);
    EXPECT_EQ(form->PasswordEdit->nextInFocusChain(), form->LoginButton);
    EXPECT_TRUE(form->AdditionalAlerts1Button->isHidden());
    EXPECT_TRUE(form->AdditionalAlerts2Button->isHidden());
    // The eight fixed windows get identifiers 1 to 8; the two additional windows get 0 when the
    // ini does not enable them.
    for (int i = 0; i < TMainForm::AlertWindowCount; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(form->AlertWindow(i), nullptr);
        EXPECT_FALSE(form->AlertWindow(i)->isVisible());
        EXPECT_EQ(form->AlertWindow(i)->w_id, i < 8 ? i + 1 : 0);
    }
    EXPECT_EQ(form->AlertWindow(0)->windowTitle(), QStringLiteral("Quickstrike Down"));
    // The registry key exists from the start.
    EXPECT_TRUE(form->RegistrySettings()->KeyExists(QString::fromLatin1(BrenikRegistryKey)));
    Finish(form);

    auto saved = Saved();
    // Eleven keys: the two disabled additional windows share Window0 (see the AlertWindowSubKeys
    // cases) and the fixed ones use Window1 to Window8.
    EXPECT_EQ(saved->GetKeyNames(), (QStringList{"History", "Main", "Window0", "Window1", "Window2", "Window3", "Window4",
                                        "Window5", "Window6", "Window7", "Window8"}));
    EXPECT_EQ(saved->ReadString(QStringLiteral("Main"), QStringLiteral("User"), QStringLiteral("?")), QString());
    EXPECT_EQ(saved->ReadInteger(QStringLiteral("Main"), QStringLiteral("Left"), 0), 70);
    EXPECT_EQ(saved->ReadInteger(QStringLiteral("Main"), QStringLiteral("Top"), 0), 123);
    // The types are pinned: Visible is a string "0" or "1", while sizes and State are integers.
    EXPECT_EQ(saved->GetDataType(QStringLiteral("Window1"), QStringLiteral("Visible")), TRegDataType::String);
    EXPECT_EQ(saved->ReadString(QStringLiteral("Window1"), QStringLiteral("Visible"), QString()), QStringLiteral("0"));
    EXPECT_EQ(saved->GetDataType(QStringLiteral("Window1"), QStringLiteral("Width")), TRegDataType::Integer);
    EXPECT_EQ(saved->ReadInteger(QStringLiteral("Window1"), QStringLiteral("State"), -1), 0);
    EXPECT_EQ(saved->ReadString(QStringLiteral("History"), QStringLiteral("Visible"), QString()), QStringLiteral("0"));
    EXPECT_EQ(saved->GetDataType(QStringLiteral("History"), QStringLiteral("Width")), TRegDataType::Integer);
}

TEST_F(MainWindowTest, AdditionalWindowIsEnabledOnlyByExactlyOne)
{
    struct Case {
        const char* Visible;
        bool Enabled;
    };
    // Only a value that is exactly "1" once surrounding spaces are trimmed enables a window: " 1 "
    // does, while "01", "true", "yes" and an empty value do not.
    const Case cases[] = {{"yes", false}, {"true", false}, {"01", false}, {"", false}, {" 1 ", true}, {"1", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Visible);
        WriteText(IniFile(), QByteArray("[Additional Alerts 1]\nvisible=") + c.Visible
                + "\nw_id=20\n\n[Additional Alerts 2]\nvisible=" + c.Visible + "\ntitle=My Picks\nw_id=$1F\n");
        auto form = Start();
        EXPECT_EQ(form->AdditionalAlerts1Button->isHidden(), !c.Enabled);
        EXPECT_EQ(form->AdditionalAlerts2Button->isHidden(), !c.Enabled);
        if (c.Enabled) {
            // The first section has no title line, so its button takes the default caption.
            EXPECT_EQ(form->AdditionalAlerts1Button->text(), QStringLiteral("Alerts")); // the default title
            EXPECT_EQ(form->AdditionalAlerts2Button->text(), QStringLiteral("My Picks"));
            EXPECT_EQ(form->AlertWindow(8)->w_id, 20);
            EXPECT_EQ(form->AlertWindow(9)->w_id, 31);
        } else {
            EXPECT_EQ(form->AdditionalAlerts1Button->text(), QStringLiteral("Additional Alerts 1"));
            EXPECT_EQ(form->AlertWindow(8)->w_id, 0);
            // A disabled additional window is still created but has no grid.
            EXPECT_FALSE(form->AlertWindow(9)->HasGrid());
        }
        Finish(form);
    }
}

// An enabled additional window without a w_id line gets identifier -1, and its sub-key becomes
// "Window-1".
TEST_F(MainWindowTest, AdditionalWindowWithoutIdentifierUsesWindowMinusOne)
{
    WriteText(IniFile(), "[Additional Alerts 2]\nvisible=1\ntitle=Mine\n");
    auto form = Start();
    EXPECT_EQ(form->AlertWindow(9)->w_id, -1);
    QTest::mouseClick(form->AdditionalAlerts2Button, Qt::LeftButton);
    EXPECT_TRUE(form->AlertWindow(9)->isVisible());
    Finish(form);
    auto saved = Saved();
    EXPECT_TRUE(saved->GetKeyNames().contains(QStringLiteral("Window-1")));
    EXPECT_EQ(saved->ReadString(QStringLiteral("Window-1"), QStringLiteral("Visible"), QString()), QStringLiteral("1"));
}

TEST_F(MainWindowTest, MaximisedWindowComesBackMaximisedWithItsRestoredRectangle)
{
    const QRect restored(100, 120, 300, 200);
    // Window3 is the sub-key of index 2. The dwords are 0x12c = 300, 0xc8 = 200, 0x64 = 100 and
    // 0x78 = 120, i.e. the restored rectangle; State 2 is the maximised case this test checks.
    WriteText(RegistryFile(), RegHeader + KeyPrefix + "Window3]\n"
            "\"Width\"=dword:0000012c\n\"Height\"=dword:000000c8\n"
            "\"Left\"=dword:00000064\n\"Top\"=dword:00000078\n"
            "\"Visible\"=\"1\"\n\"State\"=dword:00000002\n");
    auto form = Start();
    TAlertForm* window = form->AlertWindow(2);
    // Saved-open alert windows are shown while the form is built, before the main window itself is
    // shown.
    EXPECT_TRUE(window->isVisible()); // shown at start, before the main window
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(window->isMaximized());
    EXPECT_EQ(window->normalGeometry(), restored);
    Finish(form);

    // At exit the restored rectangle is written, not the maximised one.
    auto saved = Saved();
    // State keeps 2 so the next start maximises again, while the four position values hold the
    // normal rectangle, not the maximised one.
    EXPECT_EQ(saved->ReadInteger(QStringLiteral("Window3"), QStringLiteral("State"), -1), 2);
    EXPECT_EQ(QRect(saved->ReadInteger(QStringLiteral("Window3"), QStringLiteral("Left"), 0),
                  saved->ReadInteger(QStringLiteral("Window3"), QStringLiteral("Top"), 0),
                  saved->ReadInteger(QStringLiteral("Window3"), QStringLiteral("Width"), 0),
                  saved->ReadInteger(QStringLiteral("Window3"), QStringLiteral("Height"), 0)),
        restored);

    // Restoring it gives the rectangle back.
    auto again = Start();
    TAlertForm* same = again->AlertWindow(2);
    ASSERT_TRUE(same->isMaximized());
    // Leaving the maximised state must return to exactly the rectangle read from the registry.
    same->showNormal();
    EXPECT_EQ(same->geometry(), restored);
    Finish(again);
}

// Closing the main window quits, and quitting closes every other window
// before the placements are written: the windows open at that moment must
// come back open, where they were.
TEST_F(MainWindowTest, WindowsOpenWhenTheMainWindowClosesComeBackOpen)
{
    auto form = Start();
    form->show();
    const QRect first(420, 60, 300, 200);
    const QRect second(760, 300, 280, 180);
    QTest::mouseClick(form->WindowButtons[0], Qt::LeftButton);
    QTest::mouseClick(form->WindowButtons[6], Qt::LeftButton);
    form->AlertWindow(0)->setGeometry(first);
    form->AlertWindow(6)->setGeometry(second);
    ASSERT_TRUE(form->AlertWindow(0)->isVisible());
    ASSERT_TRUE(form->AlertWindow(6)->isVisible());
    // As in the program: the event loop runs, the user closes the main
    // window, which quits the loop (a quit outside exec() does nothing).
    QTimer::singleShot(0, form.get(), [&form] { form->close(); });
    QTimer guard; // never hang
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(10000);
    EXPECT_EQ(QApplication::exec(), 0);
    // The window was closed by the quit, yet it comes back open, so its open state was taken
    // before the quit closed it.
    EXPECT_FALSE(form->AlertWindow(0)->isVisible()); // quitting closed it
    Finish(form);

    auto again = Start();
    struct Case { int Index; bool Open; QRect Where; };
    // Windows 1 and 7 were never opened and must stay closed on the next start.
    const Case cases[] = {{0, true, first}, {6, true, second}, {1, false, QRect()}, {7, false, QRect()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Index);
        EXPECT_EQ(again->AlertWindow(c.Index)->isVisible(), c.Open);
        if (c.Open) {
            EXPECT_EQ(again->AlertWindow(c.Index)->normalGeometry(), c.Where);
        }
    }
    Finish(again);
}

TEST_F(MainWindowTest, IntegerStoredAsStringIsReadAndWrittenBackAsString)
{
    // Left is stored as the string "120" instead of an integer, and Top is absent.
    WriteText(RegistryFile(), RegHeader + KeyPrefix + "Main]\n\"Left\"=\"120\"\n\"User\"=\"alice\"\n");
    auto form = Start();
    EXPECT_EQ(form->x(), 120);
    EXPECT_EQ(form->y(), 123);
    EXPECT_EQ(form->UsernameEdit->text(), QStringLiteral("alice"));
    Finish(form);
    const QByteArray text = ReadText(RegistryFile());
    // The string value is still a string after saving, while Top, never stored, is written with
    // its default 123 as dword 0000007b.
    EXPECT_TRUE(text.contains("\"Left\"=\"120\"\n")) << text.constData();
    EXPECT_TRUE(text.contains("\"Top\"=dword:0000007b\n")) << text.constData();
}

TEST_F(MainWindowTest, UnusableRegistryValuesAreShownOnceAndLoseNoOtherSetting)
{
    // Left holds binary data and User an integer, neither of the type the form reads; Top is a
    // usable 0x50 = 80. Window2 (index 1) holds 0x20 = 32, 0x30 = 48, 0x150 = 336, 0x100 = 256.
    WriteText(RegistryFile(), RegHeader + KeyPrefix + "Main]\n\"Left\"=hex:01,02\n\"User\"=dword:00000001\n"
            "\"Top\"=dword:00000050\n\n"
            + KeyPrefix + "Window2]\n\"Left\"=dword:00000020\n\"Top\"=dword:00000030\n\"Width\"=dword:00000150\n"
            "\"Height\"=dword:00000100\n\"Visible\"=\"1\"\n");
    TestSupport::TModalBoxCatcher boxes;
    auto form = Start();
    // Both unusable values are listed in a single message box, not one box each.
    ASSERT_EQ(boxes.Texts.size(), 1);
    EXPECT_EQ(boxes.Captions.first(), QStringLiteral("Brenik Trading Alerts"));
    EXPECT_TRUE(boxes.Texts.first().contains(QStringLiteral("\"Left\""))) << boxes.Texts.first().toStdString();
    EXPECT_TRUE(boxes.Texts.first().contains(QStringLiteral("\"User\""))) << boxes.Texts.first().toStdString();
    // The unusable values keep their defaults; everything else is restored.
    EXPECT_EQ(form->pos(), QPoint(70, 80));
    EXPECT_EQ(form->UsernameEdit->text(), QString());
    EXPECT_TRUE(form->AlertWindow(1)->isVisible());
    EXPECT_EQ(form->AlertWindow(1)->geometry(), QRect(32, 48, 336, 256));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Brenik Trading Alerts 1.1.3"));
    Finish(form);
    // Still one box after Finish: writing the file at exit reports nothing more.
    EXPECT_EQ(boxes.Texts.size(), 1);
    // At exit the window's Left replaces the unusable value as an integer,
    // and the other window's placement survives.
    const QByteArray text = ReadText(RegistryFile());
    // 0x46 = 70, the default Left, now written as an integer in place of the binary value.
    EXPECT_TRUE(text.contains("\"Left\"=dword:00000046\n")) << text.constData();
    EXPECT_TRUE(text.contains(KeyPrefix + "Window2]\n\"Left\"=dword:00000020\n\"Top\"=dword:00000030\n"
                                          "\"Width\"=dword:00000150\n\"Height\"=dword:00000100\n"))
        << text.constData();
}

// Text that isn't a registry file is reported once, start-up goes on with defaults, and the
// original file is kept under a name ending in ".damaged-" plus a suffix.
TEST_F(MainWindowTest, DamagedRegistryIsReportedOnceAndDefaultsUsed)
{
    WriteText(RegistryFile(), "this is not a registry file\n");
    TestSupport::TModalBoxCatcher boxes;
    auto form = Start();
    ASSERT_EQ(boxes.Texts.size(), 1);
    EXPECT_TRUE(boxes.Texts.first().contains(QStringLiteral("damaged"))) << boxes.Texts.first().toStdString();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Brenik Trading Alerts 1.1.3")); // start-up went on
    EXPECT_EQ(form->pos(), QPoint(70, 123));
    Finish(form);
    EXPECT_EQ(boxes.Texts.size(), 1);
    const QStringList aside = QDir(Dir.path()).entryList({QStringLiteral("BrenikAlerts.reg.damaged-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    // The moved-aside file keeps the damaged text byte for byte, and a new file with a Main
    // section is written at exit.
    EXPECT_EQ(ReadText(Dir.filePath(aside.first())), QByteArray("this is not a registry file\n"));
    EXPECT_TRUE(Saved()->KeyExists(QStringLiteral("Main")));
}

TEST_F(MainWindowTest, OffScreenPlacementsComeBackOnThePrimaryScreen)
{
    // Main's Left and Top are negative as signed 32-bit values, and Window1's Left is 0x30d40 =
    // 200000, both far outside any screen.
    WriteText(RegistryFile(), RegHeader + KeyPrefix + "Main]\n\"Left\"=dword:ffffd8f0\n\"Top\"=dword:ffffd8f0\n\n"
            + KeyPrefix + "Window1]\n\"Left\"=dword:00030d40\n\"Top\"=dword:00000010\n\"Width\"=dword:00000190\n"
            "\"Height\"=dword:00000100\n");
    auto form = Start();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(form->pos(), area.topLeft());
    // The window is moved to the top-left of the available area but keeps its saved size, 0x190 =
    // 400 by 0x100 = 256.
    EXPECT_EQ(form->AlertWindow(0)->geometry(), QRect(area.topLeft(), QSize(400, 256)));
    Finish(form);
}

TEST_F(MainWindowTest, WindowButtonRestoresAndRaisesMinimisedWindows)
{
    // One that was minimised and then closed: hidden at start, normal when its
    // button brings it back.
    WriteText(RegistryFile(), RegHeader + KeyPrefix + "Window5]\n\"Visible\"=\"0\"\n\"State\"=dword:00000001\n");
    auto form = Start();
    TAlertForm* closed = form->AlertWindow(4);
    EXPECT_FALSE(closed->isVisible());
    // Index 4 is the window whose sub-key is Window5.
    QTest::mouseClick(form->WindowButtons[4], Qt::LeftButton);
    EXPECT_TRUE(closed->isVisible());
    EXPECT_FALSE(closed->isMinimized());

    // One that is open and minimised.
    TAlertForm* open = form->AlertWindow(1);
    open->showMinimized();
    ASSERT_TRUE(open->isMinimized());
    // The button on a window that is open but minimised restores it instead of leaving it
    // minimised.
    QTest::mouseClick(form->WindowButtons[1], Qt::LeftButton);
    EXPECT_TRUE(open->isVisible());
    EXPECT_FALSE(open->isMinimized());
    Finish(form);
}

TEST_F(MainWindowTest, WindowAlertingSurvivesARestartButPauseDoesNot)
{
    // A file from before these settings: everything off.
    WriteText(RegistryFile(), RegHeader + KeyPrefix + "Window2]\n\"Visible\"=\"1\"\n");
    auto form = Start();
    TAlertForm* up = form->AlertWindow(1);
    EXPECT_EQ(up->Alerting()->Settings(), TWindowAlertSettings());
    up->Alerting()->SoundMenuItem->trigger();
    up->Alerting()->NotifyMenuItem->trigger();
    // Colour menu items sit one place after their LinkColorIndex.
    up->LinkColor()->ColorMenuItems.at(1 + LinkColorIndex(QStringLiteral("Magenta")))->trigger();
    TWindowAlertSettings chosen = up->Alerting()->Settings();
    EXPECT_TRUE(chosen.Sound && chosen.Notify);
    EXPECT_EQ(chosen.LinkColor, "Magenta");
    chosen.HideSymbols = QStringLiteral("QQQ");
    chosen.RepeatSeconds = 60;
    chosen.PriceMin = 5;
    chosen.ChangeMaxPercent = 2.5;
    // Settings with no menu item of their own are set directly, so they are saved along with the
    // ones chosen from menus.
    up->Alerting()->SetSettings(chosen);
    // Pausing is not a saved setting; the "aused" check below matches both "Paused" and "paused".
    up->PauseMenuItem->trigger();
    ASSERT_TRUE(up->Paused());
    // A window with a range filter alone.
    TWindowAlertSettings ranged;
    ranged.PriceMax = 49.95;
    // A window whose only change is a price maximum still gets its settings saved and its title
    // marked.
    form->AlertWindow(6)->Alerting()->SetSettings(ranged);
    EXPECT_FALSE(form->MuteAllCheck->isChecked());
    // Mute All is a process-wide switch, read through AllMuted(), and the main form's check box
    // sets it.
    form->MuteAllCheck->click();
    EXPECT_TRUE(AllMuted());
    Finish(form);
    // Destroying the form turns the switch off again, so a later test starts unmuted.
    EXPECT_FALSE(AllMuted()); // the switch went with its window

    const QByteArray text = ReadText(RegistryFile());
    // The key order in the file is pinned; a sound file that was never chosen is written as an
    // empty string.
    EXPECT_TRUE(text.contains("\"Sound\"=dword:00000001\n\"SoundFile\"=\"\"\n\"Notify\"=dword:00000001\n"
                              "\"OnlySymbols\"=\"\"\n\"HideSymbols\"=\"QQQ\"\n"))
        << text.constData();
    // Price and change limits are written as text: an unset one as an empty string, set ones as
    // "5" and "2.5".
    EXPECT_TRUE(text.contains("\"PriceMin\"=\"5\"\n\"PriceMax\"=\"\"\n\"ChangeMinPercent\"=\"\"\n"
                              "\"ChangeMaxPercent\"=\"2.5\"\n"))
        << text.constData();
    // Window7 is the sub-key of index 6.
    EXPECT_EQ(Saved()->ReadString(QStringLiteral("Window7"), QStringLiteral("PriceMax"), QString()), "49.95");
    EXPECT_FALSE(text.contains("aused")) << text.constData();
    // 0x3c = 60, the repeat interval set above.
    EXPECT_TRUE(text.contains("\"RepeatSeconds\"=dword:0000003c\n")) << text.constData();
    EXPECT_TRUE(text.contains("\"MuteAll\"=dword:00000001\n")) << text.constData();
    EXPECT_TRUE(text.contains("\"LinkColor\"=\"Magenta\"\n")) << text.constData();

    form = Start();
    up = form->AlertWindow(1);
    EXPECT_EQ(up->Alerting()->Settings(), chosen);
    EXPECT_TRUE(up->Alerting()->SoundMenuItem->isChecked());
    EXPECT_TRUE(up->Alerting()->NotifyMenuItem->isChecked());
    EXPECT_EQ(up->LinkColor()->Menu->title(), "Link colour: Magenta");
    EXPECT_EQ(up->QuickStrikeGrid()->LinkColor(), "Magenta");
    EXPECT_FALSE(up->Paused());
    // Not paused after a restart, and the saved filters put "[filtered]" back in the title.
    EXPECT_EQ(up->windowTitle(), "Quickstrike Up [filtered]"); // not paused; the filter is back
    EXPECT_EQ(up->Alerting()->RepeatMenuItem->text(), "Repeat a symbol after... (60 s)");
    // The untouched window still has all defaults, so one window's settings don't leak into
    // another's.
    EXPECT_EQ(form->AlertWindow(0)->Alerting()->Settings(), TWindowAlertSettings());
    EXPECT_TRUE(form->MuteAllCheck->isChecked());
    EXPECT_TRUE(AllMuted());
    EXPECT_EQ(form->AlertWindow(6)->Alerting()->Settings(), ranged);
    EXPECT_EQ(form->AlertWindow(6)->windowTitle(), "Break Lo 5 [filtered]");
    Finish(form);
}

// AlertWindowSubKeys maps the ten windows' identifiers to registry sub-keys; nullopt stands for a
// disabled additional window.
TEST(AlertWindowSubKeys, TheFirstWindowOnAnIdentifierKeepsWindowN)
{
    using TIds = std::array<std::optional<qint32>, TMainForm::AlertWindowCount>;
    // Only the first eight entries are given; indexes 8 and 9 start empty and each case fills
    // them.
    const TIds fixed{1, 2, 3, 4, 5, 6, 7, 8};
    const auto with = [&](std::optional<qint32> Nine, std::optional<qint32> Ten) {
        TIds ids = fixed;
        ids[8] = Nine;
        ids[9] = Ten;
        return ids;
    };
    struct TCase {
        const char* What;
        TIds Ids;
        QString Nine, Ten;
    };
    // Fixed windows always keep Window1 to Window8. An additional window takes Window plus its
    // identifier unless an earlier window already holds that key, in which case its own name is
    // added in brackets. Disabled additional windows share Window0, except when the second window
    // is on identifier 0 and already holds Window0: the disabled first one then gets an empty key.
    const TCase cases[] = {
        {"both disabled: they share Window0", with({}, {}), "Window0", "Window0"},
        {"identifiers of their own", with(20, -1), "Window20", "Window-1"},
        {"on a fixed window's identifier", with(3, {}), "Window3 (Additional Alerts 1)", "Window0"},
        {"both on one identifier", with(42, 42), "Window42", "Window42 (Additional Alerts 2)"},
        {"both on a fixed window's identifier", with(8, 8), "Window8 (Additional Alerts 1)", "Window8 (Additional Alerts 2)"},
        {"one on identifier 0, one disabled", with({}, 0), QString(), "Window0"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const auto keys = AlertWindowSubKeys(c.Ids);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(keys[i], QStringLiteral("Window%1").arg(i + 1));
        EXPECT_EQ(keys[8], c.Nine);
        EXPECT_EQ(keys[9], c.Ten);
    }
}

// An additional window on the identifier of another window - a fixed one, or
// the other additional one (to watch one stream through two filters) - keeps
// a placement and alerting of its own; the first window on an identifier
// keeps what a file from before holds for it.
TEST_F(MainWindowTest, WindowsOnOneIdentifierKeepSettingsOfTheirOwn)
{
    struct TCase {
        const char* What;
        QByteArray Ini;
        // First is the window expected to keep the existing key, Second the one that gets the
        // bracketed key.
        int First, Second; // window indexes
        QByteArray Key, SecondKey;
    };
    const TCase cases[] = {
        {"an additional window on a fixed window's identifier", "[Additional Alerts 1]\nvisible=1\nw_id=3\n", 2, 8,
         "Window3", "Window3 (Additional Alerts 1)"},
        {"two additional windows on one identifier",
         "[Additional Alerts 1]\nvisible=1\nw_id=42\n[Additional Alerts 2]\nvisible=1\nw_id=42\ntitle=Second\n", 8, 9,
         "Window42", "Window42 (Additional Alerts 2)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Each case starts from just the section written below, not the file the previous case
        // saved.
        QFile::remove(RegistryFile());
        WriteText(IniFile(), c.Ini);
        WriteText(RegistryFile(), RegHeader + KeyPrefix + c.Key + "]\n\"Left\"=dword:00000050\n\"Top\"=dword:00000060\n"
                                  "\"HideSymbols\"=\"OLD\"\n");
        auto form = Start();
        TAlertForm* first = form->AlertWindow(c.First);
        TAlertForm* second = form->AlertWindow(c.Second);
        EXPECT_EQ(first->Alerting()->Settings().HideSymbols, "OLD");
        EXPECT_EQ(first->normalGeometry().topLeft(), QPoint(0x50, 0x60));
        // The second window reads nothing from the first one's section and starts with default
        // alerting.
        EXPECT_EQ(second->Alerting()->Settings(), TWindowAlertSettings());
        TWindowAlertSettings mine;
        mine.OnlySymbols = QStringLiteral("MINE");
        second->Alerting()->SetSettings(mine);
        second->setGeometry(QRect(300, 200, 250, 260));
        Finish(form);

        auto saved = Saved();
        // The second window's own bracketed key exists after exit, so its settings don't overwrite
        // the first one's.
        EXPECT_TRUE(saved->GetKeyNames().contains(QString::fromLatin1(c.SecondKey)));
        form = Start();
        first = form->AlertWindow(c.First);
        second = form->AlertWindow(c.Second);
        EXPECT_EQ(first->Alerting()->Settings().HideSymbols, "OLD");
        // The second window's OnlySymbols must not end up in the first window's section.
        EXPECT_EQ(first->Alerting()->Settings().OnlySymbols, "");
        EXPECT_EQ(first->normalGeometry().topLeft(), QPoint(0x50, 0x60));
        EXPECT_EQ(second->Alerting()->Settings(), mine);
        EXPECT_EQ(second->normalGeometry(), QRect(300, 200, 250, 260));
        Finish(form);
    }
}

// A change of a window's alerting is in the file at once (a crash would lose
// it otherwise); alerts write nothing.
TEST_F(MainWindowTest, AlertingIsWrittenAsSoonAsItChanges)
{
    auto form = Start();
    TAlertForm* up = form->AlertWindow(1);
    up->Alerting()->SoundMenuItem->trigger();
    up->Alerting()->NotifyMenuItem->trigger();
    // The write is made once pending events run, so they are drained before rereading the file.
    TestSupport::DrainEvents();
    auto saved = Saved();
    EXPECT_EQ(saved->ReadInteger(QStringLiteral("Window2"), QStringLiteral("Sound"), 0), 1);
    EXPECT_EQ(saved->ReadInteger(QStringLiteral("Window2"), QStringLiteral("Notify"), 0), 1);
    // Menu items sit one place after their LinkColorIndex, as in the test above.
    up->LinkColor()->ColorMenuItems.at(1 + LinkColorIndex(QStringLiteral("Yellow")))->trigger();
    TestSupport::DrainEvents();
    EXPECT_EQ(Saved()->ReadString(QStringLiteral("Window2"), QStringLiteral("LinkColor"), QString()), "Yellow");

    up->Alerting()->FilterMenuItem->trigger();
    auto* dialog = up->findChild<TSymbolFilterDialog*>();
    ASSERT_NE(dialog, nullptr);
    // Two symbols on separate lines are stored space-separated as "QQQ SPY".
    dialog->HideEdit->setPlainText(QStringLiteral("QQQ\nSPY"));
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    TestSupport::DrainEvents();
    saved = Saved();
    EXPECT_EQ(saved->ReadString(QStringLiteral("Window2"), QStringLiteral("HideSymbols"), QString()), "QQQ SPY");

    // Alerts, sounds and notifications: the file is not touched.
    ASSERT_TRUE(QFile::remove(RegistryFile()));
    up->Alerting()->SetSinks(&Sounds, &Notes);
    for (int i = 0; i < 20; ++i)
        up->ApplyAlert("BRENIK-main\r\nw_id=2&symbol=A" + QByteArray::number(i));
    up->Alerting()->Tick();
    TestSupport::DrainEvents();
    EXPECT_FALSE(Sounds.Played.isEmpty());
    EXPECT_FALSE(QFile::exists(RegistryFile()));
    // The window outlives the fixture's counting sinks, so it must not keep pointers to them.
    up->Alerting()->SetSinks(nullptr, nullptr); // the window outlives this test's sinks

    // The range filter's dialog too.
    up->Alerting()->RangeMenuItem->trigger();
    auto* rangeDialog = up->findChild<TRangeFilterDialog*>();
    ASSERT_NE(rangeDialog, nullptr);
    rangeDialog->PriceMinEdit->setText(QStringLiteral("0.5"));
    rangeDialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    TestSupport::DrainEvents();
    // The range dialog's value is written as the typed text "0.5".
    EXPECT_EQ(Saved()->ReadString(QStringLiteral("Window2"), QStringLiteral("PriceMin"), QString()), "0.5");
    Finish(form);
    // The exit write keeps the filter saved earlier, even though the file was deleted in between.
    EXPECT_EQ(Saved()->ReadString(QStringLiteral("Window2"), QStringLiteral("HideSymbols"), QString()), "QQQ SPY");
}

TEST_F(MainWindowTest, PasswordShowsTildesAndIsNeverStored)
{
    auto form = Start();
    // Each typed character shows as one tilde, while text() holds the real characters.
    QTest::keyClicks(form->PasswordEdit, QStringLiteral("s3cr3t"));
    EXPECT_EQ(form->PasswordEdit->text(), QStringLiteral("s3cr3t"));
    EXPECT_EQ(form->PasswordEdit->displayText(), QStringLiteral("~~~~~~"));
    // Backspace drops the final "t", Home then Delete drops the leading "s", leaving "3cr3" shown
    // as four tildes.
    QTest::keyClick(form->PasswordEdit, Qt::Key_Backspace);
    QTest::keyClick(form->PasswordEdit, Qt::Key_Home);
    QTest::keyClick(form->PasswordEdit, Qt::Key_Delete);
    EXPECT_EQ(form->PasswordEdit->text(), QStringLiteral("3cr3"));
    EXPECT_EQ(form->PasswordEdit->displayText(), QStringLiteral("~~~~"));
    form->UsernameEdit->setText(QStringLiteral("pat"));
    Finish(form);
    const QByteArray text = ReadText(RegistryFile());
    EXPECT_TRUE(text.contains("\"User\"=\"pat\"")) << text.constData();
    // No part of the password is written, while the user name is.
    EXPECT_FALSE(text.contains("3cr")) << text.constData();
}

TEST_F(MainWindowTest, EveryLabelShowsPlainText)
{
    auto form = Start();
    const QList<QLabel*> labels = form->findChildren<QLabel*>();
    ASSERT_FALSE(labels.isEmpty());
    for (QLabel* label : labels) {
        SCOPED_TRACE(label->objectName().toStdString());
        // Plain text format means markup in a label's text is shown as characters, not rendered.
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
    // The status shows a server's text as it came.
    form->StatusLabel->setText(QStringLiteral("<b>Stop</b>"));
    EXPECT_EQ(form->StatusLabel->text(), QStringLiteral("<b>Stop</b>"));
    Finish(form);
}

TEST_F(MainWindowTest, EnterInTheUserNameMovesToThePassword)
{
    auto form = Start();
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // The credentials held before any typing, to show that Enter in the user name passes nothing
    // on.
    const QByteArray user = MainConnection()->UserName();
    const QByteArray password = MainConnection()->Password();
    form->UsernameEdit->setFocus();
    QTest::keyClicks(form->UsernameEdit, QStringLiteral("enter-user"));
    // Both the main Return key and the keypad Enter only move focus to the password.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        form->UsernameEdit->setFocus();
        QTest::keyClick(form->UsernameEdit, key);
        EXPECT_EQ(QApplication::focusWidget(), form->PasswordEdit);
        // Nothing reached the session: no login with an empty or old password.
        EXPECT_EQ(MainConnection()->UserName(), user);
        EXPECT_EQ(MainConnection()->Password(), password);
    }
    QTest::keyClicks(form->PasswordEdit, QStringLiteral("enter-pass"));
    // Return in the password is what hands both fields to the session manager.
    QTest::keyClick(form->PasswordEdit, Qt::Key_Return);
    EXPECT_EQ(MainConnection()->UserName(), QByteArray("enter-user"));
    EXPECT_EQ(MainConnection()->Password(), QByteArray("enter-pass"));
    Finish(form);
}

TEST_F(MainWindowTest, KeyboardLoginAndLoginTwiceWithUnchangedFields)
{
    auto form = Start();
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // The user name field has the focus when the window is first activated.
    ASSERT_EQ(QApplication::focusWidget(), form->UsernameEdit);
    const int before = Session->Connections;

    // Name, Tab, password, Tab, Space on "Login".
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("kbd-user"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), form->PasswordEdit);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("kbd-pass"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), form->LoginButton);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(MainConnection()->UserName(), QByteArray("kbd-user"));
    EXPECT_EQ(MainConnection()->Password(), QByteArray("kbd-pass"));
    // Waits until the local server has accepted one more connection than before the login.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Session->Connections == before + 1; }));

    // Login again, and Enter in either edit, with nothing changed: no new
    // connection.
    TTalkWithServer* conversation = MainConnection()->Conversation();
    QTest::mouseClick(form->LoginButton, Qt::LeftButton);
    QTest::keyClick(form->UsernameEdit, Qt::Key_Return);
    QTest::keyClick(form->PasswordEdit, Qt::Key_Enter);
    TestSupport::DrainEvents();
    // The wait gives an unwanted connection time to reach the server, so the unchanged count below
    // means something.
    QTest::qWait(100); // a connection would be on its way by now
    EXPECT_EQ(MainConnection()->Conversation(), conversation);
    EXPECT_EQ(Session->Connections, before + 1);

    // A changed password does start anew, through Enter.
    QTest::keyClicks(form->PasswordEdit, QStringLiteral("2"));
    QTest::keyClick(form->PasswordEdit, Qt::Key_Return);
    EXPECT_EQ(MainConnection()->Password(), QByteArray("kbd-pass2"));
    EXPECT_TRUE(TestSupport::WaitFor([&] { return Session->Connections == before + 2; }));
    Finish(form);

    // The session manager lives on; the destroyed window is no longer its
    // status listener (a status change now must not reach it).
    EXPECT_FALSE(static_cast<bool>(MainConnection()->OnStatusChange));
    // Reset clears the status text, leaving no session state for later tests.
    MainConnection()->Reset();
    EXPECT_EQ(MainConnection()->StatusText(), QString());
}

TEST_F(MainWindowTest, ProgramWindowsAndTheirButtons)
{
    auto program = std::make_unique<TBrenikProgram>(RegistryFile(), IniFile());
    TMainForm* form = program->MainForm();
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("Brenik Trading Alerts"));
    EXPECT_FALSE(program->AlertTestForm()->isVisible());
    EXPECT_FALSE(program->ExternalLinkingWindow()->isVisible());
    // Showing the main window also shows the alert test window.
    form->show(); // FormShow shows the alert test window
    EXPECT_TRUE(program->AlertTestForm()->isVisible());

    QTest::mouseClick(form->ConfigureExternalLinkingButton, Qt::LeftButton);
    EXPECT_TRUE(program->ExternalLinkingWindow()->isVisible());
    program->ExternalLinkingWindow()->showMinimized();
    // Clicking again on a minimised window restores it.
    QTest::mouseClick(form->ConfigureExternalLinkingButton, Qt::LeftButton);
    EXPECT_FALSE(program->ExternalLinkingWindow()->isMinimized());

    // The external linking control keeps its settings in the same registry.
    ASSERT_NE(program->ExternalLinkingWindow()->Connector(), nullptr);
    program->ExternalLinkingWindow()->Connector()->SetLinkCommand(QStringLiteral("notify {symbol}"));
    // The same clean-up as Finish(program), done inline; pointers are collected first because the
    // program owns the form.
    std::array<TAlertForm*, TMainForm::AlertWindowCount> windows{};
    for (int i = 0; i < TMainForm::AlertWindowCount; ++i)
        windows[i] = form->AlertWindow(i);
    program.reset();
    for (TAlertForm* window : windows)
        window->hide();
    // The connector's command is saved under its own sub-key in the same registry file.
    EXPECT_TRUE(ReadText(RegistryFile()).contains("[HKEY_CURRENT_USER\\Software\\Quillet\\Brenik Alerts\\External Linking]\n"
                                                  "\"Command\"=\"notify {symbol}\"\n"));
}

// Windows of two link colours hand their clicked symbols to the two programs
// ZVR.ini's [Linking] names; a window without a colour goes through the
// External Linking control as before. The colours of the windows and the
// user's own commands come back at the next start.
TEST_F(MainWindowTest, LinkColoursReachTheirOwnPrograms)
{
    const QString red = Dir.filePath(QStringLiteral("red"));
    const QString blue = Dir.filePath(QStringLiteral("blue"));
    const QString plain = Dir.filePath(QStringLiteral("plain"));
    // Each appends its symbol to the file it names, through a script of the
    // test's own (the program itself never runs a shell).
    const auto appending = [](const QString& File) {
        // The program runs this command line: the shell gets the file as $0 and the symbol as $1,
        // and appends the symbol and a newline to the file.
        return QStringLiteral("/bin/sh -c 'printf \"%s\\n\" \"$1\" >> \"$0\"' '%1' {symbol}").arg(File);
    };
    // The ini names Red with a capital and blue in lower case; the blue window's symbol still
    // reaches the blue file below, so these names match without regard to case.
    WriteText(IniFile(), "[Linking]\nRed=" + appending(red).toUtf8() + "\nblue=" + appending(blue).toUtf8() + "\n");
    auto program = std::make_unique<TBrenikProgram>(RegistryFile(), IniFile());
    TMainForm* form = program->MainForm();
    TExternalLinkingWindow* linking = program->ExternalLinkingWindow();
    linking->Connector()->SetLinkCommand(appending(plain));
    // Clipboard copying is switched off so the test doesn't touch the system clipboard.
    linking->Connector()->SetCopyToClipboard(false);
    TAlertForm* down = form->AlertWindow(0);
    TAlertForm* up = form->AlertWindow(1);
    const auto pick = [](TAlertForm* Window, const char* Color) {
        Window->LinkColor()->ColorMenuItems.at(1 + LinkColorIndex(QString::fromLatin1(Color)))->trigger();
    };
    const auto click = [](TAlertForm* Window, const QByteArray& Symbol) {
        Window->show();
        // Feeding an alert with the window's own identifier puts the symbol into its grid before
        // the click.
        Window->ApplyAlert("BRENIK-main\r\nw_id=" + QByteArray::number(Window->w_id) + "&symbol=" + Symbol);
        TestSupport::DrainEvents();
        TQuickStrikeGrid* grid = Window->QuickStrikeGrid();
        // Clicks the centre of cell (0, 1) of the grid, the cell this test expects to hand its
        // symbol on.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->CellRect(0, 1).center());
    };
    const auto holds = [this](const QString& File, const QByteArray& Lines) {
        // The linked commands run as separate processes, so the file is polled for up to ten
        // seconds until it holds exactly the expected lines.
        return TestSupport::WaitFor([&] { return ReadText(File) == Lines; }, 10000);
    };
    pick(down, "Red");
    click(down, "IBM");
    click(up, "AAPL"); // no colour: the control's command
    EXPECT_TRUE(holds(red, "IBM\n")) << ReadText(red).constData();
    EXPECT_TRUE(holds(plain, "AAPL\n")) << ReadText(plain).constData();
    pick(up, "Blue");
    click(up, "MSFT");
    EXPECT_TRUE(holds(blue, "MSFT\n")) << ReadText(blue).constData();
    // Later clicks on other colours leave files already written unchanged.
    EXPECT_EQ(ReadText(red), "IBM\n");
    EXPECT_EQ(ReadText(plain), "AAPL\n");
    // Symbols sent through a colour are not in the connector's recent list; only the uncoloured
    // AAPL is.
    EXPECT_EQ(linking->Connector()->RecentSymbols(), QStringList{"AAPL"});
    const TLinkColorTargets& targets = linking->LinkColors()->Targets();
    EXPECT_EQ(targets.RecentSymbols(LinkColorIndex(QStringLiteral("Red"))), QStringList{"IBM"});
    EXPECT_EQ(targets.RecentSymbols(LinkColorIndex(QStringLiteral("Blue"))), QStringList{"MSFT"});

    // A refused symbol starts nothing, and the error box says so.
    {
        TestSupport::TModalBoxCatcher boxes;
        // A symbol starting with a hyphen is refused; the command is not run and an error box
        // names the colour.
        click(down, "-rf");
        ASSERT_TRUE(TestSupport::WaitFor([&] { return !boxes.Texts.isEmpty(); }));
        EXPECT_TRUE(boxes.Texts.first().startsWith("Red link colour: The symbol was not handed to the link command"))
            << boxes.Texts.first().toStdString();
    }
    // A refused symbol is still recorded, first in the list, ahead of IBM.
    EXPECT_EQ(targets.RecentSymbols(LinkColorIndex(QStringLiteral("Red"))), (QStringList{"-rf", "IBM"}));

    // The user's own command for a colour, edited in the window.
    TLinkColorsPanel* panel = linking->LinkColors();
    panel->ShowColor(LinkColorIndex(QStringLiteral("Green")));
    // A command edited in the panel for Green is saved at exit and read back at the next start.
    panel->CommandEdit->setText(QStringLiteral("green-tool {symbol}"));
    down->hide();
    up->hide();
    Finish(program);

    program = std::make_unique<TBrenikProgram>(RegistryFile(), IniFile());
    form = program->MainForm();
    const TLinkColorTargets& again = program->ExternalLinkingWindow()->LinkColors()->Targets();
    EXPECT_EQ(again.Command(LinkColorIndex(QStringLiteral("Green"))), "green-tool {symbol}");
    // Red's command still comes from the ini's [Linking] section.
    EXPECT_EQ(again.Command(LinkColorIndex(QStringLiteral("Red"))), appending(red));
    EXPECT_EQ(form->AlertWindow(0)->LinkColor()->Menu->title(), "Link colour: Red");
    EXPECT_EQ(form->AlertWindow(1)->LinkColor()->Menu->title(), "Link colour: Blue");
    // A window with no colour shows the menu title without a colour name.
    EXPECT_EQ(form->AlertWindow(2)->LinkColor()->Menu->title(), "Link colour");
    Finish(program);
}

// The alert test window opens with the main window unless it was closed when
// the program ended last (./run's first layout closes it); its button opens
// it, and where it is and whether it is open when the main window closes
// come back at the next start.
TEST_F(MainWindowTest, AlertTestWindowComesBackAsItWasLeft)
{
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    // Points the user data folder into Dir so anything the program stores there lands in the
    // temporary folder; the old value is put back at the end.
    qputenv("XDG_DATA_HOME", QFile::encodeName(Dir.filePath(QStringLiteral("data"))));
    // Saved as closed, so it must not open with the main window.
    WriteText(RegistryFile(), RegHeader + KeyPrefix + "AlertTest]\n\"Visible\"=\"0\"\n");
    auto program = std::make_unique<TBrenikProgram>(RegistryFile(), IniFile());
    TMainForm* form = program->MainForm();
    form->show();
    EXPECT_FALSE(program->AlertTestForm()->isVisible());
    form->PageControl1->setCurrentWidget(form->Windows);
    // The button must lie fully inside its tab page; the message gives the page size if it
    // doesn't.
    EXPECT_TRUE(form->Windows->rect().contains(form->AlertTestButton->geometry())) // not cut off
        << form->Windows->width() << "x" << form->Windows->height();
    QTest::mouseClick(form->AlertTestButton, Qt::LeftButton);
    ASSERT_TRUE(program->AlertTestForm()->isVisible());
    const QRect placed(420, 200, 340, 310);
    program->AlertTestForm()->setGeometry(placed);
    // As in the program: the user closes the main window, which quits the
    // loop; the program then destroys the test window before the main one.
    QTimer::singleShot(0, form, [form] { form->close(); });
    QTimer guard; // never hang
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(10000);
    EXPECT_EQ(QApplication::exec(), 0);
    Finish(program);
    // It was open when the main window closed, so Visible is saved as "1".
    EXPECT_EQ(Saved()->ReadString(QStringLiteral("AlertTest"), QStringLiteral("Visible"), QString()), QStringLiteral("1"));

    program = std::make_unique<TBrenikProgram>(RegistryFile(), IniFile());
    // The window opens when the main window is shown, not while the program is being built.
    EXPECT_FALSE(program->AlertTestForm()->isVisible()); // with the main window, not before
    program->MainForm()->show();
    EXPECT_TRUE(program->AlertTestForm()->isVisible());
    EXPECT_EQ(program->AlertTestForm()->normalGeometry(), placed);
    Finish(program);
    qputenv("XDG_DATA_HOME", savedDataHome);
}

// What a user sees: alerts shown in windows are in the History window after a
// restart, and the History window comes back where it was.
TEST_F(MainWindowTest, HistoryKeepsAlertsAcrossARestart)
{
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(Dir.filePath(QStringLiteral("data"))));
    const QRect placed(40, 50, 900, 500);
    {
        auto program = std::make_unique<TBrenikProgram>(RegistryFile(), IniFile());
        // Two alert responses are injected straight into the session manager; the second names
        // identifier 99, which matches no window.
        MainConnection()->ListenForAlertsResponse(true, "NASDAQ\r\nw_id=1&symbol=ABC&last=1.5", {});
        MainConnection()->ListenForAlertsResponse(true, "NASDAQ\r\nw_id=99&symbol=ABD&last=2", {}); // no window
        QTest::mouseClick(program->MainForm()->HistoryButton, Qt::LeftButton);
        ASSERT_TRUE(program->MainForm()->HistoryWindow()->isVisible());
        program->MainForm()->HistoryWindow()->setGeometry(placed);
        Finish(program);
    }
    auto program = std::make_unique<TBrenikProgram>(RegistryFile(), IniFile());
    THistoryWindow* history = program->MainForm()->HistoryWindow();
    EXPECT_TRUE(history->isVisible());
    EXPECT_EQ(history->geometry(), placed);
    // "ab" matches both ABC and ABD if case is ignored, yet only one row comes back: the alert for
    // identifier 99 was never kept.
    history->SymbolEdit->setText(QStringLiteral("ab"));
    history->ApplyFilter();
    ASSERT_EQ(history->Model()->rowCount(), 1);
    EXPECT_EQ(history->Model()->Row(0).Symbol, "ABC");
    // The row names the window that showed it, here the window with identifier 1.
    EXPECT_TRUE(history->Model()->Row(0).Windows.startsWith(QStringLiteral("Quickstrike Down")));
    history->hide();
    Finish(program);
    qputenv("XDG_DATA_HOME", savedDataHome);
}

// The History window is hidden at most starts and costs a tenth of the
// start-up (image plugins, fonts): it is made once the main window has been
// painted, and one left open comes back open and in its place all the same.
TEST_F(MainWindowTest, HistoryWindowIsMadeAfterTheFirstPaint)
{
    // Scans all top-level widgets, so it also sees a History window not yet handed to the form.
    const auto historyWindows = [] {
        QList<THistoryWindow*> found;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* history = qobject_cast<THistoryWindow*>(window))
                found << history;
        return found;
    };
    struct Case {
        const char* Name;
        QByteArray Registry;
        bool Open;
    };
    const Case cases[] = {
        {"never opened", QByteArray(), false},
        {"left open", RegHeader + KeyPrefix + "History]\n\"Width\"=dword:00000384\n\"Height\"=dword:000001f4\n"
             "\"Left\"=dword:00000064\n\"Top\"=dword:00000078\n\"Visible\"=\"1\"\n\"State\"=dword:00000000\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(RegistryFile());
        if (!c.Registry.isEmpty())
            WriteText(RegistryFile(), c.Registry);
        auto form = Start();
        // The History window must not exist before the main window has been shown and exposed.
        EXPECT_TRUE(historyWindows().isEmpty()) << "made before the main window was painted";
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        // It is made some time after the first paint, so the check polls for up to five seconds.
        ASSERT_TRUE(TestSupport::WaitFor([&] { return !historyWindows().isEmpty(); }, 5000));
        ASSERT_EQ(historyWindows().size(), 1);
        THistoryWindow* history = historyWindows().first();
        EXPECT_EQ(history, form->HistoryWindow());
        EXPECT_EQ(history->isVisible(), c.Open);
        if (c.Open) {
            EXPECT_EQ(history->normalGeometry(), QRect(100, 120, 900, 500));
        }
        form->hide();
        Finish(form);
        // The History window is destroyed with the form, so the next case again starts without
        // one.
        EXPECT_TRUE(historyWindows().isEmpty());
    }
}

// A window never placed opens wholly inside the available area, frame
// allowance included, shrunk only when the area is too small.
TEST(ScreenPlacement, FirstPlacementLiesInsideTheAvailableArea)
{
    const struct {
        QSize Client;
        QRect Area;
        QSize Expected;
    } cases[] = {
        {{720, 480}, {0, 0, 1280, 1000}, {720, 480}},      // History on a 1000-pixel-high screen
        {{443, 440}, {0, 24, 800, 576}, {443, 440}},       // External Linking below a top panel
        {{720, 480}, {100, 0, 640, 400}, {624, 360}},      // too small: shrunk
    };
    for (const auto& c : cases) {
        const QRect placed = FirstPlacement(c.Client, c.Area);
        EXPECT_EQ(placed.size(), c.Expected);
        // The frame allowance is added on the left, right and bottom with the side value and on
        // the top with the top value before checking containment.
        const QRect withFrame = placed.adjusted(-FrameAllowanceSide, -FrameAllowanceTop, FrameAllowanceSide, FrameAllowanceSide);
        EXPECT_TRUE(c.Area.contains(withFrame)) << withFrame.bottom() << " " << c.Area.bottom();
    }
}

// The first start places History and External Linking inside the screen,
// and every alert window has room in its title bar for its whole caption at
// a typical title font.
TEST_F(MainWindowTest, FirstPlacementsFitTheScreen)
{
    auto program = std::make_unique<TBrenikProgram>(RegistryFile(), IniFile());
    TMainForm* form = program->MainForm();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Opens both windows for the first time, so each takes its first placement rather than a saved
    // one.
    form->HistoryButtonClick();
    form->ConfigureExternalLinkingButtonClick();
    for (QWidget* window : {static_cast<QWidget*>(form->HistoryWindow()), static_cast<QWidget*>(program->ExternalLinkingWindow())}) {
        SCOPED_TRACE(window->windowTitle().toStdString());
        EXPECT_TRUE(window->isVisible());
        // The frame geometry, not just the client area, must lie within the available area.
        EXPECT_TRUE(area.contains(window->frameGeometry())) << window->frameGeometry().x() << "," << window->frameGeometry().y() << " " << window->frameGeometry().width() << "x"
            << window->frameGeometry().height() << " in " << area.width() << "x" << area.height();
    }
    // A title font of 11 points in bold stands in for a typical title bar.
    QFont titleFont = QApplication::font();
    titleFont.setPointSize(11);
    titleFont.setBold(true);
    const QFontMetrics title(titleFont);
    // Four 32-pixel slots are kept for the title bar's buttons and icon.
    constexpr int TitleBarButtonsAndIcon = 4 * 32;
    for (int i = 0; i < 8; ++i) {
        const TAlertForm* window = form->AlertWindow(i);
        // Each of the eight fixed windows must be at least as wide as its caption plus those
        // slots.
        EXPECT_LE(title.horizontalAdvance(window->Caption()) + TitleBarButtonsAndIcon, window->width()) << i;
    }
    form->HistoryWindow()->hide();
    program->ExternalLinkingWindow()->hide();
    Finish(program);
}

TEST(AccessKeys, FirstLettersOfWordsThenAnyFreeOne)
{
    // The first letter of a word is taken when still free, otherwise any free one. "Bollinger Long
    // (NYSE)" finds B and L taken and takes N; "Break Lo 5" finds B and L taken and takes 5;
    // "History" has only H, already taken, so it takes I.
    EXPECT_EQ(AccessKeys({"Quickstrike Down", "Quickstrike Up", "Bollinger Long (NASDAQ)", "Bollinger Short (NASDAQ)",
                  "Bollinger Long (NYSE)", "Bollinger Short (NYSE)", "Break Lo 5", "Break Hi 5", "Additional Alerts 1",
                  "Additional Alerts 2", "Configure External Linking", "History", "Alert Test"}),
        (QList<QChar>{'Q', 'U', 'B', 'S', 'L', 'N', '5', 'H', 'A', '2', 'C', 'I', 'T'}));
    // Brackets are skipped and the letter is upper-cased; a caption with no letters or digits gets
    // a null character.
    EXPECT_EQ(AccessKeys({"(x) y", "-"}), (QList<QChar>{'X', QChar()}));
    // Keys ignore case: "AB" finds A taken and takes B, and "a b" then has no free letter left, so
    // it gets a null character.
    EXPECT_EQ(AccessKeys({"ab", "AB", "a b", "-"}), (QList<QChar>{'A', 'B', QChar(), QChar()}));
}

// The keyboard: Alt and a button's key clicks it (its caption unchanged),
// Ctrl+H and Ctrl+L open History and External Linking from any window of
// the program, Shift+F10 opens an alert window's menu.
TEST_F(MainWindowTest, KeyboardShortcuts)
{
    auto program = std::make_unique<TBrenikProgram>(RegistryFile(), IniFile());
    TMainForm* form = program->MainForm();
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    // Alt plus U clicks the Quickstrike Up button, opening its alert window.
    QTest::keyClick(form, Qt::Key_U, Qt::AltModifier);
    TAlertForm* up = form->AlertWindow(1);
    EXPECT_TRUE(up->isVisible());
    EXPECT_EQ(form->WindowButtons[1]->text(), QStringLiteral("Quickstrike Up"));
    EXPECT_EQ(form->WindowButtons[1]->toolTip(), QStringLiteral("Alt+U")); // how a user learns the key

    up->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(up));
    // Shift+F10 on an alert window opens its context menu.
    QTest::keyClick(up, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_NE(up->PopupMenu(), nullptr);
    EXPECT_TRUE(up->PopupMenu()->isVisible());
    up->PopupMenu()->hide();
    up->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(up));
    // Ctrl+H works from an alert window, not just from the main window.
    QTest::keyClick(up, Qt::Key_H, Qt::ControlModifier);
    ASSERT_NE(form->HistoryWindow(), nullptr);
    EXPECT_TRUE(form->HistoryWindow()->isVisible());
    form->HistoryWindow()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form->HistoryWindow()));
    // Ctrl+L works from the History window too.
    QTest::keyClick(form->HistoryWindow(), Qt::Key_L, Qt::ControlModifier);
    EXPECT_TRUE(program->ExternalLinkingWindow()->isVisible());
    // Mute all from any window, and back.
    for (const bool muted : {true, false}) {
        QTest::keyClick(form->HistoryWindow(), Qt::Key_M, Qt::ControlModifier);
        EXPECT_EQ(form->MuteAllCheck->isChecked(), muted);
        EXPECT_EQ(AllMuted(), muted);
    }
    form->HistoryWindow()->hide();
    program->ExternalLinkingWindow()->hide();
    Finish(program);
}
