// One conversation with a server: held and coalesced output, identifiers and
// callbacks, closing, and bad data - over real loopback sockets.
#include "HttpTunnels.h"
#include "TalkWithServer.h"

#include "MiscDebugWindows.h"
#include "SocketServerConnections.h"
#include "TestPeer.h"
#include "TestSupport.h"

#include <QPlainTextEdit>
#include <gtest/gtest.h>

using TestSupport::DrainEvents;
using TestSupport::WaitFor;

namespace {

// The four bytes a zlib sync flush leaves at the end of its output; counting them in the peer's
// stream counts how many flushes the conversation made.
const QByteArray SyncFlushMarker = QByteArray::fromHex("0000FFFF");

// One call seen by a callback: its success flag, the server's answer and the request it was sent
// for.
struct TCall {
    bool Success = false;
    QByteArray Response;
    TMessageToServer Message;
};

// Collects the calls a callback receives.
struct TRecorder {
    QList<TCall> Calls;
    // The lambda keeps a pointer to this recorder, so the recorder must outlive every conversation
    // that may still call it, including the failing calls made on close or destruction.
    TResponseCallback Callback()
    {
        return [this](bool Success, const QByteArray& Response, const TMessageToServer& Message) {
            Calls.append({Success, Response, Message});
        };
    }
    // Counts the calls whose Success is false; for example, three calls with one failure give 1.
    int Failures() const
    {
        int n = 0;
        for (const TCall& c : Calls)
            n += c.Success ? 0 : 1;
        return n;
    }
};

// Everything the debug window holds or is about to show.
QString DebugText()
{
    // Returns empty until a debug window exists, so counts taken before any report start at zero.
    if (!DebugWindow)
        return {};
    // Joining what is shown with what is still pending lets a test count a report before the
    // window has moved it into the memo.
    return DebugWindow->MemoText() + QLatin1Char('\n') + DebugWindow->PendingText();
}

TMessageToServer Ping()
{
    // In the one-line report form this request shows as ("command" --> "ping", "response" -->
    // "1").
    return BuildMessage("command", "ping", "response", '1');
}

TMessageToServer Command(const char* Name)
{
    return BuildMessage("command", Name);
}

// Recorders and other locals that callbacks use are declared ahead of the
// conversation: it fails its waiting callbacks when it is destroyed.
class TalkWithServerTest : public ::testing::Test {
protected:
    // A conversation connected to the peer, with its requests of the first
    // turn already out.
    std::unique_ptr<TTalkWithServer> Connected()
    {
        auto conversation = std::make_unique<TTalkWithServer>();
        conversation->ServerAddress = Peer.Address();
        conversation->Connect();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions
        // returning void; a failed wait is still reported and the test goes on with the
        // conversation it has.
        EXPECT_TRUE(WaitFor([&] { return conversation->State() == csConnected; }));
        EXPECT_TRUE(Peer.WaitForConnections(1));
        return conversation;
    }

    // As a fixture member the peer is built before, and destroyed after, the locals of each test
    // body, so it outlives the conversations made there.
    TTestPeer Peer;
};

} // namespace

// ---------------------------------------------------------------------------
// Output

