// Per-window alerting: what counts as new, rate-limited sounds and
// notifications (counted by sinks of the test, with a moved clock), symbol
// filters, the repeat cooldown, mute all, pausing, the settings in the registry file, sound files that
// cannot be one, and the notification sink against a real private session
// bus (its faults played by the test's server).
#include "AlertWindowFixture.h"
#include "AlertWindowUnit.h"
#include "CountingSinks.h"

#include "Alerting/AlertSettings.h"
#include "Alerting/MuteAll.h"
#include "Alerting/NotificationSink.h"
#include "Alerting/RepeatCooldown.h"
#include "Alerting/SoundSink.h"
#include "Alerting/SymbolFilter.h"
#include "Alerting/SymbolFilterDialog.h"
#include "Alerting/WindowAlerting.h"
#include "IniFiles.h"
#include "MiscDebugWindows.h"
#include "Pipeline/AlertRouter.h"
#include "RegistrySettings.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtEndian>

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>

namespace {

// Count distinct tickers of one to four letters.
QList<QByteArray> Tickers(int Count)
{
    QList<QByteArray> result;
    for (int i = 0; i < Count; ++i) {
        QByteArray ticker;
        int n = i;
        do {
            ticker += char('A' + n % 26);
            n /= 26;
        } while (n > 0);
        result << ticker;
    }
    return result;
}

QString DebugText();

class WindowAlertingTest : public TAlertWindowFixture {
protected:
    // A window of Kind (1 to 8), or with a ZVR.ini section body, on the
    // test's sinks and clock.
    TAlertForm& Window(int Kind, const QByteArray& Definition = QByteArray())
    {
        TAlertForm& w = TAlertWindowFixture::Window(Kind, Definition);
        w.Alerting()->SetSinks(&Sounds, &Notes);
        w.Alerting()->SetClock([this] { return NowMs; });
        return w;
    }
    void Configure(TAlertForm& W, bool Sound, bool Notify, const QString& Only = {}, const QString& Hide = {})
    {
        TWindowAlertSettings s;
        s.Sound = Sound;
        s.Notify = Notify;
        s.OnlySymbols = Only;
        s.HideSymbols = Hide;
        W.Alerting()->SetSettings(s);
    }

    TCountingSoundSink Sounds;
    TCountingNotificationSink Notes;
    qint64 NowMs = 100000;
};

} // namespace

TEST_F(WindowAlertingTest, WhatCountsAsNewForEachKind)
{
    struct TStep {
        QByteArray Fields;
        int New;
    };
    struct TCase {
        const char* What;
        int Kind;
        QByteArray Definition;
        std::vector<TStep> Steps;
    };
    const std::vector<TCase> cases = {
        {"quick strike: every row", 1, {}, {{"symbol=A", 1}, {"symbol=A", 1}, {"other=1", 1}}},
        {"symbol-only: every row", 7, {}, {{"symbol=A", 1}, {"symbol=A", 1}}},
        {"Bollinger: new symbols only",
         3,
         {},
         {{"action=add&symbol=A&last=1&dist_from_bb=1", 1},
          {"action=add&symbol=A&last=1&dist_from_bb=1", 0}, // identical refresh
          {"action=add&symbol=A&last=2&dist_from_bb=3", 0}, // same symbol, new figures
          {"action=add&symbol=B&last=1&dist_from_bb=2", 1},
          {"action=delete&symbol=A", 0},
          {"action=add&symbol=A&last=1&dist_from_bb=1", 1}}},
        {"points top list: symbols not shown before",
         0,
         "w_id=9\ndisplay=pointslist\n",
         {{"symbol0=A&last0=1&change0=1&symbol1=B&last1=2&change1=2", 2},
          {"symbol0=A&last0=1&change0=1&symbol1=B&last1=2&change1=2", 0}, // nothing visible changed
          {"symbol0=B&last0=5&change0=3&symbol1=A&last1=1&change1=1", 0}, // reordered
          {"symbol0=A&last0=1&change0=1&symbol1=C&last1=2&change1=2", 1}}},
    };
    std::vector<int> seen;
    TAlertRouter::For(Connection)->AddAppliedObserver(
        [&seen](TAlertTarget&, const TParsedAlert&, const TApplyOutcome& Outcome) { seen.push_back(Outcome.NewCount); });
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TAlertForm& w = Window(c.Kind, c.Definition);
        Configure(w, true, false);
        const QByteArray id = "w_id=" + QByteArray::number(w.w_id) + "&";
        const qsizetype playedBefore = Sounds.Played.size();
        int expectedSounds = 0;
        for (const TStep& step : c.Steps) {
            SCOPED_TRACE(step.Fields.constData());
            seen.clear();
            Send(id + step.Fields);
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0], step.New);
            // A second later each new thing has made its own sound.
            NowMs += 1000;
            w.Alerting()->Tick();
            expectedSounds += step.New > 0 ? 1 : 0;
            EXPECT_EQ(Sounds.Played.size() - playedBefore, expectedSounds);
        }
    }
}

TEST_F(WindowAlertingTest, BurstsAreRateLimitedPerWindow)
{
    TAlertForm& down = Window(1);
    TAlertForm& up = Window(2);
    Configure(down, true, true);
    Configure(up, true, true);
    // 500 alerts for each window within one second; the timer fires after
    // every alert (more often than it ever would).
    for (int i = 0; i < 500; ++i) {
        NowMs += 2;
        Send("w_id=1&symbol=D" + QByteArray::number(i));
        down.Alerting()->Tick();
        Send("w_id=2&symbol=U" + QByteArray::number(i));
        up.Alerting()->Tick();
    }
    EXPECT_EQ(Sounds.Played.size(), 8); // four each
    ASSERT_EQ(Notes.Shown.size(), 2u);  // one each, the first alert at once
    EXPECT_EQ(Notes.Shown[0].Summary, "Quickstrike Down");
    EXPECT_EQ(Notes.Shown[0].Body, "1 new: D0");
    EXPECT_EQ(Notes.Shown[1].Summary, "Quickstrike Up");
    // Five seconds on, the rest comes as one summary.
    NowMs += TWindowAlerting::NotifyIntervalMs;
    down.Alerting()->Tick();
    ASSERT_EQ(Notes.Shown.size(), 3u);
    EXPECT_EQ(Notes.Shown[2].Body, "499 new: D1, D2, D3, D4, D5, ...");
    EXPECT_TRUE(up.Alerting()->TickPending());

    // The summary of what arrived since, symbols once each, texts as they are.
    NowMs += TWindowAlerting::NotifyIntervalMs;
    for (const QByteArray s : {"ABC", "X%26Y", "QQQ", "ABC"})
        Send("w_id=1&symbol=" + s);
    down.Alerting()->Tick();
    EXPECT_EQ(Notes.Shown.back().Body, "4 new: ABC, X&Y, QQQ");

    // Clicking it raises the window.
    down.hide();
    Notes.Shown.back().Activated();
    EXPECT_TRUE(down.isVisible());

    // Switched off with something waiting: it never shows.
    NowMs += TWindowAlerting::NotifyIntervalMs;
    Send("w_id=2&symbol=LATE");
    Configure(up, false, false);
    const std::size_t shown = Notes.Shown.size();
    up.Alerting()->Tick();
    EXPECT_EQ(Notes.Shown.size(), shown);

    // Everything off: nothing is counted or scheduled.
    Configure(down, false, false);
    Send("w_id=1&symbol=OFF");
    EXPECT_FALSE(down.Alerting()->TickPending());
}

