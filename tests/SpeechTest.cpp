// Spoken symbols: the spelling, the program's one-at-a-time queue (through a
// sink of the test that finishes when told), an alert window's hand-over to
// it (with a moved clock), the plugin with the machine's own engine where it
// can speak, and the stand-in when it cannot be loaded.
#include "AlertWindowFixture.h"
#include "AlertWindowUnit.h"
#include "CountingSinks.h"
#include "Alerting/AlertSettings.h"
#include "Alerting/MuteAll.h"
#include "Alerting/NotificationSink.h"
#include "Alerting/SoundSink.h"
#include "Alerting/SpeechQueue.h"
#include "Alerting/SpeechSink.h"
#include "Alerting/WindowAlerting.h"
#include "MiscDebugWindows.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace {

// Keeps what it was asked to say; an utterance ends when the test says so.
struct TCountingSpeechSink : TSpeechSink {
    QStringList Said;
    QString Why;
    void Say(const QString& Text) override { Said << Text; }
    QString Unavailable() override { return Why; }
    void EndUtterance() { Finish(); }
};

QString DebugText()
{
    return DebugWindow ? DebugWindow->MemoText() + DebugWindow->PendingText() : QString();
}

struct TUnmute {
    ~TUnmute() { SetAllMuted(false); }
};

// Alert windows on the test's sinks, speech queue and clock.
class WindowAlertingSpeechTest : public TAlertWindowFixture {
protected:
    // Kind 1 is "Quickstrike Down" (w_id=1), 2 "Quickstrike Up" (w_id=2).
    TAlertForm& Window(int Kind, bool Speak, int RepeatSeconds = 0)
    {
        TAlertForm& w = TAlertWindowFixture::Window(Kind);
        w.Alerting()->SetSinks(&Sounds, &Notes);
        w.Alerting()->SetSpeechQueue(&Queue);
        w.Alerting()->SetClock([this] { return NowMs; });
        TWindowAlertSettings s;
        s.Speak = Speak;
        s.RepeatSeconds = RepeatSeconds;
        w.Alerting()->SetSettings(s);
        return w;
    }
    void Send(int Id, const QByteArray& Symbol)
    {
        TAlertWindowFixture::Send("w_id=" + QByteArray::number(Id) + "&symbol=" + Symbol);
    }

    TCountingSoundSink Sounds;
    TCountingNotificationSink Notes;
    TCountingSpeechSink Speech;
    TSpeechQueue Queue{Speech};
    qint64 NowMs = 100000;
};

} // namespace

TEST(SpokenSymbol, SpellsCharacterByCharacter)
{
    const struct {
        QByteArray Symbol;
        QString Spoken;
    } cases[] = {
        {"AAPL", "A A P L"},
        {"BRK.B", "B R K dot B"},
        {"brk-a", "B R K dash A"},
        {"6758", "6 7 5 8"},
        {"X&Y", "X and Y"},
        {"EUR/USD", "E U R slash U S D"},
        {"^$%", ""},
        {"ABCDEFGHIJKLMNOP", "A B C D E F G H I J K L"}, // MaxSpelledCharacters
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpokenSymbol(c.Symbol), c.Spoken) << c.Symbol.constData();
}