TEST_F(TalkWithServerTest, RequestsBeforeConnectFollowTheModeSwitchInOneBlock)
{
    // Everything below depends on the peer having bound a loopback port.
    ASSERT_TRUE(Peer.Listening());
    TRecorder login;
    TRecorder ping;
    TTalkWithServer conversation;
    conversation.ServerAddress = Peer.Address();
    // The login request has a callback, so it takes the first identifier, 1.
    conversation.SendMessage(BuildMessage("command", "login", "username", "u", "session_id", ""),
                             true, login.Callback());
    // A request with no callback takes no identifier, so the empty handle comes back.
    const TMessageHandle none = conversation.SendMessage(Command("listen_for_alerts"));
    // This request gets identifier 8, not 2: after the first of a stretch, identifiers are handed
    // out from its top downward.
    conversation.SendMessage(Ping(), false, ping.Callback());
    // The requests are held before connecting; draining runs the pending flush, to show that it
    // neither creates a transport nor drops what is held.
    DrainEvents(); // the flush runs while nothing is connected yet
    // No transport exists until Connect.
    EXPECT_EQ(conversation.Transport(), nullptr);
    EXPECT_EQ(none, TMessageHandle());

    conversation.Connect();
    // On Connect the mode switch and the three held requests go out together.
    ASSERT_TRUE(Peer.WaitForRequests(3));
    TTestPeer::TConnection& c = Peer.Connection();
    EXPECT_TRUE(c.Error.isEmpty()) << c.Error.toStdString();
    EXPECT_TRUE(c.ModeSwitchSeen);
    // The first bytes on the wire are exactly the mode switch text; the compressed requests follow
    // it.
    EXPECT_EQ(c.Raw.left(59), ModeSwitchText());
    // One flush: the stream is one block ending at the only sync-flush point.
    EXPECT_TRUE(c.Stream().endsWith(SyncFlushMarker));
    // With a single marker in all, the three held requests were flushed as one block.
    EXPECT_EQ(c.Stream().count(SyncFlushMarker), 1);

    ASSERT_EQ(c.Requests.size(), 3);
    EXPECT_EQ(c.Requests[0].Id, 1);
    EXPECT_EQ(c.Requests[0].Pairs,
              (TMessageToServer{{"command", "login"}, {"username", "u"}, {"session_id", ""}}));
    EXPECT_EQ(c.Requests[1].Id, 0); // no callback: no "message_id"
    EXPECT_EQ(c.Requests[1].Pairs, Command("listen_for_alerts"));
    EXPECT_EQ(c.Requests[2].Id, 8);
    EXPECT_EQ(c.Requests[2].Pairs, Ping());
    EXPECT_EQ(conversation.State(), csConnected);
    // Once connected, the reason that would be reported if the connection ended becomes the
    // unexpected-disconnect text; the earlier stages are checked in
    // FreshConversationHoldsOnlyTheModeSwitch.
    EXPECT_EQ(conversation.DisconnectReason(), "Unexpected disconnect from server.");

    // Requests of one later turn travel together as one more block.
    conversation.SendMessage(Command("a"));
    // Sends made in one turn of the event loop share one flush, so exactly one more marker
    // appears, two in all.
    conversation.SendMessage(Command("b"));
    conversation.SendMessage(Command("c"));
    ASSERT_TRUE(Peer.WaitForRequests(6));
    EXPECT_TRUE(c.Stream().endsWith(SyncFlushMarker));
    EXPECT_EQ(c.Stream().count(SyncFlushMarker), 2);
    // The peer has answered nothing, so neither callback has run.
    EXPECT_TRUE(login.Calls.isEmpty());
    EXPECT_TRUE(ping.Calls.isEmpty());
}

TEST_F(TalkWithServerTest, FreshConversationHoldsOnlyTheModeSwitch)
{
    TTalkWithServer conversation;
    // Before Connect, the reason reported is the unable-to-connect text.
    EXPECT_EQ(conversation.State(), csNotConnected);
    EXPECT_EQ(conversation.DisconnectReason(), "Unable to connect to server.");
    conversation.ServerAddress = Peer.Address();
    conversation.Connect();
    // Right after Connect, while still connecting, the reason is the connection-error text.
    EXPECT_EQ(conversation.DisconnectReason(), "Error in server connection.");
    ASSERT_TRUE(Peer.WaitForConnections(1));
    // Wait until at least the mode switch's length has arrived, then drain, so that any extra
    // bytes would also be in Raw before the exact comparison.
    ASSERT_TRUE(WaitFor([&] { return Peer.Connection().Raw.size() >= 59; }));
    DrainEvents();
    EXPECT_EQ(Peer.Connection().Raw, ModeSwitchText());
}

// ---------------------------------------------------------------------------
// Identifiers and sequence numbers

TEST_F(TalkWithServerTest, IdentifiersRunFromTheTopOfEachNewStretch)
{
    TRecorder r;
    TTalkWithServer conversation;
    QList<qint32> ids;
    for (int i = 0; i < 17; ++i) {
        // NextSequence reports the value the next send will take without using it up; each send
        // then advances it by one.
        const qint64 expectedSequence = TTalkWithServer::NextSequence();
        const TMessageHandle handle = conversation.SendMessage(Ping(), false, r.Callback());
        EXPECT_EQ(handle.Sequence, expectedSequence);
        EXPECT_EQ(TTalkWithServer::NextSequence(), expectedSequence + 1);
        ids.append(handle.Id);
    }
    // Identifiers come in stretches of eight: each stretch starts with its lowest, 1 or 9, then
    // runs down from its top, 8 to 2 and 16 to 10; the seventeenth send opens a third stretch at
    // 17.
    EXPECT_EQ(ids, (QList<qint32>{1, 8, 7, 6, 5, 4, 3, 2, 9, 16, 15, 14, 13, 12, 11, 10, 17}));
    // With 17 requests waiting, the table is expected to have 32 slots.
    EXPECT_EQ(conversation.TableSize(), 32);
    EXPECT_EQ(conversation.WaitingCount(), 17);
}

TEST_F(TalkWithServerTest, SequenceCounterIsSharedByAllConversations)
{
    TRecorder r;
    TTalkWithServer first;
    TTalkWithServer second;
    // Each conversation has its own identifier table, so both first requests get identifier 1,
    // while sequence numbers come from one counter shared by all conversations: a, b and c take
    // consecutive values.
    const TMessageHandle a = first.SendMessage(Ping(), false, r.Callback());
    const TMessageHandle b = second.SendMessage(Ping(), false, r.Callback());
    const TMessageHandle c = first.SendMessage(Ping(), false, r.Callback());
    EXPECT_EQ(a.Id, 1);
    EXPECT_EQ(b.Id, 1);
    EXPECT_EQ(b.Sequence, a.Sequence + 1);
    EXPECT_EQ(c.Sequence, a.Sequence + 2);
}

