/*
 * Tests link colours: six named colours, each with a display colour and an icon, and a command per
 * colour taken from the [linking] section of ZVR.ini. The user can override a colour's command in
 * the panel of TExternalLinkingWindow, and the overrides are kept through TRegistrySettings. A
 * symbol sent with a colour goes through TLinkColorTargets to that colour's command and recent
 * list, while a symbol without a colour still goes through the connector control. In TAlertForm,
 * each window's colour menu and band follow its alert settings. Commands really run through
 * /bin/sh and append to temporary files, so the tests poll for the results, and the tests that
 * install the process-wide hand-off receiver clear it again before they end.
 */
#include "AlertWindowUnit.h"
#include "Alerting/WindowAlerting.h"
#include "ExternalLinkingUnit.h"
#include "IniFiles.h"
#include "Linking/LinkColors.h"
#include "Linking/LinkColorsPanel.h"
#include "Linking/WindowLinkColor.h"
#include "MainConnectionUnit.h"
#include "QuilletGenericConnector2Proj1_TLB.h"
#include "RegistrySettings.h"
#include "SymbolHandOff.h"
#include "TestSupport.h"
#include "Widgets/PlainLabels.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// A command line that appends its symbol as one line to File, through a
// script of the test's own: the program never runs a shell itself, /bin/sh
// is only the program this command names.
QString AppendingCommand(const QString& File)
{
    // The single-quoted script gets the file as $0 and the symbol as $1, so the symbol that
    // replaces {symbol} reaches printf as an argument and never as script text, and each run
    // appends exactly one line.
    return QStringLiteral("/bin/sh -c 'printf \"%s\\n\" \"$1\" >> \"$0\"' '%1' {symbol}").arg(File);
}

QByteArray ReadAll(const QString& File)
{
    QFile file(File);
    // A file that is missing or cannot be opened reads as empty bytes, which FileHolds takes as
    // nothing written yet.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Waits until File holds the lines Expected, in any order: the programs
// start detached and may finish in any order.
bool FileHolds(const QString& File, QList<QByteArray> Expected)
{
    std::sort(Expected.begin(), Expected.end());
    return TestSupport::WaitFor([&] {
        // When the file ends with a newline, splitting on '\n' leaves a trailing empty element,
        // which is removed; any other last element is a line that is still being written.
        QList<QByteArray> lines = ReadAll(File).split('\n');
        if (lines.takeLast() != QByteArray())
            return false; // a line still being written
        std::sort(lines.begin(), lines.end());
        return lines == Expected;
    }, 10000);
}

// Gets a colour's index from its Latin-1 name; the tests use it to index TLinkColorCommands and to
// pick what the panel shows.
int Index(const char* Name)
{
    return LinkColorIndex(QString::fromLatin1(Name));
}

} // namespace