// Nothing calls Tick by hand here: the window's own timer plays each sound as
// its alert arrives (the clock is moved; the timer's waits of 0 ms run while
// the events are drained), whatever else waits for its own interval.
TEST_F(WindowAlertingTest, ASoundNeverWaitsForTheNotificationInterval)
{
    struct TCase {
        const char* What;
        bool Notify, Paused;
        qint64 SpacingMs;
    };
    const TCase cases[] = {
        {"notification on, alerts 1 s apart", true, false, 1000},
        {"notification on, alerts at the sound interval", true, false, TWindowAlerting::SoundIntervalMs},
        {"notification on, window paused", true, true, 1000},
        {"sound only", false, false, 1000},
    };
    int id = 60;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        ++id;
        TAlertForm& w = Window(0, "w_id=" + QByteArray::number(id) + "\n");
        Configure(w, true, c.Notify);
        w.SetPaused(c.Paused);
        TestSupport::DrainEvents();
        const qsizetype played = Sounds.Played.size();
        const std::size_t shown = Notes.Shown.size();
        for (int i = 0; i < 4; ++i) {
            NowMs += c.SpacingMs;
            Send("w_id=" + QByteArray::number(id) + "&symbol=S" + QByteArray::number(i));
            TestSupport::DrainEvents();
            EXPECT_EQ(Sounds.Played.size() - played, i + 1) << "alert " << i;
        }
        // The notification keeps its own pace: the first at once, the rest
        // summarised five seconds after it.
        EXPECT_EQ(Notes.Shown.size() - shown, c.Notify ? 1u : 0u);
        w.SetPaused(false);
    }
}