// One utterance at a time; what arrives meanwhile waits, a window's symbols
// merged into one summary, and each end says the next, oldest first.
TEST(SpeechQueue, OneAtATimeAndABurstBecomesOneSummary)
{
    TCountingSpeechSink sink;
    TSpeechQueue queue(sink);
    queue.Add("Quickstrike Up", {"AAPL"});
    EXPECT_EQ(sink.Said, QStringList{"Quickstrike Up: A A P L"});
    EXPECT_TRUE(queue.Speaking());

    queue.Add("Quickstrike Up", {"MSFT", "IBM"});
    queue.Add("Quickstrike Down", {"SPY"});
    queue.Add("Quickstrike Up", {"MSFT", "BRK.B", "GE", "F"}, 10); // MSFT again: named once
    queue.Add("Quickstrike Down", {});                               // nothing new
    EXPECT_EQ(sink.Said.size(), 1);
    EXPECT_EQ(queue.Waiting(), 2);

    sink.EndUtterance();
    ASSERT_EQ(sink.Said.size(), 2);
    EXPECT_EQ(sink.Said[1], "Quickstrike Up: M S F T, I B M, B R K dot B and 12 more");
    sink.EndUtterance();
    ASSERT_EQ(sink.Said.size(), 3);
    EXPECT_EQ(sink.Said[2], "Quickstrike Down: S P Y");
    sink.EndUtterance();
    EXPECT_FALSE(queue.Speaking());
    EXPECT_EQ(queue.Waiting(), 0);

    // Idle again: the next symbols are said at once, a count alone as such.
    queue.Add("Quickstrike Down", {"^"}, 4);
    EXPECT_EQ(sink.Said.back(), "Quickstrike Down: 5 new");
    EXPECT_EQ(queue.Dropped(), 0);
}

// At most MaxWaiting windows wait; another window's symbols are dropped and
// counted, while a waiting window's still merge.
TEST(SpeechQueue, HoldsAtMostAFewWindows)
{
    TCountingSpeechSink sink;
    TSpeechQueue queue(sink);
    queue.Add("Speaking", {"A"});
    for (int i = 0; i < TSpeechQueue::MaxWaiting; ++i)
        queue.Add(QStringLiteral("W%1").arg(i), {"B"});
    queue.Add("Late", {"C", "D"}, 3);
    queue.Add("W0", {"E"}, 1);
    EXPECT_EQ(queue.Waiting(), TSpeechQueue::MaxWaiting);
    EXPECT_EQ(queue.Dropped(), 5);
    while (queue.Speaking())
        sink.EndUtterance();
    QStringList expected = {"Speaking: A", "W0: B, E and 1 more"};
    for (int i = 1; i < TSpeechQueue::MaxWaiting; ++i)
        expected << QStringLiteral("W%1: B").arg(i);
    EXPECT_EQ(sink.Said, expected);
}

// An unavailable sink keeps nothing: nothing is said, and what waited when it
// became unavailable is dropped.
TEST(SpeechQueue, NothingIsKeptForAnUnavailableSink)
{
    TCountingSpeechSink sink;
    TSpeechQueue queue(sink);
    sink.Why = QStringLiteral("no speech engine");
    queue.Add("W", {"A"});
    EXPECT_TRUE(sink.Said.isEmpty());
    EXPECT_EQ(queue.Waiting(), 0);

    sink.Why.clear();
    queue.Add("W", {"A"});
    queue.Add("V", {"B"});
    EXPECT_EQ(queue.Waiting(), 1);
    sink.Why = QStringLiteral("no audio output");
    sink.EndUtterance();
    EXPECT_EQ(sink.Said.size(), 1);
    EXPECT_EQ(queue.Waiting(), 0);
    EXPECT_FALSE(queue.Speaking());
}

// Mute all says nothing more: nothing is kept, what waits is dropped, and
// switched off the next symbols are said again.
TEST(SpeechQueue, MuteAllSaysNothingMore)
{
    TUnmute unmute;
    TCountingSpeechSink sink;
    TSpeechQueue queue(sink);
    queue.Add("W", {"A"});
    queue.Add("V", {"B"});
    SetAllMuted(true);
    queue.Add("U", {"C"});
    EXPECT_EQ(queue.Waiting(), 1);
    sink.EndUtterance();
    SetAllMuted(false);
    EXPECT_EQ(sink.Said, QStringList{"W: A"});
    EXPECT_EQ(queue.Waiting(), 0);
    EXPECT_FALSE(queue.Speaking());
    queue.Add("U", {"D"});
    EXPECT_EQ(sink.Said.back(), "U: D");
}