TEST(LinkColors, NamesAndDisplayColours)
{
    struct TCase {
        QString Name;
        int Index;
    };
    // Names match without regard to case but not to spaces: "Red " with a trailing space gives -1,
    // as do the empty name and unknown names.
    const TCase cases[] = {
        {"Red", 0}, {"green", 1}, {"BLUE", 2}, {"Yellow", 3}, {"cyan", 4}, {"Magenta", 5},
        {"", -1}, {"purple", -1}, {"Red ", -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        EXPECT_EQ(LinkColorIndex(c.Name), c.Index);
    }
    for (int i = 0; i < LinkColorCount; ++i) {
        EXPECT_EQ(LinkColorName(i), QString::fromLatin1(LinkColorNames[i]));
        // Saturated, and each hue far from every other one's.
        const QColor shown = LinkColorDisplay(i);
        EXPECT_GE(shown.hsvSaturation(), 160) << LinkColorName(i).toStdString();
        for (int j = 0; j < i; ++j) {
            // Hue distance wraps around the circle: hues 350 and 10 are 340 apart directly, but
            // min(340, 360 - 340) gives 20, which would fail the 30-degree minimum.
            const int apart = std::abs(shown.hsvHue() - LinkColorDisplay(j).hsvHue());
            EXPECT_GE(std::min(apart, 360 - apart), 30) << LinkColorName(i).toStdString() << " " << LinkColorName(j).toStdString();
        }
        // (6, 6) is the centre of a 12 by 12 pixmap, so the icon must be filled with the display
        // colour at least there.
        const QImage icon = LinkColorIcon(i).pixmap(12, 12).toImage();
        EXPECT_EQ(icon.pixelColor(6, 6), shown);
    }
}

TEST(LinkColors, ZvrIniLinkingSection)
{
    // Only the [linking] section counts, with its name and keys matched without regard to case and
    // values trimmed; the Red key under [Connection] and the unknown Purple key are dropped, and
    // colours with no key read as empty.
    const TLinkColorCommands commands = ReadLinkColorCommands(TIniFile::FromText(
        "[Connection]\nRed=not this one\n[linking]\nRED=notify-send {symbol}\nblue = chart --symbol {symbol} \n"
        "Purple=ignored\n"));
    const TLinkColorCommands expected{QStringLiteral("notify-send {symbol}"), QString(),
                                      QStringLiteral("chart --symbol {symbol}"), QString(), QString(), QString()};
    EXPECT_EQ(commands, expected);
    // A file without a [linking] section and a missing file both give the default-constructed
    // TLinkColorCommands.
    EXPECT_EQ(ReadLinkColorCommands(TIniFile::FromText("[Connection]\nAddress=x\n")), TLinkColorCommands());
    QTemporaryDir dir;
    EXPECT_EQ(ReadLinkColorCommands(TIniFile(dir.filePath(QStringLiteral("missing.ini")))), TLinkColorCommands());
}

// The user's own command wins over ZVR.ini's and survives a restart through
// the registry file; emptied, ZVR.ini's is back.
TEST(LinkColors, TheUsersCommandsSurviveARestart)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("BrenikAlerts.reg"));
    // These are the commands ZVR.ini would give, handed straight to the panel through
    // SetIniCommands.
    TLinkColorCommands ini;
    ini[Index("Red")] = QStringLiteral("ini-red {symbol}");
    ini[Index("Blue")] = QStringLiteral("ini-blue");
    {
        TRegistrySettings settings(file);
        TExternalLinkingWindow window(&settings);
        TLinkColorsPanel* panel = window.LinkColors();
        panel->SetIniCommands(ini);
        // With no user command, the edit stays empty and shows the ZVR.ini command as its
        // placeholder, while Targets already uses that command.
        panel->ShowColor(Index("Red"));
        EXPECT_EQ(panel->CommandEdit->text(), QString());
        EXPECT_EQ(panel->CommandEdit->placeholderText(), QStringLiteral("ZVR.ini: ini-red {symbol}"));
        EXPECT_EQ(panel->Targets().Command(Index("Red")), QStringLiteral("ini-red {symbol}"));
        // Typing into the edit changes the target's command at once, with no confirm step.
        panel->CommandEdit->setText(QStringLiteral("mine {symbol}"));
        EXPECT_EQ(panel->Targets().Command(Index("Red")), QStringLiteral("mine {symbol}"));
        panel->ShowColor(Index("Green"));
        EXPECT_EQ(panel->CommandEdit->text(), QString());
        // An unclosed quote makes the command unreadable and shows the error label; a valid text
        // hides the label again.
        panel->CommandEdit->setText(QStringLiteral("green 'unclosed"));
        EXPECT_TRUE(panel->CommandErrorLabel->isVisibleTo(panel));
        panel->CommandEdit->setText(QStringLiteral("green"));
        EXPECT_FALSE(panel->CommandErrorLabel->isVisibleTo(panel));
        panel->ShowColor(Index("Blue"));
        // Setting and then clearing Blue's text leaves Blue with no user command, so after the
        // restart it falls back to ini-blue.
        panel->CommandEdit->setText(QStringLiteral("short-lived"));
        panel->CommandEdit->clear();
        // Save writes the registry file; the window and settings are destroyed at the end of the
        // block, before the file is read back.
        settings.Save();
    }
    const QByteArray text = ReadAll(file);
    // Each user command is stored as a string value named "<Colour> Command".
    EXPECT_TRUE(text.contains("\"Red Command\"=\"mine {symbol}\"\n")) << text.constData();
    EXPECT_TRUE(text.contains("\"Green Command\"=\"green\"\n")) << text.constData();

    // New settings are loaded from the same file into a new window, and the ZVR.ini commands are
    // given again, as on a restart.
    TRegistrySettings settings(file);
    settings.Load();
    TExternalLinkingWindow window(&settings);
    TLinkColorsPanel* panel = window.LinkColors();
    panel->SetIniCommands(ini);
    const TLinkColorTargets& targets = panel->Targets();
    EXPECT_EQ(targets.Command(Index("Red")), QStringLiteral("mine {symbol}"));
    EXPECT_EQ(targets.Command(Index("Green")), QStringLiteral("green"));
    EXPECT_EQ(targets.Command(Index("Blue")), QStringLiteral("ini-blue"));
    // Cyan has neither a user command nor a ZVR.ini command, so it reads as empty and its
    // placeholder says so.
    EXPECT_EQ(targets.Command(Index("Cyan")), QString());
    panel->ShowColor(Index("Red"));
    EXPECT_EQ(panel->CommandEdit->text(), QStringLiteral("mine {symbol}"));
    panel->ShowColor(Index("Cyan"));
    EXPECT_EQ(panel->CommandEdit->text(), QString());
    EXPECT_TRUE(panel->CommandEdit->placeholderText().startsWith(QStringLiteral("no command")));
}