TEST_F(WindowAlertingTest, FiltersActBeforeTheList)
{
    struct TCase {
        const char* What;
        QString Only, Hide;
        QList<QByteArray> Sent, Shown; // Shown newest first
    };
    const std::vector<TCase> cases = {
        {"only, any case", "abc, X&Y", "", {"ABC", "xyz", "x&y", "Abc", ""}, {"Abc", "x&y", "ABC"}},
        {"hide", "", "qqq  msft", {"QQQ", "AAPL", "Msft"}, {"AAPL"}},
        {"both", "A,B", "b", {"A", "B", "C"}, {"A"}},
        {"none", "", "", {"A", ""}, {"", "A"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TAlertForm& w = Window(1);
        Configure(w, false, false, c.Only, c.Hide);
        for (const QByteArray& s : c.Sent)
            Send("w_id=1&symbol=" + s.toPercentEncoding());
        EXPECT_EQ(SymbolsOf(w.QuickStrikeList()), c.Shown);
        w.ClearWindow();
        w.w_id = 100 + int(Windows.size()); // out of the way of the next case
        w.Alerting()->SetSettings({});
    }
    for (auto& w : Windows)
        w->hide();

    // The row limit counts only rows that show.
    TAlertForm& capped = Window(8);
    Configure(capped, false, false, {}, "H");
    for (int i = 0; i < TAlertForm::MaxListRows; ++i)
        Send("w_id=8&symbol=S" + QByteArray::number(i));
    for (int i = 0; i < 50; ++i)
        Send("w_id=8&symbol=h");
    ASSERT_EQ(capped.SymbolOnlyList().size(), TAlertForm::MaxListRows);
    EXPECT_EQ(capped.SymbolOnlyList()[TAlertForm::MaxListRows - 1].Symbol, "S0");

    // A points top list leaves out hidden rows; a Bollinger window ignores a
    // hidden "add" but still deletes.
    TAlertForm& points = Window(0, "w_id=9\ndisplay=pointslist\n");
    Configure(points, false, false, {}, "b");
    Send("w_id=9&symbol0=A&last0=1&change0=1&symbol1=B&last1=2&change1=2&symbol2=C&last2=3&change2=3");
    EXPECT_EQ(SymbolsOf(points.PointsList()), (QList<QByteArray>{"A", "C"}));
    EXPECT_EQ(points.PointsGrid()->CellText(0, 2), "C");
    TAlertForm& bands = Window(3);
    Send("w_id=3&action=add&symbol=K&dist_from_bb=1");
    Configure(bands, false, false, "Z");
    Send("w_id=3&action=add&symbol=L&dist_from_bb=2");
    EXPECT_EQ(SymbolsOf(bands.BollingerList()), QList<QByteArray>{"K"});
    Send("w_id=3&action=delete&symbol=K");
    EXPECT_TRUE(bands.BollingerList().isEmpty());
}

TEST_F(WindowAlertingTest, TheFilterDialogSetsBothLists)
{
    TAlertForm& w = Window(2);
    w.Alerting()->FilterMenuItem->trigger();
    auto* dialog = w.findChild<TSymbolFilterDialog*>();
    ASSERT_NE(dialog, nullptr);
    dialog->OnlyEdit->setPlainText(QStringLiteral("  ibm,  <b>x</b> "));
    dialog->HideEdit->setPlainText(QStringLiteral("ge"));
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(w.Alerting()->Settings().OnlySymbols, "ibm, <b>x</b>");
    EXPECT_EQ(w.Alerting()->Settings().HideSymbols, "ge");
    Send("w_id=2&symbol=IBM");
    Send("w_id=2&symbol=GE");
    Send("w_id=2&symbol=%3Cb%3Ex%3C%2Fb%3E");
    EXPECT_EQ(SymbolsOf(w.QuickStrikeList()), (QList<QByteArray>{"<b>x</b>", "IBM"}));
    EXPECT_EQ(TSymbolFilter::SymbolsOf(QStringLiteral(",a  b,,A ")), (QList<QByteArray>{"A", "B"}));
}

// A list of a whole market is read with one hash look-up per symbol: the
// repeats are found with about one comparison per symbol, where comparing
// each symbol with those before it took five billion (and 20 s at every
// start). The result against a plain reference.
TEST(SymbolFilter, AListOfAWholeMarketIsReadWithAboutOneComparisonPerSymbol)
{
    const QList<QByteArray> tickers = Tickers(100000);
    const char* const separators[] = {", ", " ", "\n", ",", "\t", " ,  "};
    QString text;
    std::vector<std::string> reference; // the upper-cased symbols, first of each, in order
    std::unordered_set<std::string> seen;
    for (qsizetype i = 0; i < tickers.size(); ++i) {
        // Some in lower case; every tenth repeated later in the other case.
        QByteArray symbol = i % 7 == 0 ? tickers[i].toLower() : tickers[i];
        text += QString::fromLatin1(symbol) + QLatin1String(separators[i % 6]);
        if (i % 10 == 5)
            text += QString::fromLatin1(tickers[i - 5].toLower()) + QLatin1Char(' ');
        for (const QByteArray& s : {symbol.toUpper(), i % 10 == 5 ? tickers[i - 5] : QByteArray()})
            if (!s.isEmpty() && seen.insert(s.toStdString()).second)
                reference.push_back(s.toStdString());
    }
    ASSERT_EQ(reference.size(), 100000u);

    const QList<QByteArray> items = TSymbolFilter::ItemsOf(text);
    EXPECT_EQ(items.size(), 110000);
    qint64 comparisons = 0;
    const QList<QByteArray> symbols = TSymbolFilter::WithoutRepeats(items, [&comparisons](const QByteArray& A, const QByteArray& B) {
        ++comparisons;
        return A == B;
    });
    EXPECT_LE(comparisons, 3 * items.size());
    ASSERT_EQ(symbols.size(), qsizetype(reference.size()));
    for (qsizetype i = 0; i < symbols.size(); ++i)
        ASSERT_EQ(symbols[i].toStdString(), reference[std::size_t(i)]) << "symbol " << i;
    EXPECT_EQ(TSymbolFilter::SymbolsOf(text), symbols);

    // The filter built from it shows every one of them, in any case, and
    // nothing else.
    const TSymbolFilter only(text, QString());
    for (const QByteArray& ticker : tickers)
        ASSERT_TRUE(only.Shows(ticker) && only.Shows(ticker.toLower())) << ticker.constData();
    for (const QByteArray unlisted : {"AAAAA", "ZZZZZ", "A1", "", "A.B"})
        EXPECT_FALSE(only.Shows(unlisted)) << unlisted.constData();
}

// The editor keeps a list of a whole market whole (a one-line field cut it at
// 32,767 characters, in the middle of a symbol, and OK saved that), and shows
// it again as saved; a list too long for the settings file is refused in the
// dialog, which says so.
TEST_F(WindowAlertingTest, TheFilterDialogKeepsAListOfAWholeMarket)
{
    TAlertForm& w = Window(2);
    const QList<QByteArray> tickers = Tickers(100000);
    QString pasted; // as pasted from a spreadsheet column
    for (const QByteArray& ticker : tickers)
        pasted += QString::fromLatin1(ticker) + QLatin1Char('\n');
    w.Alerting()->FilterMenuItem->trigger();
    auto* dialog = w.findChild<TSymbolFilterDialog*>();
    ASSERT_NE(dialog, nullptr);
    dialog->OnlyEdit->setPlainText(pasted);
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(TSymbolFilter::SymbolsOf(w.Alerting()->Settings().OnlySymbols), tickers);
    TestSupport::DrainEvents(); // the dialog deletes itself
    ASSERT_EQ(w.findChild<TSymbolFilterDialog*>(), nullptr);

    // Opened again, it shows what was saved, and OK keeps every symbol.
    const TWindowAlertSettings saved = w.Alerting()->Settings();
    w.Alerting()->FilterMenuItem->trigger();
    dialog = w.findChild<TSymbolFilterDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->OnlyEdit->toPlainText(), saved.OnlySymbols);
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(w.Alerting()->Settings(), saved);
    for (const QByteArray& symbol : {QByteArray("A"), tickers[31337], tickers.last(), QByteArray("ZZZZZ")})
        Send("w_id=2&symbol=" + symbol);
    EXPECT_EQ(SymbolsOf(w.QuickStrikeList()), (QList<QByteArray>{tickers.last(), tickers[31337], "A"}));
    TestSupport::DrainEvents();

    // Too long for the settings file: refused, said in the dialog, nothing
    // changed; at the limit it is taken.
    struct TCase {
        qsizetype OnlySize, HideSize;
        const char* Said; // nullptr: taken
    };
    const TCase cases[] = {
        {TSymbolFilter::MaxListSize + 1, 3, "The \"Show only\" list is too long to keep: 1025 KB of text, at most 1024 KB."},
        {3, TSymbolFilter::MaxListSize + 2000, "The \"Hide\" list is too long to keep: 1026 KB of text, at most 1024 KB."},
        {TSymbolFilter::MaxListSize, 3, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.OnlySize);
        const TWindowAlertSettings before = w.Alerting()->Settings();
        // Symbols of five letters and a blank: the text is exactly Size long.
        const auto list = [](qsizetype Size) { return QString(QStringLiteral("ABCDE ").repeated(Size / 6 + 1)).left(Size - 1) + QLatin1Char('Z'); };
        w.Alerting()->FilterMenuItem->trigger();
        dialog = w.findChild<TSymbolFilterDialog*>();
        ASSERT_NE(dialog, nullptr);
        dialog->OnlyEdit->setPlainText(list(c.OnlySize));
        dialog->HideEdit->setPlainText(list(c.HideSize));
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        if (c.Said) {
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_FALSE(dialog->ProblemLabel->isHidden());
            EXPECT_TRUE(dialog->ProblemLabel->text().contains(QString::fromLatin1(c.Said))) << dialog->ProblemLabel->text().toStdString();
            EXPECT_EQ(w.Alerting()->Settings(), before);
            dialog->reject();
        } else {
            EXPECT_FALSE(dialog->isVisible());
            EXPECT_EQ(w.Alerting()->Settings().OnlySymbols.size(), c.OnlySize);
            EXPECT_EQ(w.Alerting()->Settings().HideSymbols.size(), c.HideSize);
        }
        TestSupport::DrainEvents();
    }
}

// What the user changes is announced for saving (once per change); what a
// program sets is not.
TEST(RepeatCooldown, ASymbolIsAnnouncedOnceACooldownAndReArmedAfterIt)
{
    struct TStep {
        const char* Symbol;
        qint64 AtMs;
        bool Fresh;
    };
    TRepeatCooldown cooldown;
    // Off: everything is fresh and nothing is kept.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(cooldown.Take("ABC", i));
    EXPECT_EQ(cooldown.Remembered(), 0);

    cooldown.SetSeconds(60);
    const TStep steps[] = {
        {"ABC", 0, true},       {"ABC", 1000, false}, {"XYZ", 1000, true}, {"ABC", 59999, false},
        {"ABC", 60000, true},   // re-armed a cooldown after its announcement,
        {"ABC", 61000, false},  // not after its last alert
        {"", 61000, true},      {"", 61001, true}, // nothing to tell an empty symbol by
        {"XYZ", 61000, true},
    };
    for (const TStep& step : steps)
        EXPECT_EQ(cooldown.Take(step.Symbol, step.AtMs), step.Fresh) << step.Symbol << " at " << step.AtMs;

    // A new cooldown forgets what was announced.
    cooldown.SetSeconds(30);
    EXPECT_TRUE(cooldown.Take("ABC", 61500));

    // A market's worth of symbols, each once, over an hour: only those of
    // about the last cooldown or two are kept.
    cooldown.SetSeconds(1);
    const QList<QByteArray> tickers = Tickers(20000);
    for (int i = 0; i < tickers.size(); ++i)
        cooldown.Take(tickers[i], 100000 + i * 180);
    EXPECT_LE(cooldown.Remembered(), 2048);
    EXPECT_FALSE(cooldown.Take(tickers.back(), 100000 + (tickers.size() - 1) * 180 + 999));
}

TEST_F(WindowAlertingTest, ACoolingSymbolMakesRowsButNoSoundOrNotification)
{
    TAlertForm& w = Window(1);
    TWindowAlertSettings s;
    s.Sound = s.Notify = true;
    s.RepeatSeconds = 60;
    w.Alerting()->SetSettings(s);
    Send("w_id=1&symbol=ABC");
    w.Alerting()->Tick();
    EXPECT_EQ(Sounds.Played.size(), 1);
    ASSERT_EQ(Notes.Shown.size(), 1u);
    EXPECT_EQ(Notes.Shown[0].Body, "1 new: ABC");

    // The same symbol again and again within the minute: rows, nothing else.
    for (int i = 0; i < 10; ++i) {
        NowMs += 5000;
        Send("w_id=1&symbol=ABC");
        EXPECT_FALSE(w.Alerting()->TickPending()) << i;
    }
    EXPECT_EQ(w.QuickStrikeGrid()->Entries().size(), 11);
    // Another symbol alerts; the cooling one is not in its count or summary.
    Send("w_id=1&symbol=XYZ");
    Send("w_id=1&symbol=ABC");
    NowMs += TWindowAlerting::NotifyIntervalMs;
    w.Alerting()->Tick();
    EXPECT_EQ(Sounds.Played.size(), 2);
    ASSERT_EQ(Notes.Shown.size(), 2u);
    EXPECT_EQ(Notes.Shown[1].Body, "1 new: XYZ");
    // A minute after its announcement, ABC alerts again.
    NowMs += 60000;
    Send("w_id=1&symbol=ABC");
    NowMs += TWindowAlerting::NotifyIntervalMs;
    w.Alerting()->Tick();
    EXPECT_EQ(Sounds.Played.size(), 3);
    EXPECT_EQ(Notes.Shown.back().Body, "1 new: ABC");

    // Paused, every row still counts in the title.
    w.PauseMenuItem->trigger();
    Send("w_id=1&symbol=ABC");
    Send("w_id=1&symbol=ABC");
    EXPECT_EQ(w.Alerting()->NewWhilePaused(), 2);

    // The menu item says the cooldown and its dialog sets it.
    EXPECT_EQ(w.Alerting()->RepeatMenuItem->text(), "Repeat a symbol after... (60 s)");
    int changes = 0;
    QObject::connect(w.Alerting(), &TWindowAlerting::SettingsChanged, [&changes] { ++changes; });
    w.Alerting()->RepeatMenuItem->trigger();
    auto* dialog = w.findChild<QInputDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->intValue(), 60);
    dialog->setIntValue(0);
    dialog->accept();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(w.Alerting()->Settings().RepeatSeconds, 0);
    EXPECT_EQ(w.Alerting()->RepeatMenuItem->text(), "Repeat a symbol after...");
    TestSupport::DrainEvents();
}