// Without a usable plugin nothing is spoken and the debug window says once
// why: none found, or a file of that name that is no plugin. A Say still ends
// (from the event loop), so a queue never waits for it.
TEST(SpeechPlugin, WithoutAUsablePluginNothingIsSpokenAndTheReasonIsSaidOnce)
{
    QTemporaryDir folder;
    const QString message = QStringLiteral("Speech: the speech player cannot be loaded");
    const QString path = folder.filePath(QLatin1String(SpeechPluginFileName));
    for (const bool present : {false, true}) {
        SCOPED_TRACE(present ? "a file that is no plugin" : "no plugin");
        if (present) {
            ASSERT_TRUE(TestSupport::WriteFile(path, "not a shared library"));
        }
        const qsizetype before = DebugText().count(message);
        const std::unique_ptr<TSpeechSink> sink = LoadSpeechSink({folder.path()});
        {
            TSpeechQueue queue(*sink);
            queue.Add("W", {"A"});
            queue.Add("W", {"B"});
            EXPECT_FALSE(queue.Speaking());
        }
        EXPECT_EQ(sink->Unavailable(), "no speech player");
        EXPECT_EQ(DebugText().count(message), before + 1);
        EXPECT_TRUE(DebugText().contains(present ? path : QStringLiteral("no %1 in %2").arg(QLatin1String(SpeechPluginFileName), folder.path())));

        int finished = 0;
        sink->SetFinished([&finished] { ++finished; });
        sink->Say(QStringLiteral("W: A"));
        EXPECT_EQ(finished, 0);
        TestSupport::DrainEvents();
        EXPECT_EQ(finished, 1);
    }
}

// The plugin beside the program (the tests run from the build's program
// folder) with the machine's own engine: a short text ends exactly once, from
// the event loop. Where nothing can be spoken (no engine, no audio output:
// flite needs one to play) the reason is said once and the test is skipped
// after checking that.
TEST(SpeechPlugin, SpeaksAShortTextWithTheMachinesEngine)
{
    const std::unique_ptr<TSpeechSink> sink = LoadSpeechSink(SpeechPluginFolders());
    ASSERT_NE(dynamic_cast<QObject*>(sink.get()), nullptr)
        << "the stand-in, not the plugin's speaker: " << DebugText().toStdString();
    const qsizetype before = DebugText().count(QStringLiteral("Speech: "));
    const QString why = sink->Unavailable();
    int finished = 0;
    sink->SetFinished([&finished] { ++finished; });
    sink->Say(QStringLiteral("Test: A B"));
    EXPECT_EQ(finished, 0); // never from inside Say
    // Longer than the sink's own watchdog (30 s): an engine that never
    // answers is cut off by it.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return finished > 0; }, 40000));
    TestSupport::DrainEvents();
    EXPECT_EQ(finished, 1);
    const QString after = sink->Unavailable();
    if (!why.isEmpty() || !after.isEmpty()) {
        EXPECT_TRUE(why.isEmpty() || after == why); // unavailable stays so
        EXPECT_TRUE(QStringList({"no speech engine", "no audio output"}).contains(after)) << after.toStdString();
        EXPECT_EQ(DebugText().count(QStringLiteral("Speech: ")), before + 1) << DebugText().toStdString();
        GTEST_SKIP() << "nothing can be spoken here: " << after.toStdString() << " ("
                     << DebugText().section(QStringLiteral("Speech: "), -1).trimmed().toStdString() << ")";
    }
    EXPECT_EQ(DebugText().count(QStringLiteral("Speech: ")), before) << DebugText().toStdString();
}