// ---------------------------------------------------------------------------
// Answers

TEST_F(TalkWithServerTest, AnswersReachTheirCallbacks)
{
    TRecorder oneShot;
    TRecorder standing;
    TRecorder other;
    auto conversation = Connected();
    // Identifiers here are a = 1, s = 8, o = 7.
    const TMessageHandle a = conversation->SendMessage(Ping(), false, oneShot.Callback());
    const TMessageHandle s = conversation->SendMessage(Command("listen_for_alerts"), true,
                                                       standing.Callback());
    const TMessageHandle o = conversation->SendMessage(Command("other"), false, other.Callback());
    ASSERT_TRUE(Peer.WaitForRequests(3));

    // Unknown identifiers are dropped quietly; a one-shot answer is taken once.
    const QString debugBefore = DebugText();
    // Frames for 0, -1 and 99 match no waiting request; the second frame for a.Id arrives after
    // the one-shot slot was freed; the empty answer for s still counts as a good answer.
    Peer.Answer({{s.Id, "alert 1"},
                 {0, "nobody"},
                 {-1, "nobody"},
                 {99, "nobody"},
                 {a.Id, "pong"},
                 {a.Id, "pong again"},
                 {s.Id, ""},
                 {s.Id, "alert 3"}});
    // Waiting for the third standing call, then draining, lets any frames that are delivered
    // wrongly land before the checks.
    ASSERT_TRUE(WaitFor([&] { return standing.Calls.size() == 3; }));
    DrainEvents();

    ASSERT_EQ(oneShot.Calls.size(), 1);
    EXPECT_TRUE(oneShot.Calls[0].Success);
    EXPECT_EQ(oneShot.Calls[0].Response, "pong");
    EXPECT_EQ(oneShot.Calls[0].Message, Ping());
    QList<QByteArray> alerts;
    for (const TCall& call : standing.Calls) {
        EXPECT_TRUE(call.Success);
        EXPECT_EQ(call.Message, Command("listen_for_alerts"));
        alerts.append(call.Response);
    }
    EXPECT_EQ(alerts, (QList<QByteArray>{"alert 1", "", "alert 3"}));
    EXPECT_TRUE(other.Calls.isEmpty());
    // Unknown identifiers and repeated answers leave no report in the debug window.
    EXPECT_EQ(DebugText(), debugBefore);
    // The answered one-shot slot is free again; the others still wait.
    EXPECT_EQ(conversation->WaitingCount(), 2);
    (void)o;
}

TEST_F(TalkWithServerTest, AnsweredSlotIsReusedBeforeLowerOnes)
{
    TRecorder r;
    auto conversation = Connected();
    QList<TMessageHandle> handles;
    for (int i = 0; i < 5; ++i)
        handles.append(conversation->SendMessage(Ping(), false, r.Callback()));
    // Identifiers 1, 8, 7, 6, 5: free are 4, 3, 2. Answer 7.
    ASSERT_EQ(handles[2].Id, 7);
    ASSERT_TRUE(Peer.WaitForRequests(5));
    Peer.Answer(7, "x");
    ASSERT_TRUE(WaitFor([&] { return r.Calls.size() == 1; }));
    // The freed 7 is handed out again ahead of the untouched 4, 3 and 2, though it is higher.
    EXPECT_EQ(conversation->SendMessage(Ping(), false, r.Callback()).Id, 7);
    // Then the stretch resumes downward from where it stopped, at 4.
    EXPECT_EQ(conversation->SendMessage(Ping(), false, r.Callback()).Id, 4);
}