TEST(LinkColors, AnUnreadableCommandIsNamedAndZvrIniUsed)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("BrenikAlerts.reg"));
    // The file holds a plain "Command" for the control, a hex value where Cyan's string should be,
    // and a string for Red.
    ASSERT_TRUE(TestSupport::WriteFile(file, "Windows Registry Editor Version 5.00\n\n"
                                             "[HKEY_CURRENT_USER\\Software\\Quillet\\Brenik Alerts\\External Linking]\n"
                                             "\"Command\"=\"plain\"\n\"Cyan Command\"=hex:01\n\"Red Command\"=\"red\"\n"));
    TRegistrySettings settings(file);
    settings.Load();
    // Catches modal message boxes raised while the window is built, so the unreadable value is
    // reported exactly once without blocking the test.
    TestSupport::TModalBoxCatcher boxes;
    TExternalLinkingWindow window(&settings);
    ASSERT_EQ(boxes.Texts.size(), 1);
    EXPECT_TRUE(boxes.Texts.first().contains(QStringLiteral("Cyan Command"))) << boxes.Texts.first().toStdString();
    // The unreadable Cyan value spoils neither the control's command nor Red's, and the stored
    // value keeps its non-string type.
    EXPECT_EQ(window.Connector()->LinkCommand(), QStringLiteral("plain"));
    EXPECT_EQ(window.LinkColors()->Targets().Command(Index("Red")), QStringLiteral("red"));
    EXPECT_EQ(settings.GetDataType(TQuilletGenericConnector2X::SettingsKey, QStringLiteral("Cyan Command")), TRegDataType::Other);
}

