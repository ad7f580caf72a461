/*
 * Tests for the external linking window and the connector control it hosts. The window builds its
 * control through a factory; here the factory can return a recording subclass that logs each
 * property put, property get and link as a string, so a test can compare the exact order of calls.
 * The tests cover several areas: showing and hiding; the SendSymbol sequence (put 18, link, then
 * read 19 to decide whether to show); the clipboard and recent list; command splitting and
 * {symbol} substitution; refused symbols; failures; settings in the registry store; and
 * plain-text, elided display.
 */
#include "ExternalLinkingUnit.h"
#include "QuilletGenericConnector2Proj1_TLB.h"
#include "RegistrySettings.h"
#include "TestSupport.h"
#include "Widgets/PlainLabels.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace {

// A control that records the calls made to it, then behaves as the real one.
class TRecordingConnector : public TQuilletGenericConnector2X {
public:
    using TQuilletGenericConnector2X::TQuilletGenericConnector2X;
    // Logs before delegating, so a put that the base class rejects with an exception still shows
    // up in Calls.
    void SetProperty(int DispId, const QVariant& Value) override
    {
        Calls << QStringLiteral("put %1 %2").arg(DispId).arg(Value.toString());
        TQuilletGenericConnector2X::SetProperty(DispId, Value);
    }
    // Logs after the base read so the entry carries the value, e.g. "get 19 = 1"; if the base read
    // throws, nothing is logged.
    QVariant GetProperty(int DispId) const override
    {
        const QVariant value = TQuilletGenericConnector2X::GetProperty(DispId);
        Calls << QStringLiteral("get %1 = %2").arg(DispId).arg(value.toString());
        return value;
    }
    // Logs before delegating, so a link that throws still appears as "link <symbol>";
    // FailingLinkCallRaisesAndSkipsTheRest depends on this.
    void Link() override
    {
        Calls << QStringLiteral("link ") + Symbol();
        TQuilletGenericConnector2X::Link();
    }
    // Mutable because the const GetProperty override appends to it.
    mutable QStringList Calls;
};

// The lambda receives the owner widget and settings that the window passes in, and builds the
// recording control from them.
TExternalLinkingWindow::TConnectorFactory RecordingFactory()
{
    return [](QWidget* Owner, TRegistrySettings* Settings) { return new TRecordingConnector(Owner, Settings); };
}

// The static_cast is valid only for a window built with RecordingFactory; any other window holds a
// plain control.
TRecordingConnector* Recorder(const TExternalLinkingWindow& Window)
{
    return static_cast<TRecordingConnector*>(Window.Connector());
}

} // namespace

TEST(ExternalLinkingWindow, StartsHiddenWithItsCaptionAndOnlyHidesOnClose)
{
    TExternalLinkingWindow window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("External Linking Window"));
    EXPECT_EQ(window.size(), QSize(443, 440));
    EXPECT_FALSE(window.isVisible());
    ASSERT_NE(window.Connector(), nullptr);
    EXPECT_TRUE(window.Connector()->Active()); // property 1 set at creation

    window.ShowAndRestore();
    EXPECT_TRUE(window.isVisible());
    // Before the close check, this asserts that the control covers the whole client area once the
    // window is shown.
    EXPECT_EQ(window.Connector()->geometry(), window.rect()); // fills the window
    window.showMinimized();
    window.ShowAndRestore(); // "Configure External Linking" on an open, minimised window
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
    // Accepted, so nothing that closes every window is stopped by it; not
    // deleted on close, it is only hidden.
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_NE(window.Connector(), nullptr);
}