TEST_F(WindowAlertingTest, MuteAllSilencesSoundsButNotNotificationsOrTheTestSound)
{
    struct TUnmute {
        ~TUnmute() { SetAllMuted(false); }
    } unmute;
    TAlertForm& down = Window(1);
    TAlertForm& up = Window(2);
    Configure(down, true, true);
    Configure(up, true, false);
    SetAllMuted(true);
    Send("w_id=1&symbol=ABC");
    Send("w_id=2&symbol=XYZ");
    EXPECT_FALSE(up.Alerting()->TickPending());
    down.Alerting()->Tick();
    up.Alerting()->Tick();
    EXPECT_TRUE(Sounds.Played.isEmpty());
    EXPECT_EQ(Notes.Shown.size(), 1u);
    EXPECT_TRUE(down.Alerting()->Settings().Sound); // the window's choice stays

    // Asked for by hand, the sound plays all the same.
    down.Alerting()->TestSoundMenuItem->trigger();
    EXPECT_EQ(Sounds.Played, QStringList{QString()});

    // A sound due when mute went on is dropped, not played later.
    SetAllMuted(false);
    NowMs += 1000;
    Send("w_id=2&symbol=LATE");
    SetAllMuted(true);
    up.Alerting()->Tick();
    SetAllMuted(false);
    NowMs += 1000;
    up.Alerting()->Tick();
    EXPECT_EQ(Sounds.Played.size(), 1);
    Send("w_id=2&symbol=AGAIN");
    up.Alerting()->Tick();
    EXPECT_EQ(Sounds.Played.size(), 2);
}

TEST_F(WindowAlertingTest, TheUsersChangesAreAnnounced)
{
    TAlertForm& w = Window(3);
    TWindowAlerting& alerting = *w.Alerting();
    int changes = 0;
    QObject::connect(&alerting, &TWindowAlerting::SettingsChanged, [&changes] { ++changes; });
    alerting.SetSettings({});
    EXPECT_EQ(changes, 0);
    alerting.SoundMenuItem->trigger();
    alerting.NotifyMenuItem->trigger();
    alerting.BuiltInSoundMenuItem->trigger(); // already the built-in sound: no change
    EXPECT_EQ(changes, 2);
    alerting.FilterMenuItem->trigger();
    auto* dialog = w.findChild<TSymbolFilterDialog*>();
    ASSERT_NE(dialog, nullptr);
    dialog->HideEdit->setPlainText(QStringLiteral("QQQ"));
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(alerting.Settings().HideSymbols, "QQQ");
    TestSupport::DrainEvents();
}

TEST_F(WindowAlertingTest, PauseFreezesTheGridAndCountsInTheTitle)
{
    TAlertForm& w = Window(1);
    Configure(w, true, false);
    w.show();
    Send("w_id=1&symbol=A");
    ASSERT_TRUE(TestSupport::WaitFor([&] { return w.QuickStrikeGrid()->Entries().size() == 1; }));

    int paints = 0;
    struct TPaintCounter : QObject {
        int* Count;
        explicit TPaintCounter(int* C) : Count(C) {}
        bool eventFilter(QObject*, QEvent* E) override
        {
            if (E->type() == QEvent::Paint)
                ++*Count;
            return false;
        }
    } counter(&paints);
    TestSupport::DrainEvents();
    w.QuickStrikeGrid()->viewport()->installEventFilter(&counter);

    w.PauseMenuItem->trigger();
    EXPECT_TRUE(w.Paused());
    EXPECT_EQ(w.windowTitle(), "Quickstrike Down (paused, 0 new)");
    const qsizetype played = Sounds.Played.size();
    for (const char* s : {"B", "C", "D"})
        Send(QByteArray("w_id=1&symbol=") + s);
    NowMs += 1000;
    w.Alerting()->Tick();
    TestSupport::DrainEvents();
    EXPECT_EQ(w.QuickStrikeList().size(), 4);                            // the list is current
    EXPECT_EQ(SymbolsOf(w.QuickStrikeGrid()->Entries()), QList<QByteArray>{"A"}); // the grid is not
    EXPECT_EQ(paints, 0);
    EXPECT_EQ(w.windowTitle(), "Quickstrike Down (paused, 3 new)");
    EXPECT_EQ(Sounds.Played.size(), played + 1); // sounds go on

    w.PauseMenuItem->trigger();
    EXPECT_FALSE(w.Paused());
    EXPECT_EQ(w.windowTitle(), "Quickstrike Down");
    EXPECT_EQ(SymbolsOf(w.QuickStrikeGrid()->Entries()), (QList<QByteArray>{"D", "C", "B", "A"}));
    EXPECT_TRUE(TestSupport::WaitFor([&] { return paints > 0; }));
    w.hide();
}