// Each colour's symbols reach its own program; a symbol without a colour goes
// through the control as before, and only its list gets it.
TEST(LinkColors, EachColourHandsItsSymbolsToItsOwnProgram)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plain = dir.filePath(QStringLiteral("plain"));
    const QString red = dir.filePath(QStringLiteral("red"));
    const QString blue = dir.filePath(QStringLiteral("blue"));
    TExternalLinkingWindow window;
    TQuilletGenericConnector2X* control = window.Connector();
    ASSERT_NE(control, nullptr);
    TLinkColorsPanel* panel = window.LinkColors();
    // Uncoloured symbols go to the control's command; Red's command comes from ZVR.ini and Blue's
    // from the user's edit, so both sources are used.
    control->SetLinkCommand(AppendingCommand(plain));
    TLinkColorCommands ini;
    ini[Index("Red")] = AppendingCommand(red);
    panel->SetIniCommands(ini);
    panel->ShowColor(Index("Blue"));
    panel->CommandEdit->setText(AppendingCommand(blue));
    panel->ShowColor(Index("Red"));

    // "red" reaches Red because colour names ignore case; an empty colour is handled like no
    // colour and goes through the control.
    window.SendSymbol("IBM", QStringLiteral("Red"));
    window.SendSymbol("MSFT", QStringLiteral("Blue"));
    window.SendSymbol("BRK.B", QStringLiteral("red"));
    window.SendSymbol("AAPL", QString());
    window.SendSymbol("QQQ"); // as before
    EXPECT_TRUE(FileHolds(red, {"IBM", "BRK.B"})) << ReadAll(red).constData();
    EXPECT_TRUE(FileHolds(blue, {"MSFT"})) << ReadAll(blue).constData();
    EXPECT_TRUE(FileHolds(plain, {"AAPL", "QQQ"})) << ReadAll(plain).constData();

    // Recent lists put the newest first: QQQ after AAPL, and BRK.B after IBM.
    EXPECT_EQ(control->RecentSymbols(), (QStringList{"QQQ", "AAPL"}));
    const TLinkColorTargets& targets = panel->Targets();
    EXPECT_EQ(targets.RecentSymbols(Index("Red")), (QStringList{"BRK.B", "IBM"}));
    EXPECT_EQ(targets.RecentSymbols(Index("Blue")), QStringList{"MSFT"});
    EXPECT_TRUE(targets.RecentSymbols(Index("Green")).isEmpty());
    // What the user sees: the shown colour's list, and the colour of the last
    // coloured link named with it.
    ASSERT_EQ(panel->RecentSymbolsList->count(), 2);
    EXPECT_TRUE(panel->RecentSymbolsList->item(0)->text().endsWith(QStringLiteral("BRK.B")));
    // Showing Blue swaps the list but keeps the last-link label, which still describes the Red
    // link with BRK.B.
    panel->ShowColor(Index("Blue"));
    ASSERT_EQ(panel->RecentSymbolsList->count(), 1);
    EXPECT_TRUE(panel->RecentSymbolsList->item(0)->text().endsWith(QStringLiteral("MSFT")));
    EXPECT_TRUE(panel->LastLinkLabel->FullText().startsWith(QStringLiteral("Red: BRK.B: copied to the clipboard, handed to /bin/sh")))
        << panel->LastLinkLabel->FullText().toStdString();
    // With copying on, the clipboard holds the last symbol sent of any colour, QQQ.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("QQQ"));

    // Each colour keeps its last symbols only; the clipboard follows the
    // control's option.
    control->SetCopyToClipboard(false);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    panel->ShowColor(Index("Green")); // no command: listed only
    // The sends run from G0 to G(MaxRecentSymbols + 2); the newest, G22, is first and the oldest
    // are dropped, so MaxRecentSymbols is 20 here.
    for (int i = 0; i < TLinkColorTargets::MaxRecentSymbols + 3; ++i)
        window.SendSymbol("G" + QByteArray::number(i), QStringLiteral("Green"));
    EXPECT_EQ(targets.RecentSymbols(Index("Green")).size(), TLinkColorTargets::MaxRecentSymbols);
    EXPECT_EQ(targets.RecentSymbols(Index("Green")).first(), QStringLiteral("G22"));
    EXPECT_EQ(panel->RecentSymbolsList->count(), TLinkColorTargets::MaxRecentSymbols);
    // Turning off the control's copy option keeps coloured links away from the clipboard too.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    EXPECT_EQ(panel->LastLinkLabel->FullText(), QStringLiteral("Green: G22: nothing to do"));
    // Each colour and the control keep their own list, so filling Green leaves Red's two symbols
    // and the control's two.
    EXPECT_EQ(targets.RecentSymbols(Index("Red")).size(), 2);
    EXPECT_EQ(control->RecentSymbols().size(), 2);

    // "Show this window for every symbol" holds for colours too.
    EXPECT_FALSE(window.isVisible());
    control->SetShowForEverySymbol(true);
    window.SendSymbol("SPY", QStringLiteral("Green"));
    EXPECT_TRUE(window.isVisible());
    window.hide();
}