TEST(ExternalLinkingWindow, SendSymbolStepsInOrderAndProperty19DecidesTheShowing)
{
    TExternalLinkingWindow window(nullptr, RecordingFactory());
    TRecordingConnector* control = Recorder(window);
    control->SetCopyToClipboard(false);
    // Drops whatever was logged while the window set up its control, so the comparison starts at
    // SendSymbol.
    control->Calls.clear();

    // Property 19 non-zero: a hidden window stays hidden.
    window.SendSymbol("IBM");
    EXPECT_EQ(control->Calls, (QStringList{QStringLiteral("put 18 IBM"), QStringLiteral("link IBM"),
                                  QStringLiteral("get 19 = 1")}));
    EXPECT_FALSE(window.isVisible());

    // A visible, minimised window is left as it is too.
    window.showMinimized();
    // With property 19 reading 1, the window is neither restored nor hidden; its minimised state
    // is kept.
    window.SendSymbol("MSFT");
    EXPECT_TRUE(window.isMinimized());

    // Property 19 zero: shown and restored from minimised.
    control->SetShowForEverySymbol(true);
    window.hide();
    window.setWindowState(Qt::WindowMinimized);
    control->Calls.clear();
    // An empty symbol still takes all three steps; the put entry ends in a space because the value
    // is empty.
    window.SendSymbol("");
    EXPECT_EQ(control->Calls, (QStringList{QStringLiteral("put 18 "), QStringLiteral("link "),
                                  QStringLiteral("get 19 = 0")}));
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
    // Newest first, and the empty symbol is kept as an entry. With no link command set there is
    // nothing to refuse, so it is recorded like any other symbol.
    EXPECT_EQ(control->RecentSymbols(), (QStringList{QString(), QStringLiteral("MSFT"), QStringLiteral("IBM")}));
}

TEST(ExternalLinkingWindow, SymbolBytesAreLatin1AndReachTheClipboardAndTheList)
{
    TExternalLinkingWindow window;
    TQuilletGenericConnector2X* control = window.Connector();
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(control->CopyToClipboard()); // the default
    // The bytes are read as Latin-1: 0xC4 becomes U+00C4 and 0xE9 becomes U+00E9.
    window.SendSymbol("\xC4XYZ\xE9");
    const QString expected = QStringLiteral("\u00c4XYZ\u00e9");
    EXPECT_EQ(control->Symbol(), expected);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
    ASSERT_EQ(control->RecentSymbolsList->count(), 1);
    // The list item may carry a prefix, so only the end of its text is compared.
    EXPECT_TRUE(control->RecentSymbolsList->item(0)->text().endsWith(expected));

    // The list keeps the last symbols only, newest first.
    for (int i = 0; i < 25; ++i)
        window.SendSymbol(QByteArray("S") + QByteArray::number(i));
    // 26 symbols were sent in all. Keeping S24 down to S5 means 20 entries, so these checks pass
    // only when MaxRecentSymbols is 20.
    EXPECT_EQ(control->RecentSymbols().size(), TQuilletGenericConnector2X::MaxRecentSymbols);
    EXPECT_EQ(control->RecentSymbolsList->count(), TQuilletGenericConnector2X::MaxRecentSymbols);
    EXPECT_EQ(control->RecentSymbols().first(), QStringLiteral("S24"));
    EXPECT_EQ(control->RecentSymbols().last(), QStringLiteral("S5"));
}