// A window hands its new symbols to the program's queue: the first at once,
// a burst as one summary after SpeakIntervalMs, symbols cooling down left
// out, one utterance at a time across windows, nothing while muted.
TEST_F(WindowAlertingSpeechTest, NewSymbolsAreHandedToTheQueueAsSummaries)
{
    TUnmute unmute;
    TAlertForm& up = Window(2, true, 60);
    TAlertForm& down = Window(1, true);
    Send(2, "AAPL");
    up.Alerting()->Tick();
    EXPECT_EQ(Speech.Said, QStringList{"Quickstrike Up: A A P L"});

    for (const QByteArray s : {"MSFT", "IBM", "AAPL", "BRK.B", "GE", "F", "MSFT", "X"})
        Send(2, s);
    up.Alerting()->Tick();
    EXPECT_EQ(Queue.Waiting(), 0); // within the interval: kept by the window
    NowMs += TWindowAlerting::SpeakIntervalMs;
    up.Alerting()->Tick();
    Send(1, "SPY");
    down.Alerting()->Tick();
    EXPECT_EQ(Speech.Said.size(), 1); // the first is still being said
    EXPECT_EQ(Queue.Waiting(), 2);
    Speech.EndUtterance();
    Speech.EndUtterance();
    // AAPL is cooling down; five distinct symbols kept by the window, three
    // named by the queue.
    EXPECT_EQ(Speech.Said, QStringList({"Quickstrike Up: A A P L", "Quickstrike Up: M S F T, I B M, B R K dot B and 3 more",
                                        "Quickstrike Down: S P Y"}));
    Speech.EndUtterance();

    // Muted: nothing kept, and what was due when mute went on is dropped.
    NowMs += TWindowAlerting::SpeakIntervalMs;
    SetAllMuted(true);
    Send(1, "QQQ");
    EXPECT_FALSE(down.Alerting()->TickPending());
    SetAllMuted(false);
    Send(1, "LATE");
    SetAllMuted(true);
    down.Alerting()->Tick();
    SetAllMuted(false);
    NowMs += TWindowAlerting::SpeakIntervalMs;
    down.Alerting()->Tick();
    EXPECT_EQ(Speech.Said.size(), 3);
    Send(1, "AGAIN");
    down.Alerting()->Tick();
    EXPECT_EQ(Speech.Said.back(), "Quickstrike Down: A G A I N");
    Speech.EndUtterance();

    // Speech off: the window does not even listen.
    TWindowAlertSettings off = down.Alerting()->Settings();
    off.Speak = false;
    down.Alerting()->SetSettings(off);
    EXPECT_FALSE(down.Alerting()->Listening());
    NowMs += TWindowAlerting::SpeakIntervalMs;
    Send(1, "OFF");
    down.Alerting()->Tick();
    EXPECT_EQ(Speech.Said.size(), 4);
    EXPECT_TRUE(Sounds.Played.isEmpty());
    EXPECT_TRUE(Notes.Shown.empty());
}

// "Speak symbols" turns speech on and off; with no speech for the session it
// says why instead of a check mark, and the saved choice stays.
TEST_F(WindowAlertingSpeechTest, TheMenuItemShowsWhenNothingCanBeSpoken)
{
    TAlertForm& w = Window(1, false);
    QAction* item = w.Alerting()->SpeakMenuItem;
    QMenu* menu = w.PopupMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->actions().contains(item));
    int changes = 0;
    QObject::connect(w.Alerting(), &TWindowAlerting::SettingsChanged, [&changes] { ++changes; });
    item->trigger();
    EXPECT_TRUE(w.Alerting()->Settings().Speak);
    EXPECT_EQ(changes, 1);
    emit menu->aboutToShow();
    EXPECT_EQ(item->text(), "Speak symbols");
    EXPECT_TRUE(item->isChecked());

    Speech.Why = QStringLiteral("no speech engine");
    emit menu->aboutToShow();
    EXPECT_EQ(item->text(), "Speak symbols (no speech engine)");
    EXPECT_FALSE(item->isChecked());
    EXPECT_FALSE(item->isEnabled());
    EXPECT_TRUE(w.Alerting()->Settings().Speak);
    Send(1, "ABC");
    EXPECT_FALSE(w.Alerting()->TickPending());
    EXPECT_TRUE(Speech.Said.isEmpty());
}