TEST(WindowAlertSettings, RoundTripThroughTheRegistryFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("BrenikAlerts.reg");
    TWindowAlertSettings chosen;
    chosen.Sound = true;
    chosen.SoundFile = QStringLiteral("/home/u/bell \"1\".wav");
    chosen.Notify = true;
    chosen.OnlySymbols = QStringLiteral("ABC, X&Y");
    chosen.HideSymbols = QStringLiteral("QQQ");
    chosen.PriceMin = 5;
    chosen.PriceMax = 49.95;
    chosen.ChangeMinPercent = -2.5;
    chosen.LinkColor = QStringLiteral("Magenta");
    chosen.Speak = true;
    chosen.RepeatSeconds = 60;
    {
        TRegistrySettings registry(file);
        registry.OpenKey(QString::fromLatin1(BrenikRegistryKey), true);
        registry.WriteString("Window2", "Visible", "1");
        chosen.Save(registry, "Window2");
        registry.Save();
    }
    TRegistrySettings registry(file);
    registry.Load();
    registry.OpenKey(QString::fromLatin1(BrenikRegistryKey), false);
    struct TType {
        const char* Name;
        TRegDataType Type;
    };
    for (const TType& t : {TType{"Sound", TRegDataType::Integer}, TType{"Notify", TRegDataType::Integer},
                           TType{"SoundFile", TRegDataType::String}, TType{"OnlySymbols", TRegDataType::String},
                           TType{"HideSymbols", TRegDataType::String}, TType{"PriceMin", TRegDataType::String},
                           TType{"ChangeMaxPercent", TRegDataType::String}, TType{"LinkColor", TRegDataType::String},
                           TType{"Speak", TRegDataType::Integer}, TType{"RepeatSeconds", TRegDataType::Integer}}) {
        EXPECT_EQ(registry.GetDataType("Window2", t.Name), t.Type) << t.Name;
    }
    QStringList problems;
    TWindowAlertSettings loaded;
    loaded.Load(registry, "Window2", problems);
    EXPECT_EQ(loaded, chosen);
    EXPECT_TRUE(problems.isEmpty());
    EXPECT_EQ(registry.ReadString("Window2", "PriceMax", ""), "49.95"); // whatever the locale
    EXPECT_EQ(registry.ReadString("Window2", "ChangeMaxPercent", "-"), "");

    // A sub-key written before these values existed, and one with a value of
    // an unusable type.
    TWindowAlertSettings old;
    old.Load(registry, "Window5", problems);
    EXPECT_EQ(old, TWindowAlertSettings());
    EXPECT_TRUE(problems.isEmpty());
    ASSERT_TRUE(TestSupport::WriteFile(file, "Windows Registry Editor Version 5.00\n\n"
                                             "[HKEY_CURRENT_USER\\Software\\Quillet\\Brenik Alerts\\Window1]\n"
                                             "\"Sound\"=hex:01,02\n\"OnlySymbols\"=\"A\"\n"
                                             "\"PriceMin\"=\"1,500\"\n\"PriceMax\"=\"inf\"\n\"ChangeMinPercent\"=\" -1e1 \"\n"
                                             "\"LinkColor\"=\"purple\"\n\"RepeatSeconds\"=dword:ffffffff\n"
                                             "[HKEY_CURRENT_USER\\Software\\Quillet\\Brenik Alerts\\Window3]\n"
                                             "\"LinkColor\"=\"cyan\"\n"));
    registry.Load();
    registry.OpenKey(QString::fromLatin1(BrenikRegistryKey), false);
    TWindowAlertSettings damaged;
    damaged.Load(registry, "Window1", problems);
    EXPECT_FALSE(damaged.Sound);
    EXPECT_EQ(damaged.OnlySymbols, "A");
    EXPECT_FALSE(damaged.PriceMin.has_value()); // a comma is neither a decimal point nor a separator here
    EXPECT_FALSE(damaged.PriceMax.has_value());
    EXPECT_EQ(damaged.ChangeMinPercent, -10.0);
    EXPECT_EQ(damaged.LinkColor, "");
    EXPECT_EQ(damaged.RepeatSeconds, 0);
    EXPECT_EQ(problems.size(), 5) << problems.join('\n').toStdString();
    TWindowAlertSettings named;
    named.Load(registry, "Window3", problems);
    EXPECT_EQ(named.LinkColor, "Cyan");
}

TEST(BuiltInAlertSound, IsAPlayableWavFile)
{
    const QByteArray wav = BuiltInAlertSound();
    ASSERT_GT(wav.size(), 44);
    EXPECT_TRUE(wav.startsWith("RIFF"));
    EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 4), quint32(wav.size() - 8));
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 40), quint32(wav.size() - 44));
    // Not silence.
    qint16 loudest = 0;
    for (int i = 44; i + 1 < wav.size(); i += 2)
        loudest = std::max<qint16>(loudest, qFromLittleEndian<qint16>(wav.constData() + i));
    EXPECT_GT(loudest, 8000);
}

// A sound file that cannot be one gives the built-in sound, said once until
// the file plays again: the player is never handed a FIFO (it would never
// finish loading), a device or a file of gigabytes (decoded whole).
TEST(CheckedSoundSink, AFileThatCannotBeASoundGivesTheBuiltInSound)
{
    QTemporaryDir dir;
    const QString good = dir.filePath("good.wav");
    ASSERT_TRUE(TestSupport::WriteFile(good, BuiltInAlertSound()));
    const QString fifo = dir.filePath("fifo.wav");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString huge = dir.filePath("huge.wav");
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(MaxSoundFileSize + 1)); // sparse: no disk used
    }
    const QString atLimit = dir.filePath("at-limit.wav");
    {
        QFile file(atLimit);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(MaxSoundFileSize));
    }
    struct TCase {
        QString File;
        const char* Problem; // nullptr: played
    };
    const TCase cases[] = {
        {fifo, "it is not a regular file"},
        {huge, "it is larger than 10 MB"},
        {dir.filePath("deleted.wav"), "it does not exist"},
        {dir.path(), "it is not a regular file"},
        {QStringLiteral("/dev/zero"), "it is not a regular file"},
        {good, nullptr},
        {atLimit, nullptr},
    };
    auto counting = std::make_unique<TCountingSoundSink>();
    TCountingSoundSink& player = *counting;
    TCheckedSoundSink sink(std::move(counting));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File.toStdString());
        EXPECT_EQ(SoundFileProblem(c.File), c.Problem ? QString::fromLatin1(c.Problem) : QString());
        player.Played.clear();
        const QString message = QStringLiteral("Sound: %1 cannot be played (%2); the built-in sound plays instead.")
                                    .arg(c.File, QString::fromLatin1(c.Problem ? c.Problem : ""));
        const qsizetype before = DebugText().count(message);
        sink.Play(c.File);
        sink.Play(c.File);
        const QStringList expected = c.Problem ? QStringList{QString(), QString()} : QStringList{c.File, c.File};
        EXPECT_EQ(player.Played, expected);
        EXPECT_EQ(DebugText().count(message), before + (c.Problem ? 1 : 0));
    }

    // Deleted while chosen, then back: the built-in sound meanwhile, said
    // once; said again when it goes a second time.
    const QString message = QStringLiteral("Sound: %1 cannot be played (it does not exist)").arg(good);
    const qsizetype before = DebugText().count(message);
    player.Played.clear();
    ASSERT_TRUE(QFile::remove(good));
    sink.Play(good);
    sink.Play(good);
    ASSERT_TRUE(TestSupport::WriteFile(good, BuiltInAlertSound()));
    sink.Play(good);
    ASSERT_TRUE(QFile::remove(good));
    sink.Play(good);
    EXPECT_EQ(player.Played, (QStringList{QString(), QString(), good, QString()}));
    EXPECT_EQ(DebugText().count(message), before + 2);
}