TEST(ExternalLinkingWindow, LinkCommandGetsTheSymbolAsOneLiteralArgument)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The small program: writes each argument followed by a NUL into the file
    // named by its first argument, then moves it in place.
    const QString script = dir.filePath(QStringLiteral("record args.sh"));
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The script writes to "$out.part" and then renames it, so the file the test waits for
        // never appears half written.
        file.write("#!/bin/sh\nout=\"$1\"\nshift\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.part\"\n"
                   "mv \"$out.part\" \"$out\"\n");
        file.close();
        // Owner-only execute permission is enough, because the test runs the script as the same
        // user.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    const QString output = dir.filePath(QStringLiteral("argv"));
    const QString oldCurrent = QDir::currentPath();
    QDir::setCurrent(dir.path()); // where an injected "touch X..." would land

    // Every shell metacharacter plus a literal {symbol}; none of these makes SymbolRefusal refuse
    // it, as the 64-byte limit and the no-blank rule are both met.
    const QByteArray symbol = "A;touch${IFS}X$(id)'\"`touch${IFS}Y`{symbol}$HOME|&>Z";
    TExternalLinkingWindow window;
    TQuilletGenericConnector2X* control = window.Connector();
    ASSERT_NE(control, nullptr);
    // The script path contains a space, so it is single-quoted. The output path becomes the
    // script's first argument and is consumed by it. {symbol} is substituted both inside
    // "--symbol=" and as a word of its own.
    control->SetLinkCommand(QStringLiteral("'%1' \"%2\" --symbol={symbol} -- {symbol}").arg(script, output));
    // A hidden error label means the command split without error as it was set.
    EXPECT_FALSE(control->CommandErrorLabel->isVisibleTo(control));
    window.SendSymbol(symbol);

    const bool arrived = TestSupport::WaitFor([&] { return QFile::exists(output); }, 10000);
    // Restored before the ASSERT, since a failing ASSERT returns at once and would otherwise leave
    // the working folder changed.
    QDir::setCurrent(oldCurrent);
    ASSERT_TRUE(arrived);
    QFile file(output);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> args = file.readAll().split('\0');
    // Three arguments reach the output: "--symbol=<symbol>", "--" and the symbol. The {symbol}
    // inside the symbol itself is not substituted a second time.
    ASSERT_EQ(args.size(), 4); // three arguments and the empty tail after the last NUL
    EXPECT_EQ(args.at(0), QByteArray("--symbol=") + symbol);
    EXPECT_EQ(args.at(1), QByteArray("--"));
    EXPECT_EQ(args.at(2), symbol);
    const QStringList planted = QDir(dir.path()).entryList(QStringList{QStringLiteral("X*"), QStringLiteral("Y*"), QStringLiteral("Z*")}, QDir::Files);
    EXPECT_TRUE(planted.isEmpty()) << planted.join(QLatin1Char(' ')).toStdString();
}

TEST(ExternalLinkingWindow, FailingLinkCallRaisesAndSkipsTheRest)
{
    TExternalLinkingWindow window(nullptr, RecordingFactory());
    TRecordingConnector* control = Recorder(window);
    // With property 19 reading 0, a successful send would show the window, so a window that stays
    // hidden proves the later steps were skipped.
    control->SetShowForEverySymbol(true);
    struct Case {
        const char* Command;
        const char* MessagePart;
        // The nonexistent program parses fine and fails only on start. The unclosed quote is
        // rejected by SplitCommandLine as soon as it is set.
        bool ShownAsTyped; // the control tells while the user types it
    };
    const Case cases[] = {
        {"/nonexistent/linker {symbol}", "could not start", false},
        {"tool 'unclosed {symbol}", "cannot be used", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Command);
        control->SetLinkCommand(QString::fromLatin1(c.Command));
        EXPECT_EQ(control->CommandErrorLabel->isVisibleTo(control), c.ShownAsTyped);
        control->Calls.clear();
        try {
            window.SendSymbol("AAPL");
            ADD_FAILURE() << "no exception";
        } catch (const EOleException& e) {
            EXPECT_TRUE(e.Message().contains(QString::fromLatin1(c.MessagePart))) << e.Message().toStdString();
        }
        // Property 19 was not read and the window was not shown.
        EXPECT_EQ(control->Calls, (QStringList{QStringLiteral("put 18 AAPL"), QStringLiteral("link AAPL")}));
        EXPECT_FALSE(window.isVisible());
    }
}

TEST(ExternalLinkingWindow, ControlThatCannotBeCreatedIsReportedAndSymbolsAreIgnored)
{
    TestSupport::TModalBoxCatcher boxes;
    // The factory throws, so the window must catch the error in its constructor, report it in a
    // message box, and carry on without a control.
    TExternalLinkingWindow window(nullptr, [](QWidget*, TRegistrySettings*) -> TQuilletGenericConnector2X* {
        throw Exception(QStringLiteral("control not installed"));
    });
    ASSERT_EQ(boxes.Texts.size(), 1);
    EXPECT_EQ(boxes.Captions.first(), QStringLiteral("Brenik Trading Alerts"));
    EXPECT_TRUE(boxes.Texts.first().contains(QStringLiteral("control not installed")));
    EXPECT_EQ(window.Connector(), nullptr);
    // With no control, SendSymbol does nothing and does not throw.
    EXPECT_NO_THROW(window.SendSymbol("IBM"));
    EXPECT_FALSE(window.isVisible());
    window.ShowAndRestore(); // still opens, empty
    EXPECT_TRUE(window.isVisible());
}