TEST_F(TalkWithServerTest, CancelledCallbacksAreNotCalled)
{
    TRecorder cancelled;
    TRecorder cancelledStanding;
    TRecorder later;
    TRecorder fillers;
    auto conversation = Connected();
    const TMessageHandle a = conversation->SendMessage(Ping(), false, cancelled.Callback());
    // The standing request gets 8, and the six fillers take 7 down to 2, so the first stretch is
    // full and the slot freed next, 1, is the only candidate.
    const TMessageHandle s =
        conversation->SendMessage(Command("listen"), true, cancelledStanding.Callback());
    // Fillers take every other slot, so that the freed one is reused next.
    for (int i = 0; i < 6; ++i)
        conversation->SendMessage(Command("filler"), false, fillers.Callback());
    // a, s and the six fillers are all waiting.
    ASSERT_EQ(conversation->WaitingCount(), 8);
    // Cancelling drops only the callbacks; the slots still wait for their answers, as the count
    // after the answers shows.
    conversation->CancelCallback(a);
    conversation->CancelCallback(s);
    ASSERT_TRUE(Peer.WaitForRequests(8));
    // The standing slot stays after its answer, so only a's answer lowers the count, from 8 to 7.
    Peer.Answer({{a.Id, "pong"}, {s.Id, "alert"}});
    // The one-shot slot is freed by its answer without any call.
    ASSERT_TRUE(WaitFor([&] { return conversation->WaitingCount() == 7; }));

    // A stale handle (its slot now serves a newer request) changes nothing.
    const TMessageHandle b = conversation->SendMessage(Ping(), false, later.Callback());
    // b reuses a's freed identifier 1 with a newer sequence, so a handle matches a slot only when
    // both its identifier and its sequence agree.
    ASSERT_EQ(b.Id, a.Id);
    EXPECT_NE(b.Sequence, a.Sequence);
    // a's sequence no longer matches slot 1, so this leaves b's callback in place.
    conversation->CancelCallback(a);
    // The empty handle, and an identifier of 1000 far beyond the table, change nothing either.
    conversation->CancelCallback(TMessageHandle());
    conversation->CancelCallback({1000, b.Sequence});
    ASSERT_TRUE(Peer.WaitForRequests(9));
    Peer.Answer(b.Id, "pong 2");
    ASSERT_TRUE(WaitFor([&] { return later.Calls.size() == 1; }));
    EXPECT_EQ(later.Calls[0].Response, "pong 2");

    // Closing calls nothing for the cancelled standing request either.
    conversation.reset();
    EXPECT_TRUE(cancelled.Calls.isEmpty());
    EXPECT_TRUE(cancelledStanding.Calls.isEmpty());
}

TEST_F(TalkWithServerTest, HookSeesAnswersAheadOfCallbacks)
{
    QStringList order;
    auto conversation = Connected();
    // OnResponse is the conversation-wide hook; for each answer it runs before the request's own
    // callback.
    conversation->OnResponse = [&](bool Success, const QByteArray& Response, const TMessageToServer& M) {
        // The bool is formatted as a number, so true shows as 1; M[0].Value is the value of the
        // request's first pair, "ping".
        order.append(QStringLiteral("hook %1 %2 %3")
                         .arg(Success)
                         .arg(QString::fromLatin1(Response), QString::fromLatin1(M[0].Value)));
    };
    const TMessageHandle h = conversation->SendMessage(
        Ping(), false, [&](bool Success, const QByteArray& Response, const TMessageToServer& M) {
            order.append(QStringLiteral("callback %1 %2 %3")
                             .arg(Success)
                             .arg(QString::fromLatin1(Response), QString::fromLatin1(M[0].Value)));
        });
    ASSERT_TRUE(Peer.WaitForRequests(1));
    Peer.Answer(h.Id, "pong");
    ASSERT_TRUE(WaitFor([&] { return order.size() == 2; }));
    // For the same answer, the hook's entry comes first.
    EXPECT_EQ(order, (QStringList{"hook 1 pong ping", "callback 1 pong ping"}));
}

// A callback that throws is reported once with the request's one-line form,
// and the frames behind it are still handed out.
TEST_F(TalkWithServerTest, ThrowingCallbackIsReportedAndTheNextFrameStillArrives)
{
    TRecorder next;
    auto conversation = Connected();
    const TMessageHandle bad = conversation->SendMessage(
        Ping(), false, [](bool, const QByteArray&, const TMessageToServer&) {
            // The exception escapes the callback into the conversation's frame handling, which
            // reports it and goes on.
            throw EAssertionFailed("Test", "callback failed");
        });
    const TMessageHandle good = conversation->SendMessage(Command("next"), false, next.Callback());
    ASSERT_TRUE(Peer.WaitForRequests(2));
    // The report names the exception class, its message, the place it was caught and the request
    // in one-line form.
    const QString line = QStringLiteral(
        "Class=EAssertionFailed, Message=callback failed, Location=TTalkWithServer.SendGoodResponse, "
        "(\"command\" --> \"ping\", \"response\" --> \"1\")");
    // The debug window keeps its text across tests, so the count is compared with its value before
    // the answer.
    const int before = DebugText().count(line);
    // Both frames arrive in one write; the second must still be handed out after the first
    // callback throws.
    Peer.Answer({{bad.Id, "pong"}, {good.Id, "fine"}});
    ASSERT_TRUE(WaitFor([&] { return next.Calls.size() == 1; }));
    EXPECT_EQ(next.Calls[0].Response, "fine");
    EXPECT_EQ(DebugText().count(line), before + 1);
    // A throwing callback does not end the connection.
    EXPECT_EQ(conversation->State(), csConnected);
}

// ---------------------------------------------------------------------------
// Closing

