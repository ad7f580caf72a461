// The session: login sequence, session identifier, STOP, pings, watchdog,
// reconnection, status texts and alert listeners - against a real loopback
// peer, with the clock and the tick driven by the test.
#include "MainConnectionUnit.h"

#include "TestPeer.h"
#include "TestSupport.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>
#include <gtest/gtest.h>

using TestSupport::DrainEvents;
using TestSupport::WaitFor;

namespace {

// The exact pairs of a ping request; PingsOf picks out pings by comparing each request's pairs
// with these.
const TMessageToServer PingPairs{{"command", "ping"}, {"response", "1"}};

// The fixture shares a temporary directory for ZVR.ini, a loopback peer, a clock the test moves by
// hand, and every status text reported so far.
class MainConnectionTest : public ::testing::Test {
protected:
    QString IniPath() const { return Dir.filePath(QStringLiteral("ZVR.ini")); }

    // A session manager reading Ini, with its own timer stopped and its clock
    // in the test's hands.
    std::unique_ptr<TMainConnection> Make(const QByteArray& Ini)
    {
        EXPECT_TRUE(Dir.isValid());
        QFile file(IniPath());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Ini);
        file.close();
        // The file is written before the session is built, since the settings tests read its
        // results straight after construction.
        auto session = std::make_unique<TMainConnection>(IniPath());
        // With its own timer stopped, ticks come only from Tick or TickAfter, so ping and watchdog
        // timing depend only on Clock.
        session->Timer()->stop();
        session->Now = [this] { return Clock; };
        TMainConnection* raw = session.get();
        // Records the status text at each change; capturing raw avoids the unique_ptr, which is
        // moved out when Make returns.
        session->OnStatusChange = [this, raw] { Statuses.append(raw->StatusText()); };
        return session;
    }

    QByteArray PeerIni(const QByteArray& Extra = {}) const { return PeerIni(Peer, Extra); }
    static QByteArray PeerIni(const TTestPeer& OnPeer, const QByteArray& Extra = {})
    {
        // Gives a [Connection] section with the peer's address and CRLF line ends, followed by any
        // extra sections.
        return "[Connection]\r\nAddress=" + OnPeer.Address().toLatin1() + "\r\n" + Extra;
    }

    // Requests of one login: login, listen, one per category, first ping.
    static int LoginSize(const TMainConnection& Session)
    {
        // For example, categories A and B plus the main one give 3 + 3 = 6 requests, the six
        // checked by the login test.
        return 3 + int(Session.Subscriptions().size());
    }

    // Waits for the whole login sequence on the peer's connection number
    // Count (counted from 1).
    static bool WaitForLogin(TTestPeer& Peer, const TMainConnection& Session, int Count = 1)
    {
        // Count is counted from 1 but the peer's index from 0, hence Count - 1: first the peer
        // must have Count connections, then the whole login on the latest one.
        return Peer.WaitForConnections(Count) && Peer.WaitForRequests(LoginSize(Session), Count - 1);
    }

    // Logged in on the peer's first connection; the login sequence has
    // arrived, or the test has failed.
    std::unique_ptr<TMainConnection> LoggedIn(const QByteArray& Extra = {}) { return LoggedIn(Peer, Extra); }
    std::unique_ptr<TMainConnection> LoggedIn(TTestPeer& OnPeer, const QByteArray& Extra = {})
    {
        // The login starts once both credentials are set, and this waits for all of its requests.
        auto session = Make(PeerIni(OnPeer, Extra));
        session->SetUserName(QStringLiteral("trader"));
        session->SetPassword(QStringLiteral("secret"));
        EXPECT_TRUE(WaitForLogin(OnPeer, *session));
        return session;
    }

    // The first ping of the latest login.
    qint32 FirstPingId(const TMainConnection& Session)
    {
        // The first ping is the last request of the login sequence, at LoginSize - 1.
        return Peer.Connection().Requests[LoginSize(Session) - 1].Id;
    }