// Choosing such a file says why at once and changes nothing.
TEST_F(WindowAlertingTest, ASoundFileThatCannotBeOneIsRefusedWhenChosen)
{
    TAlertForm& w = Window(4);
    int changes = 0;
    QObject::connect(w.Alerting(), &TWindowAlerting::SettingsChanged, [&changes] { ++changes; });
    const QString fifo = Dir.filePath("chime.wav");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString good = Dir.filePath("bell.wav");
    ASSERT_TRUE(TestSupport::WriteFile(good, BuiltInAlertSound()));
    for (const QString& file : {fifo, good}) {
        SCOPED_TRACE(file.toStdString());
        w.Alerting()->SoundFileMenuItem->trigger();
        auto* chooser = w.findChild<QFileDialog*>();
        ASSERT_NE(chooser, nullptr);
        emit chooser->fileSelected(file);
        chooser->close();
        TestSupport::DrainEvents();
        auto* box = w.findChild<QMessageBox*>();
        if (file == fifo) {
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->text(), fifo + " cannot be an alert sound: it is not a regular file. The sound is unchanged.");
            box->close();
            EXPECT_EQ(w.Alerting()->Settings(), TWindowAlertSettings());
            EXPECT_EQ(changes, 0);
        } else {
            EXPECT_EQ(box, nullptr);
            EXPECT_EQ(w.Alerting()->Settings().SoundFile, good);
            EXPECT_TRUE(w.Alerting()->Settings().Sound);
            EXPECT_EQ(changes, 1);
            EXPECT_EQ(w.Alerting()->SoundFileMenuItem->text(), "Sound file (bell.wav)...");
        }
        TestSupport::DrainEvents();
    }
}

// ------------------------------------------------------------ real D-Bus

namespace {

// A notification server on the test's bus that records the calls, and
// fails the next FaultsLeft calls as Fault says.
class TRecordingNotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct TCall {
        QString App, Summary, Body;
        QStringList Actions;
        QVariantMap Hints;
    };
    QList<TCall> Calls;
    QStringList Capabilities{QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")};
    enum class TFault { Error, Silent };
    TFault Fault = TFault::Error;
    int FaultsLeft = 0;
    int Asked = 0;
    std::function<void()> OnAsk;

public Q_SLOTS:
    QStringList GetCapabilities()
    {
        ++Asked;
        if (OnAsk)
            OnAsk();
        if (Failed())
            return {};
        return Capabilities;
    }
    uint Notify(const QString& App, uint ReplacesId, const QString& Icon, const QString& Summary, const QString& Body,
                const QStringList& Actions, const QVariantMap& Hints, int Timeout)
    {
        Q_UNUSED(ReplacesId);
        Q_UNUSED(Icon);
        Q_UNUSED(Timeout);
        if (Failed())
            return 0;
        Calls.append({App, Summary, Body, Actions, Hints});
        return uint(Calls.size()) + 40;
    }

private:
    bool Failed()
    {
        if (FaultsLeft <= 0)
            return false;
        --FaultsLeft;
        if (Fault == TFault::Error)
            sendErrorReply(QStringLiteral("org.example.Error.Busy"), QStringLiteral("busy"));
        else
            setDelayedReply(true); // and never answered
        return true;
    }
};

QStringList Bodies(const TRecordingNotificationServer& Server)
{
    QStringList bodies;
    for (const auto& call : Server.Calls)
        bodies << call.Body;
    return bodies;
}

// A session bus of the test's own: dbus-daemon with its socket in a
// temporary folder.
class TPrivateBus {
public:
    TPrivateBus()
    {
        FDaemon.setProgram(QStringLiteral("dbus-daemon"));
        FDaemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                              QStringLiteral("--address=unix:dir=") + FDir.path()});
        FDaemon.start();
        if (!FDaemon.waitForStarted(5000))
            return;
        TestSupport::WaitFor([this] { return FDaemon.canReadLine(); });
        Address = QString::fromUtf8(FDaemon.readLine().trimmed());
    }
    ~TPrivateBus()
    {
        FDaemon.kill();
        FDaemon.waitForFinished(5000);
    }
    QString Address;

private:
    QTemporaryDir FDir;
    QProcess FDaemon;
};

QString DebugText()
{
    return DebugWindow ? DebugWindow->MemoText() + DebugWindow->PendingText() : QString();
}

} // namespace