TEST_F(TalkWithServerTest, ClosedConnectionFailsEveryWaitingCallbackOnce)
{
    TRecorder oneShot;
    TRecorder standing;
    TRecorder noAnswer;
    QList<TCall> hookCalls;
    int disconnected = 0;
    auto conversation = Connected();
    conversation->OnResponse = [&](bool S, const QByteArray& R, const TMessageToServer& M) {
        hookCalls.append({S, R, M});
    };
    conversation->OnDisconnected = [&] { ++disconnected; };
    conversation->SendMessage(Ping(), false, oneShot.Callback());
    conversation->SendMessage(Command("listen"), true, standing.Callback());
    // With no callback this request takes no slot, and nothing is called for it on close.
    conversation->SendMessage(Command("fire and forget"));
    ASSERT_TRUE(Peer.WaitForRequests(3));

    // The server side ends the connection.
    Peer.Drop();
    ASSERT_TRUE(WaitFor([&] { return conversation->State() == csClosed; }));
    EXPECT_EQ(conversation->DisconnectReason(), "Unexpected disconnect from server.");
    // OnDisconnected runs once for the close.
    EXPECT_EQ(disconnected, 1);
    ASSERT_EQ(oneShot.Calls.size(), 1);
    EXPECT_FALSE(oneShot.Calls[0].Success);
    EXPECT_TRUE(oneShot.Calls[0].Response.isEmpty());
    EXPECT_EQ(oneShot.Calls[0].Message, Ping());
    // The standing request is failed once as well, with its own message.
    ASSERT_EQ(standing.Calls.size(), 1);
    EXPECT_FALSE(standing.Calls[0].Success);
    EXPECT_EQ(standing.Calls[0].Message, Command("listen"));
    // Of the failures the hook sees only the one-shot request's.
    ASSERT_EQ(hookCalls.size(), 1);
    EXPECT_FALSE(hookCalls[0].Success);
    EXPECT_EQ(hookCalls[0].Message, Ping());
    // Closing empties the table.
    EXPECT_EQ(conversation->WaitingCount(), 0);

    // A closed conversation fails new requests at once and sends nothing.
    TMessageHandle handle{5, 5};
    // handle starts non-empty, so the equality below proves that SendMessage returned the empty
    // handle.
    handle = conversation->SendMessage(Ping(), false, noAnswer.Callback());
    EXPECT_EQ(handle, TMessageHandle());
    // The callback is failed inside SendMessage, before it returns.
    ASSERT_EQ(noAnswer.Calls.size(), 1);
    EXPECT_FALSE(noAnswer.Calls[0].Success);
    // Unlike the standing failure on close, this one-shot failure reaches the hook too.
    EXPECT_EQ(hookCalls.size(), 2);

    // Destroying the closed conversation calls nothing again: each callback was failed exactly
    // once.
    conversation.reset();
    EXPECT_EQ(oneShot.Calls.size(), 1);
    EXPECT_EQ(standing.Calls.size(), 1);
}

TEST_F(TalkWithServerTest, EmptyRequestFailsAtOnceAndSendsNothing)
{
    TRecorder r;
    auto conversation = Connected();
    // A request whose first name is empty is refused: its callback fails at once and the empty
    // handle comes back.
    const TMessageHandle h = conversation->SendMessage({{"", "value"}}, false, r.Callback());
    EXPECT_EQ(h, TMessageHandle());
    ASSERT_EQ(r.Calls.size(), 1);
    EXPECT_FALSE(r.Calls[0].Success);
    // The marker sent next shows that nothing of the refused request reached the peer.
    conversation->SendMessage(Command("marker"));
    ASSERT_TRUE(Peer.WaitForRequests(1));
    EXPECT_EQ(Peer.Connection().Requests.size(), 1);
    EXPECT_EQ(Peer.Connection().Requests[0].Pairs, Command("marker"));
    // The table never grew: the refused request took no slot, and the marker had no callback.
    EXPECT_EQ(conversation->TableSize(), 0);
}

TEST_F(TalkWithServerTest, DestroyingAnOpenConversationFailsItsCallbacks)
{
    TRecorder r;
    {
        // Never connected; its requests are only held.
        TTalkWithServer conversation;
        conversation.SendMessage(Ping(), false, r.Callback());
        conversation.SendMessage(Command("listen"), true, r.Callback());
    }
    // Leaving the scope destroys the conversation, which fails the one-shot and the standing
    // request once each.
    EXPECT_EQ(r.Calls.size(), 2);
    EXPECT_EQ(r.Failures(), 2);
}

