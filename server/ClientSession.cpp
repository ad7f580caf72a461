/*
 * Runs one client connection from its first bytes to its close. Input flows OnReadyRead → Consume
 * → FModeSwitch, then FInflater → FDecoder → HandleRequest, with FState deciding at each step
 * whether bytes still count. Output is appended to FPending by QueueFrame and QueueAlerts as
 * frames carrying a length prefix; it is compressed and written only when the server calls Flush
 * during its turn, so many frames share one block. A connection ends through Stopping, Closing or
 * Poisoned, with FCloseTimer bounding each wait. OnDisconnected moves it to Closed and tells the
 * server to reap it.
 */
#include "ClientSession.h"

#include "AlertBatch.h"
#include "AlertServer.h"

#include <QtEndian>

// Payload of each ping answer frame.
const QByteArray TClientSession::PingAnswer = QByteArrayLiteral("pong");

namespace {

// A deflate block header with the reserved block type 3: no zlib reader can
// take it as a continuation of the stream.
const QByteArray GarbageBytes = QByteArrayLiteral("\xFF\xFF\xFF\xFFnot zlib");

// Text of the STOP frame sent for a refused login.
const QByteArray InvalidLoginText = QByteArrayLiteral("Invalid user name or password.");

// Option seconds to a timer interval in ms, clamped to 1..2e9 so it fits an int and never becomes
// 0: 0.0004 s gives 1, 1.5 s gives 1500.
int SecondsToMs(double Seconds)
{
    return int(qBound(1.0, Seconds * 1000.0, 2'000'000'000.0));
}

} // namespace

TClientSession::TClientSession(TAlertServer& Server, std::unique_ptr<TSessionLink> Link, quint64 Number)
    : FServer(Server)
    , FLink(std::move(Link))
    , FNumber(Number)
{
    FLink->OnReadyRead = [this] { OnReadyRead(); };
    FLink->OnDisconnected = [this] { OnDisconnected(); };

    FCloseTimer.setSingleShot(true);
    // One timer serves two waits. In Closing it gives up on the graceful close and aborts; after a
    // STOP or garbage it starts the graceful close.
    QObject::connect(&FCloseTimer, &QTimer::timeout, &FContext, [this] {
        if (FState == TState::Closing)
            Abort(QStringLiteral("closed: the client did not take its last data in time"));
        else
            CloseGracefully();
    });
    const TServerOptions& options = FServer.Options();
    if (options.DropAfterSeconds > 0) {
        FDropTimer.setSingleShot(true);
        // Connected with FContext as the context object, so these slots are disconnected once
        // FContext is destroyed.
        QObject::connect(&FDropTimer, &QTimer::timeout, &FContext, [this] { DropFault(); });
        FDropTimer.start(SecondsToMs(options.DropAfterSeconds));
    }
    if (options.GarbageAfterSeconds > 0) {
        FGarbageTimer.setSingleShot(true);
        QObject::connect(&FGarbageTimer, &QTimer::timeout, &FContext, [this] { GarbageFault(); });
        FGarbageTimer.start(SecondsToMs(options.GarbageAfterSeconds));
    }
    if (options.LoginTimeoutSeconds > 0) {
        FLoginTimer.setSingleShot(true);
        QObject::connect(&FLoginTimer, &QTimer::timeout, &FContext, [this] {
            // Cuts only connections that are still open and not logged in; a login in the meantime
            // has also stopped this timer.
            if (!FLoggedIn && FState != TState::Closed && FState != TState::Closing)
                Abort(QStringLiteral("closing: no login within %1 s").arg(FServer.Options().LoginTimeoutSeconds));
        });
        FLoginTimer.start(SecondsToMs(options.LoginTimeoutSeconds));
    }
    // A deflater or inflater that failed to set up aborts the session at once; Abort leaves it
    // Closed, so the server reaps it in its next turn.
    if (!FDeflater.Error().isEmpty() || !FInflater.Error().isEmpty()) {
        Abort(FDeflater.Error().isEmpty() ? FInflater.Error() : FDeflater.Error());
        return;
    }
    Info(QStringLiteral("connected from %1").arg(FLink->PeerText()));
    // Bytes may have arrived before the signals were connected.
    if (FLink->HasInput())
        OnReadyRead();
}

TClientSession::~TClientSession()
{
    FDropTimer.stop();
    FGarbageTimer.stop();
    FCloseTimer.stop();
    FLoginTimer.stop();
    // The callbacks are cleared before the final abort, so the link cannot call back into a
    // session being destroyed.
    FLink->OnReadyRead = nullptr;
    FLink->OnDisconnected = nullptr;
    FLink->Abort();
}

void TClientSession::Info(const QString& Text) const
{
    FServer.LogInfo(FNumber, Text);
}

void TClientSession::Warning(const QString& Text) const
{
    FServer.LogWarning(FNumber, Text);
}

// ---------------------------------------------------------------------------
// Reading

void TClientSession::OnReadyRead()
{
    for (;;) {
        // Reads up to ReadChunkSize bytes at a time until the link has nothing left.
        const QByteArray data = FLink->Read(ReadChunkSize);
        if (data.isEmpty())
            return;
        // Input after a STOP, after garbage or while closing is read and
        // thrown away, so that the close does not turn into a reset that
        // could destroy the answers still on their way.
        if (FState == TState::ReadingModeSwitch || FState == TState::Streaming)
            Consume(data.constData(), data.size());
    }
}

void TClientSession::Consume(const char* Data, qsizetype Size)
{
    // Until the mode switch is complete, bytes go to FModeSwitch; the rest of the same chunk goes
    // on to the inflater. A 100-byte chunk whose switch ends at byte 12 passes 88 bytes on.
    if (FState == TState::ReadingModeSwitch) {
        qsizetype used = 0;
        switch (FModeSwitch.Feed(Data, Size, used)) {
        case TModeSwitchReader::TResult::NeedMore:
            return;
        case TModeSwitchReader::TResult::Invalid:
            BadInput(FModeSwitch.Error());
            return;
        case TModeSwitchReader::TResult::Done:
            FState = TState::Streaming;
            Data += used;
            Size -= used;
            break;
        }
    }
    const auto handler = [this](TDecodedRequest& request) { return HandleRequest(request); };
    bool decodeFailed = false;
    // Returning false stops inflation: after a decode error, or once a request has moved the state
    // out of Streaming (a STOP or a close).
    const bool inflated = FInflater.Inflate(Data, Size, [&](const char* chunk, qsizetype chunkSize) {
        if (!FDecoder.Feed(chunk, chunkSize, handler)) {
            decodeFailed = true;
            return false;
        }
        return FState == TState::Streaming;
    });
    // Decode errors take precedence. An inflate failure counts only while still Streaming, so
    // stopping after a state change is not reported as a bad zlib stream.
    if (decodeFailed)
        BadInput(QStringLiteral("bad request: %1").arg(FDecoder.Error()));
    else if (!inflated && FState == TState::Streaming)
        BadInput(QStringLiteral("bad zlib stream from the client: %1").arg(FInflater.Error()));
}

void TClientSession::OnDisconnected()
{
    // Runs only once; later calls return at once. FLoginTimer is left running, but its slot
    // ignores a closed session.
    if (FState == TState::Closed)
        return;
    // A disconnect after Closing or Stopping was started here, so it is logged as "closed" rather
    // than as the client's doing.
    const bool expected = FState == TState::Closing || FState == TState::Stopping;
    FState = TState::Closed;
    FDropTimer.stop();
    FGarbageTimer.stop();
    FCloseTimer.stop();
    // A session that ever listened tells the server, so the listened categories and the source
    // clock are updated.
    if (FListenId > 0)
        FServer.ListenersChanged();
    if (FAlertsDropped > 0)
        Warning(QStringLiteral("%1 alerts were dropped before the end (output backed up)").arg(FAlertsDropped));
    Info(expected ? QStringLiteral("closed") : QStringLiteral("disconnected by the client"));
    FServer.SessionClosed();
}

// ---------------------------------------------------------------------------
// Requests

bool TClientSession::HandleRequest(TDecodedRequest& Request)
{
    // Returns whether decoding of the current input should go on: false once a handler has left
    // Streaming. Ping and login work before login; every other command needs it.
    FServer.LogRequest(FNumber, Request);
    if (Request.InvalidMessageId) {
        Warning(QStringLiteral("request ignored: message_id \"%1\" is not a number from 1 to 2147483647")
                    .arg(PrintableBytes(Request.Pairs.front().Value)));
        return true;
    }
    const QByteArray command = Request.Value("command");
    if (command == "ping")
        HandlePing(Request);
    else if (command == "login")
        HandleLogin(Request);
    else if (!FLoggedIn)
        Info(QStringLiteral("\"%1\" ignored: not logged in").arg(PrintableBytes(command)));
    else if (command == "listen_for_alerts")
        HandleListen(Request);
    else if (command == "add_alert_category")
        HandleAddCategory(Request);
    else
        Info(QStringLiteral("unknown command \"%1\" ignored").arg(PrintableBytes(command)));
    return FState == TState::Streaming;
}

void TClientSession::HandlePing(const TDecodedRequest& Request)
{
    // No answer without response=1 and a positive id. IgnorePings applies only once logged in, so
    // pings before login are still answered.
    if (Request.Value("response") != "1" || Request.MessageId <= 0)
        return; // no answer wanted, or none could be addressed
    if (FLoggedIn && FServer.Options().IgnorePings)
        return;
    QueueFrame(Request.MessageId, PingAnswer);
}

void TClientSession::HandleLogin(const TDecodedRequest& Request)
{
    // StopText in the options stops every login before the credentials are checked. Without a user
    // list, any non-empty name and password pass.
    const TServerOptions& options = FServer.Options();
    const QByteArray userName = Request.Value("username");
    const QByteArray password = Request.Value("password");
    if (options.StopText) {
        Stop(Request.MessageId, *options.StopText);
        return;
    }
    const bool accepted = options.Users ? options.Users->Accepts(userName, password)
                                        : !userName.isEmpty() && !password.isEmpty();
    if (!accepted) {
        Warning(QStringLiteral("login of \"%1\" refused").arg(PrintableBytes(userName)));
        Stop(Request.MessageId, InvalidLoginText);
        return;
    }
    // The id is registered even when the request has no positive message id; it is only sent when
    // an answer can be addressed.
    const QByteArray sessionId = FServer.SessionIdFor(userName, Request.Value("session_id"));
    FLoggedIn = true;
    FLoginTimer.stop();
    FUserName = userName;
    Info(QStringLiteral("logged in as \"%1\", session %2").arg(PrintableBytes(userName), QString::fromLatin1(sessionId)));
    if (Request.MessageId > 0)
        QueueFrame(Request.MessageId, QByteArray("SESSION ID\r\n") + sessionId);
}

void TClientSession::HandleListen(const TDecodedRequest& Request)
{
    // Alerts go out framed with this id, so a listen without one is ignored; a later listen
    // replaces the id.
    if (Request.MessageId <= 0) {
        Warning(QStringLiteral("listen_for_alerts without message_id ignored: its alerts could not be addressed"));
        return;
    }
    FListenId = Request.MessageId;
    FServer.ListenersChanged();
}

void TClientSession::HandleAddCategory(const TDecodedRequest& Request)
{
    const QByteArray category = Request.Value("category");
    // Empty or already added categories change nothing; beyond MaxCategories, new ones are refused
    // with a warning.
    if (category.isEmpty()) {
        Info(QStringLiteral("add_alert_category without a category ignored"));
        return;
    }
    if (FCategories.contains(category))
        return;
    if (FCategories.size() >= MaxCategories) {
        Warning(QStringLiteral("category \"%1\" ignored: at most %2 categories per connection")
                    .arg(PrintableBytes(category))
                    .arg(MaxCategories));
        return;
    }
    FCategories.insert(category);
    FServer.ListenersChanged();
}

void TClientSession::Stop(qint32 Id, const QByteArray& Text)
{
    // Nothing follows a STOP on this connection - not even a ping answer,
    // which would make the client report "Connected!" over the stop text.
    if (Id > 0)
        QueueFrame(Id, QByteArray("STOP\r\n") + Text);
    // Read before the state changes, so the server is told only if this connection was listening.
    const bool wasListening = Listening();
    FLoggedIn = false;
    FState = TState::Stopping;
    if (wasListening)
        FServer.ListenersChanged();
    // Leaving Streaming stops HandleRequest's decoding; FCloseTimer then starts a graceful close
    // after StopCloseDelayMs.
    FCloseTimer.start(StopCloseDelayMs);
}

// ---------------------------------------------------------------------------
// Writing

qint64 TClientSession::Backlog() const
{
    // Counts both the link's unsent bytes and the frames still waiting uncompressed in FPending.
    return FLink->BytesToWrite() + FPending.size();
}

void TClientSession::AppendFrame(qint32 Id, QByteArrayView Payload)
{
    // Frame layout: a 4-byte little-endian id, a 4-byte little-endian payload length, then the
    // payload. Id 3 with "pong" gives 03 00 00 00 04 00 00 00 followed by the four bytes.
    char header[8];
    qToLittleEndian<qint32>(Id, header);
    qToLittleEndian<qint32>(qint32(Payload.size()), header + 4);
    FPending.append(header, sizeof header);
    FPending.append(Payload.data(), Payload.size());
}

void TClientSession::QueueFrame(qint32 Id, QByteArrayView Payload)
{
    AppendFrame(Id, Payload);
    RequestFlush();
    // Answers are never dropped; a client that lets more than OutputBacklogLimit bytes wait is
    // aborted instead.
    if (Backlog() > FServer.Options().OutputBacklogLimit)
        Abort(QStringLiteral("closed: more than %1 bytes of output wait for a client that does not read")
                  .arg(FServer.Options().OutputBacklogLimit));
}

void TClientSession::QueueAlerts(const TAlertBatch& Batch, const std::vector<char>& Wanted)
{
    if (!Listening())
        return;
    // The backlog is checked once per batch, so for this session a batch is either appended whole
    // or dropped whole.
    const bool backedUp = Backlog() > FServer.Options().AlertBacklogLimit;
    quint64 count = 0;
    for (const TAlertBatch::TEntry& entry : Batch.Entries()) {
        if (!Wanted[std::size_t(entry.Category)])
            continue;
        ++count;
        if (!backedUp)
            AppendFrame(FListenId, QByteArrayView(Batch.Data().constData() + entry.Offset, entry.Length));
    }
    // A batch with nothing this session wants leaves the dropping state and the counters
    // untouched.
    if (count == 0)
        return;
    if (backedUp) {
        if (!FDroppingAlerts)
            Warning(QStringLiteral("output backs up (%1 bytes unsent): dropping alerts until the client catches up")
                        .arg(Backlog()));
        FDroppingAlerts = true;
        FAlertsDropped += count;
        // FAlertsDropped counts only the current run of drops and is reset on catching up;
        // FAlertsDroppedTotal keeps growing.
        FAlertsDroppedTotal += count;
        return;
    }
    if (FDroppingAlerts) {
        Warning(QStringLiteral("caught up; %1 alerts were dropped").arg(FAlertsDropped));
        FDroppingAlerts = false;
        FAlertsDropped = 0;
    }
    FAlertsSent += count;
    RequestFlush();
}

void TClientSession::RequestFlush()
{
    // Keeps this session in the server's flush list at most once per turn; Flush clears the flag.
    if (FFlushRequested)
        return;
    FFlushRequested = true;
    FServer.RequestFlush(this);
}

void TClientSession::Flush()
{
    // Cleared first, so output queued from here on asks for another turn.
    FFlushRequested = false;
    if (FPending.isEmpty())
        return;
    // A closed or poisoned connection discards its pending output instead of compressing it.
    if (FState == TState::Closed || FState == TState::Poisoned) {
        FPending.resize(0);
        return;
    }
    FCompressed.resize(0);
    // All of FPending goes into one compressed block.
    const bool ok = FDeflater.CompressBlock(FPending.constData(), FPending.size(), FCompressed);
    FPending.resize(0);
    // Buffers that grew beyond KeptBufferCapacity are released, so one burst does not hold its
    // memory for the rest of the connection.
    if (FPending.capacity() > KeptBufferCapacity)
        FPending.squeeze();
    if (!ok) {
        Abort(FDeflater.Error());
        return;
    }
    FBytesSent += quint64(FCompressed.size());
    FLink->Write(FCompressed);
    if (FCompressed.capacity() > KeptBufferCapacity)
        FCompressed = QByteArray();
}

void TClientSession::CloseGracefully()
{
    if (FState == TState::Closed || FState == TState::Closing)
        return;
    // Pending output is flushed first so that it goes out before the close; if the disconnect has
    // not come CloseGraceMs later, FCloseTimer aborts.
    Flush();
    const bool wasListening = Listening();
    FState = TState::Closing;
    if (wasListening)
        FServer.ListenersChanged();
    FCloseTimer.start(CloseGraceMs);
    FLink->CloseGracefully(); // may report the disconnect at once
}

void TClientSession::Abort(const QString& WarningText)
{
    // From any other state the session ends Closed, with its pending output discarded.
    if (FState == TState::Closed)
        return;
    Warning(WarningText);
    FState = TState::Closing; // OnDisconnected then counts it as expected
    FPending.resize(0);
    FLink->Abort();
    if (FState != TState::Closed)
        OnDisconnected(); // abort() reports nothing for a socket that was not connected
}

void TClientSession::BadInput(const QString& Reason)
{
    // Bad input gets a graceful close, so answers already queued still reach the client.
    Warning(QStringLiteral("closing: %1").arg(Reason));
    CloseGracefully();
}

// ---------------------------------------------------------------------------
// Injected faults

void TClientSession::DropFault()
{
    // Cuts the connection at once, with no graceful close.
    if (FState == TState::Closed)
        return;
    Abort(QStringLiteral("dropping the connection (--drop-after %1 s)").arg(FServer.Options().DropAfterSeconds));
}

void TClientSession::GarbageFault()
{
    if (FState == TState::Closed || FState == TState::Closing)
        return;
    Flush(); // everything before the garbage stays valid
    Warning(QStringLiteral("sending bytes that are not zlib (--garbage-after %1 s)")
                .arg(FServer.Options().GarbageAfterSeconds));
    FLink->Write(GarbageBytes);
    const bool wasListening = Listening();
    // Poisoned keeps the connection open but ignores further input and discards output;
    // FCloseTimer closes it gracefully after GarbageCloseDelayMs.
    FState = TState::Poisoned;
    if (wasListening)
        FServer.ListenersChanged();
    FCloseTimer.start(GarbageCloseDelayMs);
}