TEST(DBusNotificationSink, TalksToTheNotificationServiceOnTheSessionBus)
{
    TPrivateBus bus;
    ASSERT_FALSE(bus.Address.isEmpty()) << "dbus-daemon did not start (scripts/install-deps installs it)";
    QDBusConnection serverBus = QDBusConnection::connectToBus(bus.Address, QStringLiteral("test-server"));
    QDBusConnection clientBus = QDBusConnection::connectToBus(bus.Address, QStringLiteral("test-client"));
    ASSERT_TRUE(serverBus.isConnected());
    ASSERT_TRUE(clientBus.isConnected());

    // No service yet: off (until one starts), said once.
    {
        const qsizetype said = DebugText().count("Desktop notifications: no notification service");
        TDBusNotificationSink sink(clientBus);
        sink.Show("W", "1 new: A", {});
        sink.Show("W", "1 new: B", {});
        ASSERT_TRUE(TestSupport::WaitFor([&] { return sink.Off(); }));
        sink.Show("W", "1 new: C", {});
        EXPECT_EQ(DebugText().count("Desktop notifications: no notification service"), said + 1);
    }

    // No bus at all: off for the session, said once.
    {
        const qsizetype said = DebugText().count("Desktop notifications: no session bus");
        QDBusConnection none = QDBusConnection::connectToBus(
            QStringLiteral("unix:path=") + QTemporaryDir().path() + QStringLiteral("/no-bus"), QStringLiteral("none"));
        TDBusNotificationSink sink(none);
        sink.Show("W", "1 new: A", {});
        EXPECT_TRUE(sink.Off());
        sink.Show("W", "1 new: B", {});
        EXPECT_EQ(DebugText().count("Desktop notifications: no session bus"), said + 1);
        QDBusConnection::disconnectFromBus(QStringLiteral("none"));
    }

    TRecordingNotificationServer server;
    ASSERT_TRUE(serverBus.registerObject("/org/freedesktop/Notifications", &server, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(serverBus.registerService("org.freedesktop.Notifications"));

    TDBusNotificationSink sink(clientBus);
    int clicks = 0;
    sink.Show("Quickstrike Down", "3 new: ABC, X&Y, QQQ", [&clicks] { ++clicks; });
    ASSERT_TRUE(TestSupport::WaitFor([&] { return server.Calls.size() == 1; }));
    EXPECT_FALSE(sink.Off());
    EXPECT_TRUE(sink.SupportsActions());
    EXPECT_EQ(server.Calls[0].Summary, "Quickstrike Down");
    EXPECT_EQ(server.Calls[0].Body, "3 new: ABC, X&amp;Y, QQQ"); // the server reads markup
    EXPECT_EQ(server.Calls[0].Actions.value(0), "default");
    EXPECT_EQ(server.Calls[0].Hints.value("desktop-entry").toString(), "com.quillet.BrenikAlerts");

    // The user clicks it: the server says so with ActionInvoked.
    TestSupport::DrainEvents(); // the reply with the id has arrived
    QDBusMessage invoked = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                      "org.freedesktop.Notifications", "ActionInvoked");
    invoked << uint(41) << QStringLiteral("default");
    ASSERT_TRUE(serverBus.send(invoked));
    EXPECT_TRUE(TestSupport::WaitFor([&] { return clicks == 1; }));

    // A server without markup or actions gets the body as it is, no actions.
    server.Capabilities = {QStringLiteral("body")};
    TDBusNotificationSink plain(clientBus);
    plain.Show("W", "X&Y", [] {});
    ASSERT_TRUE(TestSupport::WaitFor([&] { return server.Calls.size() == 2; }));
    EXPECT_EQ(server.Calls[1].Body, "X&Y");
    EXPECT_TRUE(server.Calls[1].Actions.isEmpty());

    QDBusConnection::disconnectFromBus(QStringLiteral("test-client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("test-server"));
}


namespace {

// A client and a server connection on a bus of the test's own.
struct TBusPair {
    TPrivateBus Bus;
    QDBusConnection Server{QStringLiteral("none")};
    QDBusConnection Client{QStringLiteral("none")};
    TBusPair()
    {
        if (Bus.Address.isEmpty())
            return;
        Server = QDBusConnection::connectToBus(Bus.Address, QStringLiteral("pair-server"));
        Client = QDBusConnection::connectToBus(Bus.Address, QStringLiteral("pair-client"));
    }
    ~TBusPair()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("pair-client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("pair-server"));
    }
    bool Serve(TRecordingNotificationServer& Server_)
    {
        return Server.registerObject("/org/freedesktop/Notifications", &Server_, QDBusConnection::ExportAllSlots)
            && Server.registerService("org.freedesktop.Notifications");
    }
};

} // namespace

// A notification that fails - the server restarts, hangs, answers with an
// error - leaves notifications on: it is tried again, after a back-off, with
// what was shown meanwhile. Said once, and once when it works again.
TEST(DBusNotificationSink, AFailedNotificationIsTriedAgainAndNotificationsStayOn)
{
    struct TCase {
        const char* What;
        std::function<void(TBusPair&, TRecordingNotificationServer&)> Fault, Recover;
    };
    const std::vector<TCase> cases = {
        {"the server restarts",
         [](TBusPair& P, TRecordingNotificationServer&) { ASSERT_TRUE(P.Server.unregisterService("org.freedesktop.Notifications")); },
         [](TBusPair& P, TRecordingNotificationServer&) { ASSERT_TRUE(P.Server.registerService("org.freedesktop.Notifications")); }},
        {"the server does not answer",
         [](TBusPair&, TRecordingNotificationServer& S) {
             S.Fault = TRecordingNotificationServer::TFault::Silent;
             S.FaultsLeft = 1;
         },
         {}},
        {"the server answers with an error",
         [](TBusPair&, TRecordingNotificationServer& S) {
             S.Fault = TRecordingNotificationServer::TFault::Error;
             S.FaultsLeft = 1;
         },
         {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TBusPair pair;
        ASSERT_FALSE(pair.Bus.Address.isEmpty()) << "dbus-daemon did not start (scripts/install-deps installs it)";
        TRecordingNotificationServer server;
        ASSERT_TRUE(pair.Serve(server));
        TDBusNotificationSink sink(pair.Client);
        sink.SetTimings(300, 500, 4000);
        const qsizetype troubleBefore = DebugText().count("trying again in the background");
        const qsizetype againBefore = DebugText().count("the notification service answers again");

        sink.Show("W", "1 new: A", {});
        ASSERT_TRUE(TestSupport::WaitFor([&] { return server.Calls.size() == 1; }));
        c.Fault(pair, server);
        sink.Show("W", "1 new: B", {});
        ASSERT_TRUE(TestSupport::WaitFor([&] { return sink.Retrying(); }));
        EXPECT_FALSE(sink.Off());
        EXPECT_TRUE(sink.Unavailable().isEmpty());
        if (c.Recover)
            c.Recover(pair, server);
        sink.Show("W", "1 new: C", {}); // waits with the failed one
        ASSERT_TRUE(TestSupport::WaitFor([&] { return server.Calls.size() == 3; }));
        EXPECT_EQ(Bodies(server), (QStringList{"1 new: A", "1 new: B", "1 new: C"}));
        EXPECT_FALSE(sink.Off());
        sink.Show("W", "1 new: D", {});
        ASSERT_TRUE(TestSupport::WaitFor([&] { return server.Calls.size() == 4; }));
        EXPECT_EQ(DebugText().count("trying again in the background"), troubleBefore + 1);
        EXPECT_EQ(DebugText().count("the notification service answers again"), againBefore + 1);
    }
}

// The tries after a fault wait longer each time, up to the most.
TEST(DBusNotificationSink, TriesAfterAFaultBackOff)
{
    TBusPair pair;
    ASSERT_FALSE(pair.Bus.Address.isEmpty()) << "dbus-daemon did not start (scripts/install-deps installs it)";
    TRecordingNotificationServer server;
    ASSERT_TRUE(pair.Serve(server));
    TDBusNotificationSink sink(pair.Client);
    sink.SetTimings(1000, 20, 80);
    QList<int> waits; // at each question: the back-off waited before it (the first has none)
    server.OnAsk = [&] { waits << sink.RetryMs(); };
    sink.Show("W", "1 new: A", {});
    ASSERT_TRUE(TestSupport::WaitFor([&] { return server.Calls.size() == 1; }));
    server.Fault = TRecordingNotificationServer::TFault::Error;
    server.FaultsLeft = 5; // the notification and four questions
    sink.Show("W", "1 new: B", {});
    ASSERT_TRUE(TestSupport::WaitFor([&] { return server.Calls.size() == 2; }));
    EXPECT_EQ(waits.mid(1), (QList<int>{20, 40, 80, 80, 80}));
    EXPECT_EQ(server.Asked, 6);
    // Answered again: the next fault starts from the shortest wait.
    server.FaultsLeft = 1;
    sink.Show("W", "1 new: C", {});
    ASSERT_TRUE(TestSupport::WaitFor([&] { return server.Calls.size() == 3; }));
    EXPECT_EQ(waits.last(), 20);
}

// Only a missing bus or notification service turns notifications off, and
// the window's menu item says so beside its check mark; a service that starts
// later turns them on again.
TEST_F(WindowAlertingTest, TheMenuShowsWhenNotificationsAreOff)
{
    TBusPair pair;
    ASSERT_FALSE(pair.Bus.Address.isEmpty()) << "dbus-daemon did not start (scripts/install-deps installs it)";
    TDBusNotificationSink sink(pair.Client);
    TAlertForm& w = Window(7);
    w.Alerting()->SetSinks(&Sounds, &sink);
    Configure(w, false, true);
    QMenu* menu = w.PopupMenu();
    ASSERT_NE(menu, nullptr);
    QAction* item = w.Alerting()->NotifyMenuItem;
    emit menu->aboutToShow();
    EXPECT_EQ(item->text(), "Desktop notification");

    Send("w_id=7&symbol=A");
    TestSupport::DrainEvents();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return sink.Off(); }));
    emit menu->aboutToShow();
    EXPECT_EQ(item->text(), "Desktop notification (off: no notification service)");
    EXPECT_TRUE(item->isChecked()); // still what the user wants

    TRecordingNotificationServer server;
    ASSERT_TRUE(pair.Serve(server));
    ASSERT_TRUE(TestSupport::WaitFor([&] { return !sink.Off(); }));
    emit menu->aboutToShow();
    EXPECT_EQ(item->text(), "Desktop notification");
    NowMs += TWindowAlerting::NotifyIntervalMs;
    Send("w_id=7&symbol=B");
    ASSERT_TRUE(TestSupport::WaitFor([&] { return server.Calls.size() == 1; })) << DebugText().toStdString();
    EXPECT_EQ(server.Calls[0].Body, "1 new: B");

    // No bus at all: off for the session, and the item says so instead of a
    // check mark.
    QDBusConnection none = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=") + QTemporaryDir().path() + QStringLiteral("/no-bus"), QStringLiteral("none"));
    TDBusNotificationSink offline(none);
    w.Alerting()->SetSinks(&Sounds, &offline);
    w.Alerting()->NotifyMenuItem->trigger(); // off
    w.Alerting()->NotifyMenuItem->trigger(); // on again: the sink finds out at once
    emit menu->aboutToShow();
    EXPECT_EQ(item->text(), "Desktop notification (not available)");
    EXPECT_FALSE(item->isChecked());
    EXPECT_FALSE(item->isEnabled());
    EXPECT_TRUE(w.Alerting()->Settings().Notify); // what the user chose stays
    QDBusConnection::disconnectFromBus(QStringLiteral("none"));
}

// The program's player comes from the plugin beside it (the tests run from
// the build's program folder); without an audio output it plays nothing and
// says so once.
TEST(SoundPlugin, LoadsFromBesideTheProgramAndWithoutAnAudioOutputSaysSoOnce)
{
    if (!QMediaDevices::audioOutputs().isEmpty())
        GTEST_SKIP() << "this machine has an audio output";
    const std::unique_ptr<TSoundSink> sink = LoadSoundSink(SoundPluginFolders());
    const auto* player = dynamic_cast<QObject*>(sink.get());
    ASSERT_NE(player, nullptr) << "the silent stand-in, not the plugin's player: " << DebugText().toStdString();
    const qsizetype before = DebugText().count("Sound: this computer has no audio output");
    sink->Play(QString());
    sink->Play(QStringLiteral("/nonexistent.wav"));
    EXPECT_EQ(DebugText().count("Sound: this computer has no audio output"), before + 1);
    EXPECT_TRUE(player->findChildren<QSoundEffect*>().isEmpty());
}

// Without a usable plugin nothing plays, and the debug window says once why:
// none found, or a file of that name that is no plugin.
TEST(SoundPlugin, WithoutAUsablePluginNothingPlaysAndTheReasonIsSaidOnce)
{
    QTemporaryDir folder;
    const QString message = QStringLiteral("Sound: the sound player cannot be loaded");
    const QString path = folder.filePath(QLatin1String(SoundPluginFileName));
    for (const bool present : {false, true}) {
        SCOPED_TRACE(present ? "a file that is no plugin" : "no plugin");
        if (present) {
            ASSERT_TRUE(TestSupport::WriteFile(path, "not a shared library"));
        }
        const std::unique_ptr<TSoundSink> sink = LoadSoundSink({folder.path()});
        EXPECT_EQ(dynamic_cast<QObject*>(sink.get()), nullptr);
        const qsizetype before = DebugText().count(message);
        sink->Play(QString());
        sink->Play(QString());
        EXPECT_EQ(DebugText().count(message), before + 1);
        EXPECT_TRUE(DebugText().contains(present ? path : QStringLiteral("no %1 in %2").arg(QLatin1String(SoundPluginFileName), folder.path())));
    }
}

// The additions' messages go into the log without showing or raising the
// debug window: a missing sound player, a notification service that cannot
// be reached.
TEST(DebugWindow, TheAdditionsLogWithoutShowingIt)
{
    QTemporaryDir folder;
    DebugOutput(QStringLiteral("the debug window exists"));
    DebugWindow->hide();
    const struct {
        const char* Name;
        std::function<void()> Cause;
        QString Message;
    } cases[] = {
        {"no sound player", [&] { LoadSoundSink({folder.path()})->Play(QString()); },
         QStringLiteral("Sound: the sound player cannot be loaded")},
        {"no session bus",
         [&] {
             QDBusConnection none = QDBusConnection::connectToBus(
                 QStringLiteral("unix:path=") + folder.filePath(QStringLiteral("no-bus")), QStringLiteral("quiet-none"));
             {
                 TDBusNotificationSink sink(none);
                 sink.Show(QStringLiteral("W"), QStringLiteral("1 new"), {});
                 TestSupport::DrainEvents();
             }
             QDBusConnection::disconnectFromBus(QStringLiteral("quiet-none"));
         },
         QStringLiteral("Desktop notifications: no session bus")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const qsizetype before = DebugText().count(c.Message);
        c.Cause();
        TestSupport::DrainEvents();
        EXPECT_EQ(DebugText().count(c.Message), before + 1) << DebugText().toStdString();
        EXPECT_FALSE(DebugWindow->isVisible());
    }
    DebugOutput(QStringLiteral("the program's own messages still show it"));
    EXPECT_TRUE(DebugWindow->isVisible());
}

// A filtered window says so in its title, and its menu names the filter;
// every state suffix keeps its place.
TEST_F(WindowAlertingTest, AnActiveFilterShowsInTheTitleAndTheMenu)
{
    const struct {
        QString Only, Hide, Menu, Title;
    } cases[] = {
        {"", "", "Symbol filter...", "Quickstrike Down"},
        {"ABC, DEF qqq", "", "Symbol filter... (3 shown only)", "Quickstrike Down [filtered]"},
        {"", "SPY spy", "Symbol filter... (1 hidden)", "Quickstrike Down [filtered]"},
        {"A B", "C", "Symbol filter... (2 shown only, 1 hidden)", "Quickstrike Down [filtered]"},
    };
    TAlertForm& w = Window(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Menu.toStdString());
        Configure(w, false, false, c.Only, c.Hide);
        EXPECT_EQ(w.Alerting()->FilterMenuItem->text(), c.Menu);
        EXPECT_EQ(w.windowTitle(), c.Title);
    }
    w.SetPaused(true);
    w.SetDisconnectedSince(QDateTime(QDate(2026, 3, 2), QTime(8, 12, 35)));
    EXPECT_EQ(w.windowTitle(), "Quickstrike Down (paused, 0 new) (disconnected since 08:12:35) [filtered]");
    EXPECT_EQ(w.Caption(), "Quickstrike Down");
    w.SetDisconnectedSince(QDateTime());
    w.SetPaused(false);
    Configure(w, false, false);
    EXPECT_EQ(w.windowTitle(), "Quickstrike Down");
}

// A sound that cannot play in this session is no check mark: the item says
// why and cannot be chosen; the saved choice stays.
TEST_F(WindowAlertingTest, TheMenuShowsWhenNoSoundCanPlay)
{
    struct TNoOutput : TCountingSoundSink {
        QString Unavailable() override { return QStringLiteral("no audio output"); }
    } noOutput;
    TAlertForm& w = Window(1);
    w.Alerting()->SetSinks(&noOutput, &Notes);
    Configure(w, true, false);
    QAction* item = w.Alerting()->SoundMenuItem;
    EXPECT_TRUE(item->isChecked());
    emit w.PopupMenu()->aboutToShow();
    EXPECT_EQ(item->text(), QStringLiteral("Sound (no audio output)"));
    EXPECT_FALSE(item->isChecked());
    EXPECT_FALSE(item->isEnabled());
    EXPECT_FALSE(w.Alerting()->SoundFileMenuItem->isEnabled());
    EXPECT_TRUE(w.Alerting()->Settings().Sound);

    w.Alerting()->SetSinks(&Sounds, &Notes);
    emit w.PopupMenu()->aboutToShow();
    EXPECT_EQ(item->text(), QStringLiteral("Sound"));
    EXPECT_TRUE(item->isChecked());
    EXPECT_TRUE(item->isEnabled());
}

#include "WindowAlertingTest.moc"