    // Moves the clock and runs one tick.
    void TickAfter(TMainConnection& Session, qint64 Ms)
    {
        Clock = Clock.addMSecs(Ms);
        Session.Tick();
    }

    QList<TPeerRequest> PingsOf(int Index = -1)
    {
        QList<TPeerRequest> pings;
        for (const TPeerRequest& r : Peer.Connection(Index).Requests)
            if (r.Pairs == PingPairs)
                pings.append(r);
        return pings;
    }

    QString WorkingText() const
    {
        // The status text expected after a ping answer at the current test clock, in the system
        // locale.
        return WorkingStatusText(Clock.time(), QLocale::system());
    }

    QTemporaryDir Dir;
    TTestPeer Peer;
    // A fixed start time keeps the texts from WorkingText the same on every run.
    QDateTime Clock{QDate(2026, 3, 2), QTime(10, 0, 0)};
    QStringList Statuses;
};

} // namespace

// ---------------------------------------------------------------------------
// Settings

TEST_F(MainConnectionTest, SettingsFromTheIniFile)
{
    struct Case {
        const char* name;
        QByteArray ini;
        QString address;
        QList<QByteArray> subscriptions;
    };
    // Without an Address key the default address is used; subscription keys keep file order, their
    // values are ignored, and BRENIK-main is always appended last, even when the file names it
    // already.
    const Case cases[] = {
        {"empty file", "", "localhost:9339", {"BRENIK-main"}},
        {"address only", "[Connection]\nAddress=alerts.example:7000\n", "alerts.example:7000",
         {"BRENIK-main"}},
        {"two categories in file order",
         "[subscriptions]\r\nZeta=1\r\nAlpha=\r\n[Connection]\r\naddress = h:1\r\n", "h:1",
         {"Zeta", "Alpha", "BRENIK-main"}},
        {"main category named as well", "[Subscriptions]\nBRENIK-main\nX=\n", "localhost:9339",
         {"BRENIK-main", "X", "BRENIK-main"}},
        // Categories go out as the very bytes of the file, whatever its encoding.
        {"single-byte file", "[Subscriptions]\nB\xF6rse=\n\xC4\xE9\x80x\n", "localhost:9339",
         {"B\xF6rse", "\xC4\xE9\x80x", "BRENIK-main"}},
        {"UTF-8 file", "[Subscriptions]\nB\xC3\xB6rse=\n", "localhost:9339", {"B\xC3\xB6rse", "BRENIK-main"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = Make(c.ini);
        EXPECT_EQ(session->ServerAddress(), c.address);
        EXPECT_EQ(session->Subscriptions(), c.subscriptions);
    }
    // No file at all gives the same defaults.
    TMainConnection missing(Dir.filePath(QStringLiteral("absent.ini")));
    EXPECT_EQ(missing.ServerAddress(), "localhost:9339");
    EXPECT_EQ(missing.Subscriptions(), QList<QByteArray>{"BRENIK-main"});
    EXPECT_TRUE(missing.Timer()->isActive());
    EXPECT_EQ(missing.Timer()->interval(), 500);
}

TEST_F(MainConnectionTest, ProcessWideInstanceIsCreatedOnce)
{
    TMainConnection* first = MainConnection();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(MainConnection(), first);
}

// ---------------------------------------------------------------------------
// Login

TEST_F(MainConnectionTest, LoginSequenceTravelsBehindTheModeSwitch)
{
    // A and B come in file order before BRENIK-main, and the value after "=" is ignored.
    auto session = LoggedIn("[Subscriptions]\r\nA\r\nB=ignored\r\n");
    DrainEvents();
    // Both credentials changed: two resets, one conversation, one connection.
    EXPECT_EQ(Peer.ConnectionCount(), 1);
    TTestPeer::TConnection& c = Peer.Connection();
    EXPECT_TRUE(c.ModeSwitchSeen);
    EXPECT_TRUE(c.Error.isEmpty()) << c.Error.toStdString();
    // Six requests: login, listen, three add_alert_category requests, and the first ping.
    ASSERT_EQ(c.Requests.size(), 6);

    // Login, listen and ping carry ids above zero, which their answers refer to; the category
    // requests go with id 0.
    EXPECT_GT(c.Requests[0].Id, 0);
    EXPECT_EQ(c.Requests[0].Pairs, (TMessageToServer{{"command", "login"},
                                                     {"username", "trader"},
                                                     {"password", "secret"},
                                                     {"session_id", ""}}));
    EXPECT_GT(c.Requests[1].Id, 0);
    EXPECT_EQ(c.Requests[1].Pairs, (TMessageToServer{{"command", "listen_for_alerts"}}));
    const char* categories[] = {"A", "B", "BRENIK-main"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(c.Requests[2 + i].Id, 0);
        EXPECT_EQ(c.Requests[2 + i].Pairs,
                  (TMessageToServer{{"command", "add_alert_category"}, {"category", categories[i]}}));
    }
    EXPECT_GT(c.Requests[5].Id, 0);
    EXPECT_EQ(c.Requests[5].Pairs, PingPairs);
    // Queued before the connection existed: one compressed block.
    EXPECT_EQ(c.Stream().count(QByteArray::fromHex("0000FFFF")), 1);

    // No status is reported before any answer; the answer to the first ping gives "Connected!".
    EXPECT_TRUE(Statuses.isEmpty());
    Peer.Answer(c.Requests[5].Id, "pong");
    ASSERT_TRUE(WaitFor([&] { return session->StatusText() == "Connected!"; }));
    EXPECT_EQ(Statuses, QStringList{"Connected!"});
}

TEST_F(MainConnectionTest, UnchangedCredentialsDoNothing)
{
    auto session = LoggedIn();
    // Setting the same credentials again keeps the conversation: no reset and no new connection.
    TTalkWithServer* conversation = session->Conversation();
    session->SetUserName(QStringLiteral("trader"));
    session->SetPassword(QStringLiteral("secret"));
    DrainEvents();
    EXPECT_EQ(session->Conversation(), conversation);
    EXPECT_EQ(Peer.ConnectionCount(), 1);

    // A changed password alone starts afresh.
    session->SetPassword(QStringLiteral("other"));
    // The old conversation is dropped at once, and a second login follows on a new connection.
    EXPECT_EQ(session->Conversation(), nullptr);
    ASSERT_TRUE(WaitForLogin(Peer, *session, 2));
    EXPECT_EQ(Peer.Connection().Requests[0].Value("password"), "other");
}

TEST_F(MainConnectionTest, CredentialsTravelAsUtf8)
{
    auto session = Make(PeerIni());
    session->SetUserName(QString::fromUtf8("J\xc3\xb6rg"));
    session->SetPassword(QString::fromUtf8("p\xc3\xa4ss"));
    EXPECT_EQ(session->UserName(), "J\xc3\xb6rg");
    ASSERT_TRUE(WaitForLogin(Peer, *session));
    EXPECT_EQ(Peer.Connection().Requests[0].Value("username"), "J\xc3\xb6rg");
    EXPECT_EQ(Peer.Connection().Requests[0].Value("password"), "p\xc3\xa4ss");
}

TEST_F(MainConnectionTest, SessionIdIsCarriedIntoTheNextLogin)
{
    auto session = LoggedIn();
    const qint32 loginId = Peer.Connection().Requests[0].Id;
    // The answer's first line is "SESSION ID" and its second line is the identifier.
    Peer.Answer(loginId, "SESSION ID\r\nabc123\r\n");
    ASSERT_TRUE(WaitFor([&] { return session->SessionId() == "abc123"; }));

    // The connection is lost; the next tick replaces the conversation.
    Peer.Drop();
    ASSERT_TRUE(WaitFor([&] { return session->Conversation()->State() == csClosed; }));
    // Tick notices the closed conversation and discards it; the next login carries the identifier.
    session->Tick();
    EXPECT_EQ(session->Conversation(), nullptr);
    ASSERT_TRUE(WaitForLogin(Peer, *session, 2));
    EXPECT_EQ(Peer.Connection().Requests[0].Value("session_id"), "abc123");

    // Reset forgets it.
    session->Reset();
    // After Reset, the login still sends all four pairs, with session_id empty.
    EXPECT_TRUE(session->SessionId().isEmpty());
    ASSERT_TRUE(WaitForLogin(Peer, *session, 3));
    const TPeerRequest login = Peer.Connection().Requests[0];
    ASSERT_EQ(login.Pairs.size(), 4);
    EXPECT_EQ(login.Pairs[3], (TMessagePair{"session_id", ""}));
}

TEST_F(MainConnectionTest, LoginAnswers)
{
    struct Case {
        const char* name;
        QByteArray answer;
        bool stopped;
        QByteArray sessionId;
        QStringList statuses; // after the initial state
    };
    // Only a first line that is exactly "STOP" or "SESSION ID", ended by CR, LF, CRLF or the end
    // of the answer, takes effect; a STOP's second line becomes the status, and when there is no
    // second line the status or identifier is left as it was.
    const Case cases[] = {
        {"stop with a reason", "STOP\r\nAccount suspended.\r\n", true, "", {"Account suspended."}},
        {"stop with a reason, LF only", "STOP\nBye", true, "", {"Bye"}},
        {"stop without a second line", "STOP\r\n", true, "", {}},
        {"stop alone", "STOP", true, "", {}},
        {"session id", "SESSION ID\rxyz", false, "xyz", {}},
        {"session id without its line", "SESSION ID\r\n", false, "", {}},
        {"empty answer", "", false, "", {}},
        {"unknown first line", "HELLO\r\nthere", false, "", {}},
        {"first line must match exactly", "stop\r\nx", false, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTestPeer peer;
        Statuses.clear();
        auto session = LoggedIn(peer);
        ASSERT_GE(peer.ConnectionCount(), 1);
        ASSERT_GE(peer.Connection().Requests.size(), LoginSize(*session)) << "the login sequence did not arrive";
        const qint32 loginId = peer.Connection().Requests[0].Id;
        const qint32 listenId = peer.Connection().Requests[1].Id;
        // The marker frame behind the answer shows when the answer has been handled.
        bool marker = false;
        session->AddAlertListener([&](const QByteArray&) { marker = true; });
        // Both answers go out in one write with the login answer first, so by the time the
        // listener sees the marker, the login answer has been handled.
        peer.Answer({{loginId, c.answer}, {listenId, "marker"}});
        ASSERT_TRUE(WaitFor([&] { return marker; }));
        EXPECT_EQ(session->Stopped(), c.stopped);
        EXPECT_EQ(session->SessionId(), c.sessionId);
        EXPECT_EQ(Statuses, c.statuses);
    }
}

TEST_F(MainConnectionTest, CategoriesFromASingleByteFileReachTheServerUnchanged)
{
    auto session = Make(PeerIni("[Subscriptions]\r\nB\xF6rse\r\n"));
    session->SetUserName(QStringLiteral("u"));
    session->SetPassword(QStringLiteral("p"));
    ASSERT_TRUE(WaitForLogin(Peer, *session));
    EXPECT_EQ(Peer.Connection().Requests[2].Value("category"), QByteArray("B\xF6rse"));
}

// The login sequence leaves in one block, so the answer to the first ping can
// follow a "STOP"; pings already waiting are answered or failed after it. The
// stop text stays in every case; the watchdog count still restarts.
TEST_F(MainConnectionTest, StopTextStaysWhateverThePingsDoAfterIt)
{
    enum TAfter { FirstPingAnswered, PeriodicPingAnswered, PeriodicPingFailed };
    struct Case {
        const char* name;
        TAfter after;
    };
    const Case cases[] = {
        {"first ping answered behind the stop", FirstPingAnswered},
        {"periodic ping answered after the stop", PeriodicPingAnswered},
        {"periodic ping failed as the server closed", PeriodicPingFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTestPeer peer;
        Statuses.clear();
        auto session = LoggedIn(peer);
        ASSERT_GE(peer.ConnectionCount(), 1);
        ASSERT_GE(peer.Connection().Requests.size(), LoginSize(*session)) << "the login sequence did not arrive";
        const qint32 loginId = peer.Connection().Requests[0].Id;
        const qint32 firstPingId = peer.Connection().Requests[LoginSize(*session) - 1].Id;
        if (c.after == FirstPingAnswered) {
            // The first ping's answer follows the STOP directly, in the same write.
            peer.Answer({{loginId, "STOP\r\nAccount closed."}, {firstPingId, ""}});
            ASSERT_TRUE(WaitFor([&] { return session->Stopped(); }));
            // The first ping's answer arrives in the same read; give it time anyway.
            bool marker = false;
            session->AddAlertListener([&](const QByteArray&) { marker = true; });
            peer.Answer(peer.Connection().Requests[1].Id, "marker");
            ASSERT_TRUE(WaitFor([&] { return marker; }));
        } else {
            // 4600 ms is past the 4500 ms ping interval, so this tick sends a periodic ping and
            // counts one idle tick.
            TickAfter(*session, 4600); // a periodic ping is waiting
            ASSERT_TRUE(WaitFor([&] { return peer.Connection().Requests.size() == LoginSize(*session) + 1; }));
            const qint32 pingId = peer.Connection().Requests.last().Id;
            EXPECT_EQ(session->IdleTicks(), 1);
            peer.Answer(loginId, "STOP\r\nAccount closed.");
            ASSERT_TRUE(WaitFor([&] { return session->Stopped(); }));
            if (c.after == PeriodicPingAnswered) {
                peer.Answer(pingId, "");
            } else {
                peer.Drop();
            }
            // Either the ping's answer or its failure call resets IdleTicks, and in both cases the
            // stop text must remain.
            ASSERT_TRUE(WaitFor([&] { return session->IdleTicks() == 0; }));
        }
        EXPECT_EQ(Statuses, QStringList{"Account closed."});
        EXPECT_EQ(session->StatusText(), "Account closed.");

        // A new login clears it as before.
        session->Reset();
        EXPECT_EQ(session->StatusText(), QString());
    }
}

TEST(WorkingStatus, LongTimeFormatWithoutTheTimeZone)
{
    struct Case {
        QString format;
        QString expected;
    };
    // Each run of t, such as t or tttt, is removed together with the space that joins it to the
    // rest, while quoted text such as 'it''s' stays untouched.
    const Case formats[] = {
        {"HH:mm:ss t", "HH:mm:ss"},
        {"h:mm:ss AP tttt", "h:mm:ss AP"},
        {"t HH:mm:ss", "HH:mm:ss"},
        {"HH 'h' mm 'min' ss 's' t", "HH 'h' mm 'min' ss 's'"},
        {"H.mm.ss 'it''s' t", "H.mm.ss 'it''s'"},
        {"HH:mm:ss", "HH:mm:ss"},
    };
    for (const Case& c : formats) {
        SCOPED_TRACE(c.format.toStdString());
        EXPECT_EQ(TimeFormatWithoutZone(c.format), c.expected);
    }

    const QTime time(19, 52, 22);
    struct LocaleCase {
        QLocale locale;
        QString expected;
    };
    // The status is "Working:" and two spaces, then the time in the locale's long format with the
    // zone removed; the US locale keeps its 12-hour form.
    const LocaleCase locales[] = {
        {QLocale::c(), "Working:  19:52:22"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "Working:  19:52:22"},
        {QLocale(QLocale::German, QLocale::Germany), "Working:  19:52:22"},
        {QLocale(QLocale::English, QLocale::UnitedStates),
         "Working:  " + QLocale(QLocale::English, QLocale::UnitedStates).toString(time, QStringLiteral("h:mm:ss AP"))},
    };
    for (const LocaleCase& c : locales) {
        SCOPED_TRACE(c.locale.name().toStdString());
        EXPECT_EQ(WorkingStatusText(time, c.locale), c.expected);
    }
    // Whatever the machine's locale: no zone name after the time.
    const QString shown = WorkingStatusText(time, QLocale::system());
    EXPECT_FALSE(shown.contains(QTimeZone::systemTimeZone().abbreviation(QDateTime::currentDateTime())))
        << shown.toStdString();
}

TEST_F(MainConnectionTest, StoppedSessionNeitherPingsNorReconnects)
{
    auto session = LoggedIn();
    Peer.Answer(Peer.Connection().Requests[0].Id, "STOP\r\nGo away.");
    ASSERT_TRUE(WaitFor([&] { return session->Stopped(); }));
    EXPECT_EQ(session->StatusText(), "Go away.");

    // Forty ticks of 500 ms, 20 s in all: a stopped session sends no ping and its watchdog does
    // not count.
    for (int i = 0; i < 40; ++i)
        TickAfter(*session, 500);
    EXPECT_EQ(session->IdleTicks(), 0);
    DrainEvents();
    EXPECT_TRUE(PingsOf().size() == 1); // only the first ping of the login
    // The server closes: the conversation goes, no new one comes.
    Peer.Drop();
    ASSERT_TRUE(WaitFor([&] { return session->Conversation()->State() == csClosed; }));
    session->Tick();
    DrainEvents();
    EXPECT_EQ(session->Conversation(), nullptr);
    EXPECT_EQ(Peer.ConnectionCount(), 1);

    // Logging in again, even unchanged, starts a fresh login.
    session->SetUserName(QStringLiteral("trader"));
    EXPECT_FALSE(session->Stopped());
    ASSERT_TRUE(WaitForLogin(Peer, *session, 2));
    EXPECT_EQ(Peer.Connection().Requests[0].Value("command"), "login");
}

TEST_F(MainConnectionTest, ResetWithoutCredentialsConnectsButStaysQuiet)
{
    auto session = Make(PeerIni());
    session->Reset();
    ASSERT_TRUE(Peer.WaitForConnections(1));
    // Waits until at least 59 bytes have arrived, then checks that the connection carried exactly
    // the mode switch and no login.
    ASSERT_TRUE(WaitFor([&] { return Peer.Connection().Raw.size() >= 59; }));
    for (int i = 0; i < 30; ++i)
        TickAfter(*session, 500);
    DrainEvents();
    EXPECT_EQ(Peer.Connection().Raw, ModeSwitchText());
    // Without credentials there is no ping, so the watchdog does not count, no new connection is
    // made and no status appears.
    EXPECT_EQ(session->IdleTicks(), 0);
    EXPECT_EQ(Peer.ConnectionCount(), 1);
    EXPECT_TRUE(Statuses.isEmpty());
}

// ---------------------------------------------------------------------------
// Pings and the watchdog

TEST_F(MainConnectionTest, PingsLeaveOnTheFirstTickAfterTheirInterval)
{
    auto session = LoggedIn();
    ASSERT_EQ(PingsOf().size(), 1); // the first ping of the login
    // Pings leave only once the clock is strictly past the due time, which is the first ping plus
    // 4500 ms: at 4400 + 100 = 4500 nothing goes, and at 4501 the second ping leaves.
    TickAfter(*session, 4400);
    TickAfter(*session, 100); // exactly 4.5 s: not later than the due time yet
    DrainEvents();
    EXPECT_EQ(PingsOf().size(), 1);
    TickAfter(*session, 1);
    ASSERT_TRUE(WaitFor([&] { return PingsOf().size() == 2; }));
    TickAfter(*session, 500);
    DrainEvents();
    EXPECT_EQ(PingsOf().size(), 2);
    EXPECT_EQ(session->LastPing().Id, PingsOf()[1].Id);
    // The next ping is due 4500 ms after the tick that sent this one, which came 500 ms before the
    // current clock.
    EXPECT_EQ(session->NextPingTime(), Clock.addMSecs(-500 + 4500));

    // The answer shows the time and clears the watchdog.
    EXPECT_EQ(session->IdleTicks(), 4);
    Peer.Answer(PingsOf()[1].Id, "");
    const QString expected = WorkingText();
    ASSERT_TRUE(WaitFor([&] { return session->StatusText() == expected; }));
    EXPECT_EQ(session->IdleTicks(), 0);
}

TEST_F(MainConnectionTest, OnlyTheLatestPeriodicPingKeepsItsCallback)
{
    auto session = LoggedIn();
    // Each tick of 4600 ms sends a ping, and the second ping cancels the first one's callback.
    TickAfter(*session, 4600);
    ASSERT_TRUE(WaitFor([&] { return PingsOf().size() == 2; }));
    const qint32 firstPeriodic = PingsOf()[1].Id;
    TickAfter(*session, 4600);
    ASSERT_TRUE(WaitFor([&] { return PingsOf().size() == 3; }));
    ASSERT_EQ(session->IdleTicks(), 2);

    // The first periodic ping was cancelled: its late answer counts for nothing.
    bool marker = false;
    session->AddAlertListener([&](const QByteArray&) { marker = true; });
    Peer.Answer({{firstPeriodic, ""}, {Peer.Connection().Requests[1].Id, "marker"}});
    ASSERT_TRUE(WaitFor([&] { return marker; }));
    // The late answer neither resets the idle count nor sets a status.
    EXPECT_EQ(session->IdleTicks(), 2);
    EXPECT_TRUE(Statuses.isEmpty());
}

TEST_F(MainConnectionTest, WatchdogRebuildsASilentConnection)
{
    auto session = LoggedIn();
    TTalkWithServer* first = session->Conversation();
    // 24 ticks of silence; periodic pings leave on the 10th and the 20th.
    for (int i = 0; i < 24; ++i)
        TickAfter(*session, 500);
    ASSERT_TRUE(WaitFor([&] { return PingsOf().size() == 3; }));
    EXPECT_EQ(session->Conversation(), first);
    EXPECT_EQ(session->IdleTicks(), 24);
    EXPECT_TRUE(Statuses.isEmpty());

    // The 25th drops it: "Disconnected.", then the waiting ping's failure
    // call shows the time of the drop.
    TickAfter(*session, 500);
    EXPECT_EQ(session->Conversation(), nullptr);
    EXPECT_EQ(Statuses, (QStringList{"Disconnected.", WorkingText()}));
    EXPECT_EQ(session->IdleTicks(), 0);
    ASSERT_TRUE(WaitForLogin(Peer, *session, 2));
    EXPECT_EQ(Peer.Connection().Requests[0].Value("command"), "login");
    // The session has closed the peer's first connection.
    EXPECT_TRUE(Peer.WaitForClose(0));
}

TEST_F(MainConnectionTest, LostConnectionIsReplacedOnTheNextTick)
{
    auto session = LoggedIn();
    TickAfter(*session, 4600); // a periodic ping is waiting
    ASSERT_TRUE(WaitFor([&] { return PingsOf().size() == 2; }));
    Peer.Drop();
    ASSERT_TRUE(WaitFor([&] { return session->Conversation()->State() == csClosed; }));
    // The waiting ping's failure call already shows the time.
    EXPECT_EQ(Statuses, QStringList{WorkingText()});
    EXPECT_EQ(session->IdleTicks(), 0);
    // Tick discards the closed conversation, which changes the status to "Disconnected.".
    session->Tick();
    EXPECT_EQ(session->Conversation(), nullptr);
    // The connection is gone: the status no longer claims one.
    EXPECT_EQ(Statuses, (QStringList{WorkingText(), "Disconnected."}));
    ASSERT_TRUE(WaitForLogin(Peer, *session, 2));
}

TEST_F(MainConnectionTest, UnchangedStatusRaisesNoEvent)
{
    auto session = LoggedIn();
    TickAfter(*session, 4600);
    ASSERT_TRUE(WaitFor([&] { return PingsOf().size() == 2; }));
    Peer.Answer(PingsOf()[1].Id, "");
    ASSERT_TRUE(WaitFor([&] { return Statuses.size() == 1; }));
    const QDateTime answeredAt = Clock;
    const QString first = WorkingText();
    EXPECT_EQ(Statuses, QStringList{first});

    TickAfter(*session, 4600);
    ASSERT_TRUE(WaitFor([&] { return PingsOf().size() == 3; }));
    ASSERT_EQ(session->IdleTicks(), 1);
    // The next answer shows a time within the same second: the same text.
    Clock = answeredAt.addMSecs(200);
    ASSERT_EQ(WorkingText(), first);
    Peer.Answer(PingsOf()[2].Id, "");
    ASSERT_TRUE(WaitFor([&] { return session->IdleTicks() == 0; }));
    EXPECT_EQ(session->StatusText(), first);
    EXPECT_EQ(Statuses, QStringList{first});
}

TEST_F(MainConnectionTest, ThrowingStatusHandlerIsIgnored)
{
    auto session = LoggedIn();
    int calls = 0;
    // The handler counts its calls and always throws; the session must swallow this and still
    // update StatusText.
    session->OnStatusChange = [&] {
        ++calls;
        throw std::runtime_error("status handler failed");
    };
    Peer.Answer(FirstPingId(*session), "pong");
    ASSERT_TRUE(WaitFor([&] { return calls == 1; }));
    EXPECT_EQ(session->StatusText(), "Connected!");
    session->Reset();
    // Reset changes the status twice, so the count goes from 1 to 3 and both exceptions are
    // swallowed.
    EXPECT_EQ(calls, 3); // "Disconnected.", then ""
    EXPECT_TRUE(session->StatusText().isEmpty());
}

// ---------------------------------------------------------------------------
// Alerts

TEST_F(MainConnectionTest, AlertsReachEveryListenerInOrder)
{
    auto session = LoggedIn();
    QStringList seen;
    session->AddAlertListener([&](const QByteArray& Data) { seen.append("1:" + QString::fromLatin1(Data)); });
    // The middle listener throws; the first and third must still get every alert, in order.
    session->AddAlertListener([&](const QByteArray&) { throw std::runtime_error("listener failed"); });
    session->AddAlertListener([&](const QByteArray& Data) { seen.append("3:" + QString::fromLatin1(Data)); });

    const qint32 listenId = Peer.Connection().Requests[1].Id;
    // Two alerts arrive in one write, both answering the listen request's id.
    Peer.Answer({{listenId, "Cat\r\nw_id=1&s=A"}, {listenId, "second"}});
    ASSERT_TRUE(WaitFor([&] { return seen.size() == 4; }));
    EXPECT_EQ(seen, (QStringList{"1:Cat\r\nw_id=1&s=A", "3:Cat\r\nw_id=1&s=A", "1:second", "3:second"}));

    // Failures reach no listener; direct calls (the alert test window) do.
    seen.clear();
    session->ListenForAlertsResponse(false, "lost", {});
    EXPECT_TRUE(seen.isEmpty());
    session->ListenForAlertsResponse(true, "typed", {});
    // The throwing listener is skipped on direct calls as well, and the other two still get the
    // text in order.
    EXPECT_EQ(seen, (QStringList{"1:typed", "3:typed"}));
}