// A symbol that could be taken for more than one symbol starts nothing and
// the user is told, naming the colour; the list and the clipboard get it as
// the control's do.
TEST(LinkColors, ARefusedSymbolStartsNothingAndIsSaid)
{
    TExternalLinkingWindow window;
    TLinkColorsPanel* panel = window.LinkColors();
    // A program that does not exist: trying to start it would say "could not start".
    TLinkColorCommands ini;
    // The program cannot exist, so the message text tells a refusal apart from a failed start.
    ini[Index("Magenta")] = QStringLiteral("/nonexistent/linker {symbol}");
    panel->SetIniCommands(ini);
    // The symbols start with a dash, contain a space, are empty, or are 1 << 20 = 1048576 bytes
    // long; each must be refused before any program is tried.
    const QByteArray symbols[] = {"-rf", "A B", "", "--help", QByteArray(1 << 20, 'W')};
    for (const QByteArray& symbol : symbols) {
        SCOPED_TRACE(symbol.left(20).constData());
        try {
            window.SendSymbol(symbol, QStringLiteral("Magenta"));
            ADD_FAILURE() << "no exception";
        } catch (const EOleException& e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Magenta link colour: The symbol was not handed to the link command")))
                << e.Message().left(200).toStdString();
            // The message stays under 200 characters even for the megabyte symbol, so the symbol
            // is not repeated in full.
            EXPECT_LT(e.Message().size(), 200);
        }
        EXPECT_TRUE(panel->LastLinkLabel->FullText().contains(QStringLiteral("nothing started")));
        // Even when refused, the symbol is copied to the clipboard and listed, as the control
        // does.
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromLatin1(symbol));
    }
    // All five refusals are listed under Magenta, and none of them reaches the control's list.
    EXPECT_EQ(panel->Targets().RecentSymbols(Index("Magenta")).size(), 5);
    EXPECT_TRUE(window.Connector()->RecentSymbols().isEmpty());

    // A symbol that may pass does try to start it: the refusals above did not.
    try {
        // IBM passes the check, so the start is tried and fails with "could not start", unlike the
        // five refusals.
        window.SendSymbol("IBM", QStringLiteral("Magenta"));
        ADD_FAILURE() << "no exception";
    } catch (const EOleException& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("could not start"))) << e.Message().toStdString();
    }
}