// Callbacks that send, or that end the conversation, in the middle of a batch
// of frames: the walk over the frames and the table stays sound.
TEST_F(TalkWithServerTest, CallbacksMaySendOrCloseWhileFramesAreProcessed)
{
    TRecorder followUp;
    TRecorder afterClose;
    TRecorder standing;
    QList<qint32> sentFromCallback;
    auto conversation = Connected();
    // A raw pointer lets the callbacks reach the conversation owned by the unique_ptr; it stays
    // valid because the conversation lives to the end of the test.
    TTalkWithServer* c = conversation.get();
    const TMessageHandle first = c->SendMessage(
        Command("first"), false, [&](bool Success, const QByteArray&, const TMessageToServer&) {
            if (Success)
                sentFromCallback.append(c->SendMessage(Command("follow"), false, followUp.Callback()).Id);
        });
    // This callback closes the transport from inside frame handling, in the middle of the batch.
    const TMessageHandle closer = c->SendMessage(
        Command("closer"), false, [&](bool Success, const QByteArray&, const TMessageToServer&) {
            if (Success)
                c->Transport()->Close();
        });
    const TMessageHandle late = c->SendMessage(Command("late"), false, afterClose.Callback());
    const TMessageHandle listen = c->SendMessage(Command("listen"), true, standing.Callback());
    ASSERT_TRUE(Peer.WaitForRequests(4));

    // All five answers go out in one write and are handled in one pass: first's callback sends a
    // follow-up, listen gets "a", closer closes, and late and the second listen frame are still
    // left in the batch.
    Peer.Answer({{first.Id, "1"}, {listen.Id, "a"}, {closer.Id, "2"}, {late.Id, "3"}, {listen.Id, "b"}});
    ASSERT_TRUE(WaitFor([&] { return c->State() == csClosed; }));
    DrainEvents();

    // The follow-up took a slot and failed on close.
    ASSERT_EQ(sentFromCallback.size(), 1);
    // The follow-up got a real identifier, not the empty handle that a closed conversation
    // returns, because the close had not begun yet.
    EXPECT_GT(sentFromCallback[0], 0);
    ASSERT_EQ(followUp.Calls.size(), 1);
    EXPECT_FALSE(followUp.Calls[0].Success);
    // Frames behind the closing one found an empty table.
    ASSERT_EQ(afterClose.Calls.size(), 1);
    // late's answer "3" was never delivered; its only call is the failure from the close.
    EXPECT_FALSE(afterClose.Calls[0].Success);
    ASSERT_EQ(standing.Calls.size(), 2);
    EXPECT_TRUE(standing.Calls[0].Success);
    EXPECT_EQ(standing.Calls[0].Response, "a");
    // listen got "a" and then the close failure; "b" was dropped.
    EXPECT_FALSE(standing.Calls[1].Success);
}

// ---------------------------------------------------------------------------
// Bad data from the server