TEST(ExternalLinkingWindow, InactiveControlLinksNothing)
{
    // A control built alone has not had property 1 set, as the window does at creation, so it is
    // inactive.
    TQuilletGenericConnector2X control(nullptr, nullptr);
    control.SetProperty(TQuilletGenericConnector2X::DispIdSymbol, QStringLiteral("IBM"));
    // Puts a known value on the clipboard so that an untouched clipboard can be detected.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    control.Link();
    EXPECT_TRUE(control.RecentSymbols().isEmpty());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

TEST(ExternalLinkingControl, DispatchErrors)
{
    TQuilletGenericConnector2X control(nullptr, nullptr);
    struct Case {
        const char* What;
        std::function<void()> Call;
    };
    // The dispatch accepts only ids 1, 18 and 19. Id 19 is read-only, 18 needs a string and 1
    // needs a Boolean; any other put or get raises EOleException.
    const Case cases[] = {
        {"unknown id put", [&] { control.SetProperty(7, true); }},
        {"unknown id get", [&] { control.GetProperty(4); }},
        {"19 is read-only", [&] { control.SetProperty(19, 0); }},
        {"symbol must be a string", [&] { control.SetProperty(18, 5); }},
        {"active must be a Boolean", [&] { control.SetProperty(1, QStringLiteral("yes")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_THROW(c.Call(), EOleException);
    }
    control.SetShowForEverySymbol(true);
    EXPECT_EQ(control.GetProperty(19).toInt(), 0);
    control.SetShowForEverySymbol(false);
    EXPECT_EQ(control.GetProperty(19).toInt(), 1);
}

TEST(ExternalLinkingControl, SplitCommandLine)
{
    struct Case {
        const char* Line;
        QStringList Words;
    };
    const Case cases[] = {
        {"", {}},
        {"  \t ", {}},
        {"prog", {"prog"}},
        {"  prog   a\tb  ", {"prog", "a", "b"}},
        {"prog 'a b' \"c d\"", {"prog", "a b", "c d"}},
        {"prog 'it\"s' \"say \\\"hi\\\" \\\\ \\n\"", {"prog", "it\"s", "say \"hi\" \\ \\n"}},
        {"prog a\\ b \\'q", {"prog", "a b", "'q"}},
        {"prog '' \"\" x", {"prog", "", "", "x"}},
        {"prog pre'mid dle'post\"!\"", {"prog", "premid dlepost!"}},
        {"prog ;|&$(x)", {"prog", ";|&$(x)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Line);
        EXPECT_EQ(TQuilletGenericConnector2X::SplitCommandLine(QString::fromLatin1(c.Line)), c.Words);
    }
    // Each of these ends inside an open quote or an escape; "esc\" is open because its last quote
    // is escaped.
    for (const char* bad : {"prog 'open", "prog \"open", "prog \"esc\\\"", "prog trailing\\"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(TQuilletGenericConnector2X::SplitCommandLine(QString::fromLatin1(bad)), EOleException);
    }
}

TEST(ExternalLinkingControl, LinkArgumentsSubstituteOnlyArguments)
{
    struct Case {
        const char* Line;
        QStringList Items;
    };
    // With no {symbol} in the arguments, the symbol is appended as a final argument. Each {symbol}
    // inside an argument is replaced. The program word is never substituted, so "{symbol} x" still
    // gets the symbol appended.
    const Case cases[] = {
        {"", {}},
        {"notify", {"notify", "A;B"}},                                  // appended
        {"open https://x/q?s={symbol}&t={symbol}", {"open", "https://x/q?s=A;B&t=A;B"}},
        {"{symbol} x", {"{symbol}", "x", "A;B"}},                       // program never substituted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Line);
        EXPECT_EQ(TQuilletGenericConnector2X::LinkArguments(QString::fromLatin1(c.Line), QStringLiteral("A;B")), c.Items);
    }
}

TEST(ExternalLinkingControl, SettingsLiveInTheRegistryStore)
{
    QTemporaryDir dir;
    TRegistrySettings settings(dir.filePath(QStringLiteral("BrenikAlerts.reg")));
    const QString key = TQuilletGenericConnector2X::SettingsKey;
    EXPECT_EQ(key, QStringLiteral("\\Software\\Quillet\\Brenik Alerts\\External Linking"));
    settings.WriteString(key, QStringLiteral("Command"), QStringLiteral("notify {symbol}"));
    settings.WriteInteger(key, QStringLiteral("Show Window For Every Symbol"), 1);
    settings.OpenKey(key, true);
    settings.CloseKey();

    {
        TExternalLinkingWindow window(&settings);
        TQuilletGenericConnector2X* control = window.Connector();
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->LinkCommandEdit->text(), QStringLiteral("notify {symbol}"));
        EXPECT_TRUE(control->ShowWindowCheck->isChecked());
        EXPECT_TRUE(control->CopyToClipboardCheck->isChecked()); // absent: default
        // Loading wrote nothing; the user's changes are written to the store.
        EXPECT_EQ(settings.GetDataType(key, QStringLiteral("Copy To Clipboard")), TRegDataType::Unknown);
        control->CopyToClipboardCheck->setChecked(false);
        control->LinkCommandEdit->setText(QStringLiteral("other"));
    }
    // The read default is 1, so getting 0 proves the unchecked box was written.
    EXPECT_EQ(settings.ReadInteger(key, QStringLiteral("Copy To Clipboard"), 1), 0);
    EXPECT_EQ(settings.ReadString(key, QStringLiteral("Command"), QString()), QStringLiteral("other"));
}

TEST(ExternalLinkingControl, UnusableSettingIsReportedAndTheOthersApplied)
{
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("BrenikAlerts.reg"));
    {
        QFile file(fileName);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // "Command" is stored as binary data, which cannot be a command. "Copy To Clipboard" is a
        // string "0", which is still applied as false.
        file.write("Windows Registry Editor Version 5.00\n\n"
                   "[HKEY_CURRENT_USER\\Software\\Quillet\\Brenik Alerts\\External Linking]\n"
                   "\"Command\"=hex:01\n"
                   "\"Copy To Clipboard\"=\"0\"\n");
    }
    TRegistrySettings settings(fileName);
    settings.Load();
    TestSupport::TModalBoxCatcher boxes;
    TExternalLinkingWindow window(&settings);
    ASSERT_NE(window.Connector(), nullptr);
    ASSERT_EQ(boxes.Texts.size(), 1);
    EXPECT_TRUE(boxes.Texts.first().contains(QStringLiteral("Command"))) << boxes.Texts.first().toStdString();
    EXPECT_FALSE(window.Connector()->CopyToClipboard());
    EXPECT_EQ(window.Connector()->LinkCommand(), QString());
    // The unusable value is left in the store with its type; it is not replaced by the empty
    // command.
    EXPECT_EQ(settings.GetDataType(TQuilletGenericConnector2X::SettingsKey, QStringLiteral("Command")), TRegDataType::Other);
}

TEST(ExternalLinkingControl, OnlyASymbolThatCanBeNothingButOneSymbolIsLinked)
{
    struct Case {
        const char* What;
        QString Symbol;
        bool Linkable;
    };
    // From these cases, a symbol is linkable when it is non-empty and does not start with '-'. It
    // must also be plain printable ASCII with no blank, tab, control character or DEL, and at most
    // 64 characters: 64 passes and 65 fails.
    const Case cases[] = {
        {"plain", QStringLiteral("AAPL"), true},
        {"class share", QStringLiteral("BRK.B"), true},
        {"shell characters are only characters", QStringLiteral("A;$(x)|&>'\"`"), true},
        {"dash inside", QStringLiteral("X-1"), true},
        {"64 bytes", QString(64, QLatin1Char('A')), true},
        {"empty", QString(), false},
        {"an option", QStringLiteral("--help"), false},
        {"a short option with its value", QStringLiteral("-e/bin/sh"), false},
        {"a blank makes two words", QStringLiteral("A B"), false},
        {"tab", QStringLiteral("A\tB"), false},
        {"line feed", QStringLiteral("A\nB"), false},
        {"NUL", QString::fromLatin1("A\0B", 3), false},
        {"DEL", QStringLiteral("A\x7F"), false},
        {"beyond ASCII", QString::fromLatin1("\xC4XYZ"), false},
        {"65 bytes", QString(65, QLatin1Char('A')), false},
        {"a megabyte", QString(1 << 20, QLatin1Char('A')), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(TQuilletGenericConnector2X::SymbolRefusal(c.Symbol).isEmpty(), c.Linkable);
        // With {symbol} on its own and without it alike.
        for (const char* command : {"tool {symbol}", "tool"}) {
            if (c.Linkable) {
                EXPECT_EQ(TQuilletGenericConnector2X::LinkArguments(QString::fromLatin1(command), c.Symbol).last(), c.Symbol);
            } else {
                EXPECT_THROW(TQuilletGenericConnector2X::LinkArguments(QString::fromLatin1(command), c.Symbol), EOleException);
            }
        }
    }
    // No command: nothing to refuse.
    EXPECT_TRUE(TQuilletGenericConnector2X::LinkArguments(QString(), QStringLiteral("--help")).isEmpty());
}

TEST(ExternalLinkingWindow, RefusedSymbolStartsNothingButReachesTheClipboardAsPlainText)
{
    TExternalLinkingWindow window;
    TQuilletGenericConnector2X* control = window.Connector();
    ASSERT_NE(control, nullptr);
    // A program that does not exist: trying to start it would say "could not start".
    control->SetLinkCommand(QStringLiteral("/nonexistent/linker {symbol}"));
    const QByteArray huge(1 << 20, 'W');
    const QByteArray symbols[] = {"--help", "-e<b>x</b>", "A B", "", huge};
    for (const QByteArray& symbol : symbols) {
        SCOPED_TRACE(symbol.left(20).constData());
        try {
            window.SendSymbol(symbol);
            ADD_FAILURE() << "no exception";
        } catch (const EOleException& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("not handed to the link command"))) << e.Message().left(200).toStdString();
            // Even for the megabyte symbol the message stays under 200 characters, so the symbol
            // is not quoted in full.
            EXPECT_LT(e.Message().size(), 200);
        }
        // A refused symbol is still copied to the clipboard, byte for byte, with any HTML left as
        // plain text.
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromLatin1(symbol));
        EXPECT_TRUE(control->LastLinkLabel->FullText().contains(QStringLiteral("not handed")))
            << control->LastLinkLabel->FullText().left(200).toStdString();
    }
    // The recent list stores the megabyte symbol uncut; only its display is shortened.
    EXPECT_EQ(control->RecentSymbols().first().size(), huge.size());
}

TEST(ExternalLinkingWindow, TextsFromTheServerAreShownAsPlainTextAndElided)
{
    TExternalLinkingWindow window;
    TQuilletGenericConnector2X* control = window.Connector();
    ASSERT_NE(control, nullptr);
    window.ShowAndRestore();
    const int widthBefore = window.width();

    window.SendSymbol("<b>X</b><img src=\"/dev/zero\">");
    EXPECT_EQ(control->LastLinkLabel->textFormat(), Qt::PlainText);
    // Plain-text format means the tags are shown as characters rather than rendered, and the image
    // is never loaded.
    EXPECT_TRUE(control->LastLinkLabel->text().startsWith(QStringLiteral("<b>X</b>"))) << control->LastLinkLabel->text().toStdString();
    EXPECT_EQ(control->CommandErrorLabel->textFormat(), Qt::PlainText);

    // A megabyte-long symbol: one elided line, and the window keeps its width.
    window.SendSymbol(QByteArray(1 << 20, 'W'));
    // Pending events are processed first, so the label and window sizes are compared after any
    // resulting layout.
    TestSupport::DrainEvents();
    const QString shown = control->LastLinkLabel->text();
    EXPECT_LT(shown.size(), 400);
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    // The elided text, which contains an ellipsis U+2026, fits the label's contents width, so the
    // label cannot push the window wider.
    EXPECT_LE(control->LastLinkLabel->fontMetrics().horizontalAdvance(shown), control->LastLinkLabel->contentsRect().width());
    EXPECT_EQ(window.width(), widthBefore);
    EXPECT_LT(window.minimumSizeHint().width(), 1000);
    ASSERT_GE(control->RecentSymbolsList->count(), 1);
    EXPECT_LT(control->RecentSymbolsList->item(0)->text().size(), 200);
    window.hide();
}