// The window's menu, band and grid follow its setting, whoever sets it; a
// pick is a change by the user, announced once.
TEST(WindowLinkColor, MenuBandAndClicksFollowTheWindowsColour)
{
    QTemporaryDir dir;
    TMainConnection connection(dir.filePath(QStringLiteral("ZVR.ini")));
    TAlertForm window(&connection);
    window.PermitDestruction();
    window.SetKind(2);
    window.resize(300, 200);
    window.show();
    TWindowLinkColor* link = window.LinkColor();
    QMenu* menu = link->Menu;
    EXPECT_EQ(menu->title(), QStringLiteral("Link colour"));
    EXPECT_TRUE(window.ClearPopup->actions().contains(menu->menuAction()));
    EXPECT_TRUE(window.AlertPopup->actions().contains(menu->menuAction()));
    // None comes first, followed by one item per colour, so a colour's item is at 1 + its index.
    ASSERT_EQ(link->ColorMenuItems.size(), LinkColorCount + 1);
    QStringList items;
    for (QAction* item : link->ColorMenuItems)
        items << item->text();
    EXPECT_EQ(items, (QStringList{"None", "Red", "Green", "Blue", "Yellow", "Cyan", "Magenta"}));
    EXPECT_TRUE(link->ColorMenuItems.first()->isChecked());
    EXPECT_FALSE(link->Band->isVisible());
    TQuickStrikeGrid* grid = window.QuickStrikeGrid();
    // Kept so the grid's position with a band can be compared to its position without one.
    const QRect uncoloured = grid->geometry();

    QList<QPair<QByteArray, QString>> handed;
    // The coloured receiver records each click's symbol and colour; the four clicks below must
    // give the colour set at that moment.
    SetColoredSymbolHandOff([&](const QByteArray& Symbol, const QString& Color) { handed.append({Symbol, Color}); });
    // The alert for window 2 puts IBM in the grid, so each click on cell (0, 1) hands off IBM.
    window.ApplyAlert("BRENIK-main\r\nw_id=2&symbol=IBM");
    const auto click = [&] {
        // Events are drained first so any layout change from the band is applied before the cell's
        // position is taken.
        TestSupport::DrainEvents();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->CellRect(0, 1).center());
    };
    click();

    // Counts SettingsChanged, which must fire for menu picks but not for SetSettings.
    QSignalSpy changed(window.Alerting(), &TWindowAlerting::SettingsChanged);
    link->ColorMenuItems.at(1 + Index("Red"))->trigger();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(window.Alerting()->Settings().LinkColor, QStringLiteral("Red"));
    EXPECT_EQ(menu->title(), QStringLiteral("Link colour: Red"));
    EXPECT_TRUE(link->ColorMenuItems.at(1 + Index("Red"))->isChecked());
    EXPECT_FALSE(link->ColorMenuItems.first()->isChecked());
    TestSupport::DrainEvents();
    EXPECT_TRUE(link->Band->isVisible());
    EXPECT_EQ(link->Band->toolTip(), QStringLiteral("Link colour: Red"));
    const QImage shot = window.grab().toImage();
    // The band fills the top BandHeight rows: the first and last of those rows, at half the width,
    // show Red's display colour, and the grid moves down by BandHeight.
    EXPECT_EQ(shot.pixelColor(window.width() / 2, 0), LinkColorDisplay(Index("Red")));
    EXPECT_EQ(shot.pixelColor(window.width() / 2, TWindowLinkColor::BandHeight - 1), LinkColorDisplay(Index("Red")));
    EXPECT_EQ(grid->geometry().top(), uncoloured.top() + TWindowLinkColor::BandHeight);
    click();

    // Set by the owner (settings loaded): shown the same, nothing announced.
    TWindowAlertSettings loaded = window.Alerting()->Settings();
    loaded.LinkColor = QStringLiteral("Cyan");
    // A colour set by the owner updates the menu and band like a pick but raises no
    // SettingsChanged.
    window.Alerting()->SetSettings(loaded);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(menu->title(), QStringLiteral("Link colour: Cyan"));
    EXPECT_TRUE(link->ColorMenuItems.at(1 + Index("Cyan"))->isChecked());
    click();

    link->ColorMenuItems.first()->trigger();
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(window.Alerting()->Settings().LinkColor, QString());
    EXPECT_EQ(menu->title(), QStringLiteral("Link colour"));
    TestSupport::DrainEvents();
    EXPECT_FALSE(link->Band->isVisible());
    // Back on None, the band hides and the grid returns to its first geometry.
    EXPECT_EQ(grid->geometry(), uncoloured);
    click();
    // Clears the process-wide receiver so later tests start without one.
    SetSymbolHandOff({});

    const QList<QPair<QByteArray, QString>> expected{
        {"IBM", ""}, {"IBM", "Red"}, {"IBM", "Cyan"}, {"IBM", ""}};
    EXPECT_EQ(handed, expected);
    window.hide();
}

// A receiver installed without colours gets every symbol, coloured or not.
TEST(WindowLinkColor, AReceiverWithoutColoursGetsEverySymbol)
{
    QList<QByteArray> plain;
    // A receiver that takes only the symbol still gets "A", which was sent with a colour; the
    // colour is dropped.
    SetSymbolHandOff([&](const QByteArray& Symbol) { plain << Symbol; });
    HandOffSymbol("A", QStringLiteral("Red"));
    HandOffSymbol("B");
    SetSymbolHandOff({});
    // With no receiver installed, the hand-off does nothing and "C" reaches no list.
    HandOffSymbol("C", QStringLiteral("Red"));
    EXPECT_EQ(plain, (QList<QByteArray>{"A", "B"}));
    EXPECT_FALSE(HasSymbolHandOff());
}