TEST_F(TalkWithServerTest, UndecodableDataClosesWithOneReport)
{
    // Each case gives how the peer spoils its stream, the disconnect reason expected and the
    // exception class expected in the report.
    struct Case {
        const char* name;
        std::function<void(TTestPeer&, qint32 GoodId)> send;
        QString reason;
        QString reportedClass;
    };
    const Case cases[] = {
        {"not a zlib stream",
         [](TTestPeer& p, qint32) { p.SendRaw("this is no zlib stream at all"); },
         "Invalid data from server: data error", "EZDecompressionError"},
        {"negative frame length",
         [](TTestPeer& p, qint32 id) {
             // A good frame, then a header made of the identifier and a length of -3, followed by
             // three bytes.
             p.SendCompressed(TTestPeer::FrameBytes(id, "good") + TTestPeer::Int32(id)
                              + TTestPeer::Int32(-3) + "xyz");
         },
         "Invalid data from server: negative frame length -3", "EInvalidFrame"},
        {"oversize frame length",
         [](TTestPeer& p, qint32 id) {
             // The reason text puts MaxFrameLength at 64 MiB, 67108864 bytes, so one more gives
             // the 67108865 in the reason.
             p.SendCompressed(TTestPeer::FrameBytes(id, "good") + TTestPeer::Int32(id)
                              + TTestPeer::Int32(MaxFrameLength + 1));
         },
         "Invalid data from server: frame length 67108865 exceeds 64 MiB", "EInvalidFrame"},
        {"bytes after the end of the stream",
         [](TTestPeer& p, qint32 id) {
             // FinishStream ends the compressed stream after a good frame; the raw bytes sent next
             // fall beyond its end.
             p.FinishStream(TTestPeer::FrameBytes(id, "good"));
             p.SendRaw("more");
         },
         "Invalid data from server: data after the end of the compressed stream",
         "EZDecompressionError"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh peer, recorders and conversation for each case; the recorders are declared first
        // so they outlive the conversation.
        TTestPeer peer;
        TRecorder standing;
        TRecorder waiting;
        TTalkWithServer conversation;
        conversation.ServerAddress = peer.Address();
        // Both requests are held before Connect and go out with the mode switch.
        const TMessageHandle listen =
            conversation.SendMessage(Command("listen"), true, standing.Callback());
        conversation.SendMessage(Ping(), false, waiting.Callback());
        conversation.Connect();
        ASSERT_TRUE(peer.WaitForRequests(2));

        // The report's message is the reason without its "Invalid data from server: " prefix; for
        // example, "Invalid data from server: data error" becomes "data error".
        const QString line = QStringLiteral("Class=%1, Message=%2, Location=TalkWithServer, "
                                            "TTalkWithServer.ServerConnectionDataAvailable")
                                 .arg(c.reportedClass, c.reason.mid(int(strlen("Invalid data from server: "))));
        // Every report from this place is counted, to show that one bad stream yields exactly one
        // report and not one per failed step.
        const QString anyReport =
            QStringLiteral("Location=TalkWithServer, TTalkWithServer.ServerConnectionDataAvailable");
        const int before = DebugText().count(line);
        const int reportsBefore = DebugText().count(anyReport);
        // Where a good frame is sent, it is addressed to the standing request.
        c.send(peer, listen.Id);
        ASSERT_TRUE(WaitFor([&] { return conversation.State() == csClosed; }));
        DrainEvents();

        EXPECT_EQ(conversation.DisconnectReason(), c.reason);
        EXPECT_EQ(DebugText().count(line), before + 1) << DebugText().toStdString();
        EXPECT_EQ(DebugText().count(anyReport), reportsBefore + 1);
        // The good frame ahead of a broken header still arrived.
        const bool goodFrameSent = QString(c.name) != "not a zlib stream";
        // The standing request sees "good" and then the close failure, or only the failure.
        ASSERT_EQ(standing.Calls.size(), goodFrameSent ? 2 : 1);
        if (goodFrameSent) {
            EXPECT_TRUE(standing.Calls[0].Success);
            EXPECT_EQ(standing.Calls[0].Response, "good");
        }
        EXPECT_FALSE(standing.Calls.last().Success);
        EXPECT_EQ(waiting.Calls.size(), 1);
        EXPECT_EQ(waiting.Failures(), 1);
        // The conversation also closes its socket, which the peer observes.
        EXPECT_TRUE(peer.WaitForClose());
    }
}

TEST_F(TalkWithServerTest, ReportReachesTheDebugWindowMemo)
{
    auto conversation = Connected();
    // This data is no zlib stream, so the conversation closes with a decompression report.
    Peer.SendRaw("garbage");
    ASSERT_TRUE(WaitFor([&] { return conversation->State() == csClosed; }));
    ASSERT_NE(DebugWindow, nullptr);
    // PendingText empties once the report has moved into the memo that the window shows.
    ASSERT_TRUE(WaitFor([&] { return DebugWindow->PendingText().isEmpty(); }));
    // Reporting makes the window visible.
    EXPECT_TRUE(DebugWindow->isVisible());
    EXPECT_TRUE(DebugWindow->Memo1->toPlainText().contains(
        "Class=EZDecompressionError, Message=data error, Location=TalkWithServer, "
        "TTalkWithServer.ServerConnectionDataAvailable"));
}

// ---------------------------------------------------------------------------
// Connecting

TEST_F(TalkWithServerTest, RefusedConnectionClosesOnceAndNeverConnects)
{
    int connected = 0;
    int disconnected = 0;
    TRecorder r;
    TTalkWithServer conversation;
    // UnusedPort gives a port where nothing listens, so the connection is refused.
    conversation.ServerAddress = QStringLiteral("127.0.0.1:%1").arg(TTestPeer::UnusedPort());
    conversation.OnConnected = [&] { ++connected; };
    conversation.OnDisconnected = [&] { ++disconnected; };
    conversation.SendMessage(Ping(), false, r.Callback());
    conversation.Connect();
    // The refusal arrives asynchronously: right after Connect the state is still not connected.
    EXPECT_EQ(conversation.State(), csNotConnected);
    EXPECT_EQ(conversation.DisconnectReason(), "Error in server connection.");
    ASSERT_TRUE(WaitFor([&] { return conversation.State() == csClosed; }));
    DrainEvents();
    // OnConnected never fires; OnDisconnected still fires once, although no connection was made.
    EXPECT_EQ(connected, 0);
    EXPECT_EQ(disconnected, 1);
    // The reason from the connecting stage stays as the final reason.
    EXPECT_EQ(conversation.DisconnectReason(), "Error in server connection.");
    EXPECT_EQ(r.Failures(), 1);
    EXPECT_EQ(r.Calls.size(), 1);
}

TEST_F(TalkWithServerTest, UnresolvableHostEndsWithDnsError)
{
    TRecorder r;
    TTalkWithServer conversation;
    // The .invalid top-level name never resolves.
    conversation.ServerAddress = QStringLiteral("no-such-host.invalid:9339");
    conversation.SendMessage(Ping(), false, r.Callback());
    conversation.Connect();
    // A longer wait limit, since a failed lookup may take a while.
    ASSERT_TRUE(WaitFor([&] { return conversation.State() == csClosed; }, 20000));
    EXPECT_EQ(conversation.DisconnectReason(), "DNS error");
    EXPECT_EQ(r.Failures(), 1);
}

TEST_F(TalkWithServerTest, ImmediateTransportFailureClosesInsideConnect)
{
    TRecorder r;
    TTalkWithServer conversation;
    conversation.ServerAddress = QStringLiteral("127.0.0.1:"); // empty port
    conversation.SendMessage(Command("listen"), true, r.Callback());
    // The transport fails at once, so the conversation closes before Connect returns and fails the
    // standing callback there.
    conversation.Connect();
    EXPECT_EQ(conversation.State(), csClosed);
    EXPECT_EQ(r.Failures(), 1);
    ASSERT_NE(conversation.Transport(), nullptr);
    EXPECT_FALSE(conversation.Transport()->LastError.isEmpty());
    // Here the reason is the transport's own error text, which starts with where it arose.
    EXPECT_EQ(conversation.DisconnectReason(), conversation.Transport()->LastError);
    EXPECT_TRUE(conversation.DisconnectReason().startsWith("TSocketServerConnection.Connect, "));
}

TEST_F(TalkWithServerTest, ServerAddressSplitsAtTheFirstColon)
{
    struct Case {
        QString address;
        QString host;
        QString port;
    };
    // Without a colon the port defaults to 8888; with one, everything after the first colon is the
    // port, even when empty or holding another colon; an empty address keeps the default.
    const Case cases[] = {
        {"alerts.example", "alerts.example", "8888"},
        {"alerts.example:1", "alerts.example", "1"},
        {"alerts.example:", "alerts.example", ""},
        {"127.0.0.1:9339", "127.0.0.1", "9339"},
        {"a:b:c", "a", "b:c"},
        {"", "", "8888"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        QString host;
        QString port;
        TTalkWithServer::SplitServerAddress(c.address, host, port);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
    // Connect hands the parts to the TCP transport.
    TTalkWithServer conversation;
    conversation.ServerAddress = QStringLiteral("127.0.0.1");
    conversation.Connect();
    // With no tunnel chosen, Connect creates the TCP transport, so the cast succeeds.
    auto* transport = dynamic_cast<TSocketServerConnection*>(conversation.Transport());
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(transport->Host(), "127.0.0.1");
    // The address has no port, so the default is passed on.
    EXPECT_EQ(transport->Port(), "8888");
}

TEST_F(TalkWithServerTest, SecondConnectFailsTheAssertion)
{
    TTalkWithServer conversation;
    conversation.ServerAddress = Peer.Address();
    conversation.Connect();
    try {
        // A second Connect on the same conversation throws EAssertionFailed from the
        // TalkWithServer unit.
        conversation.Connect();
        // Reaching this line means the second Connect threw nothing.
        FAIL() << "second Connect accepted";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Unit(), "TalkWithServer");
        EXPECT_EQ(e.Message(), "Assertion failure");
    }
}

// The tunnel branch: a tunnel whose GET cannot even start ends the
// conversation inside Connect with the tunnel's own reason.
TEST_F(TalkWithServerTest, HttpTunnelThatCannotStartClosesWithItsReason)
{
    int disconnected = 0;
    TRecorder r;
    TTalkWithServer conversation;
    // A nonzero UseHttpTunnel chooses the tunnel over the TCP transport.
    conversation.UseHttpTunnel = 1;
    // The ftp scheme makes the tunnel refuse the URL before any request is sent.
    conversation.HttpTunnelUrl = QStringLiteral("ftp://127.0.0.1:%1/").arg(Peer.Port());
    // ServerAddress points at the live peer, so any TCP attempt would show in its connection
    // count.
    conversation.ServerAddress = QStringLiteral("127.0.0.1:%1").arg(Peer.Port());
    conversation.OnDisconnected = [&] { ++disconnected; };
    conversation.SendMessage(Ping(), false, r.Callback());
    conversation.Connect();
    EXPECT_EQ(conversation.State(), csClosed);
    // The reason is the tunnel's own error line, naming where it arose, the error class and the
    // refused URL.
    EXPECT_EQ(conversation.DisconnectReason(),
              QStringLiteral("THttpTunnel.Connect, EHttpCliError, \"ftp://127.0.0.1:%1/\" is not an http or https URL, 0, ")
                  .arg(Peer.Port()));
    EXPECT_NE(dynamic_cast<THttpTunnel*>(conversation.Transport()), nullptr);
    EXPECT_EQ(disconnected, 1);
    EXPECT_EQ(r.Failures(), 1);
    // Draining lets any late connection attempt reach the peer before it is counted.
    DrainEvents();
    EXPECT_EQ(Peer.ConnectionCount(), 0); // not the TCP address either
}
