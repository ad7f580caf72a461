/*
 * Runs the event-loop side of the server. It owns the client sessions, the TCP and HTTP listeners
 * and the one alert source, and carries alerts from the source to the sessions. Sessions call back
 * through RequestFlush, SessionClosed and ListenersChanged; each of these only sets state and
 * schedules a zero-delay single-shot turn, so all the work from one pass of the event loop is
 * batched. RunTurn flushes sessions in the order they asked, reaps closed sessions and then
 * recomputes the listened categories. The source timer drives RunSource, which takes the due
 * alerts and hands each listening session the ones it wants, then reschedules itself on a clock
 * that stands still while nobody listens.
 */
#include "AlertServer.h"

#include "ClientSession.h"
#include "HttpTunnelServer.h"
#include "ReplaySource.h"
#include "SyntheticMarket.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <algorithm>
#include <cstdio>

namespace {

// A request pair with exactly this key has its value replaced by MaskedPassword in the request
// log.
const QByteArray PasswordKey = QByteArrayLiteral("password");
const QByteArray MaskedPassword = QByteArrayLiteral("***");

// Log prefix for a connection number; session numbers start at 1, so 0 marks server-wide lines and
// gets no prefix, e.g. 7 gives "#7 ".
QString Prefix(quint64 Number)
{
    return Number > 0 ? QStringLiteral("#%1 ").arg(Number) : QString();
}

} // namespace

// FTcpListener is built from FLimits, so FLimits must be declared before it among the members, as
// it is.
TAlertServer::TAlertServer(TServerOptions Options)
    : FOptions(std::move(Options))
    , FLimits(FOptions.MaxConnections, FOptions.MaxConnectionsPerAddress)
    , FTcpListener(FLimits)
{
    // A zero-interval single shot runs the turn as soon as the event loop regains control, and
    // ScheduleTurn's isActive check folds every request made before then into that one turn.
    FTurnTimer.setSingleShot(true);
    FTurnTimer.setInterval(0);
    QObject::connect(&FTurnTimer, &QTimer::timeout, [this] { RunTurn(); });
    FSourceTimer.setSingleShot(true);
    FSourceTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&FSourceTimer, &QTimer::timeout, [this] { RunSource(); });
    FTcpListener.OnConnection = [this](std::unique_ptr<QTcpSocket> Socket) { TcpConnection(std::move(Socket)); };
    FTcpListener.OnWarning = [this](const QString& Text) { LogWarning(0, Text); };
    FTcpListener.OnInfo = [this](const QString& Text) { LogInfo(0, Text); };
}

// The timers stop first so no turn or batch runs during teardown, and the listener closes so no
// new session can arrive.
TAlertServer::~TAlertServer()
{
    FTurnTimer.stop();
    FSourceTimer.stop();
    FTcpListener.Close();
    // FDirty holds raw pointers into FSessions, so it is emptied before those sessions are
    // destroyed.
    FDirty.clear();
    // Tunnel sessions tell the HTTP side as they go: it is still there.
    FSessions.clear();
    FHttpServer.reset();
}

// Each failure undoes what was set up before it (source, TCP listener, HTTP server) and leaves the
// reason in FErrorText, so a false return leaves the server idle.
bool TAlertServer::Listen()
{
    FClock.start();
    if (!FOptions.ReplayFile.isEmpty()) {
        FSource = TReplaySource::LoadFile(FOptions.ReplayFile, FOptions.Rate, FOptions.Loop, 0, FErrorText);
        if (!FSource)
            return false;
    } else {
        auto market = std::make_unique<TSyntheticMarket>(FOptions.Seed, FOptions.Rate, FOptions.PointsWid, 0);
        market->SetLosersWid(FOptions.LosersWid);
        FSource = std::move(market);
    }
    QString listenError;
    if (FOptions.TcpEnabled && !FTcpListener.Listen(FOptions.ListenAddress, FOptions.Port, listenError)) {
        FErrorText = QStringLiteral("cannot listen on %1 port %2: %3")
                         .arg(FOptions.ListenAddress.toString())
                         .arg(FOptions.Port)
                         .arg(listenError);
        FSource.reset();
        return false;
    }
    if (FOptions.HttpEnabled) {
        FHttpServer = std::make_unique<THttpTunnelServer>(*this);
        if (!FHttpServer->Listen(FOptions.HttpAddress, FOptions.HttpPort, FErrorText)) {
            FHttpServer.reset();
            FTcpListener.Close();
            FSource.reset();
            return false;
        }
    }
    // The source clock stands still until the first client listens.
    FPauseStartMs = FClock.elapsed();
    const QString source = FOptions.ReplayFile.isEmpty() ? QStringLiteral("the synthetic market") : FOptions.ReplayFile;
    if (FOptions.TcpEnabled)
        LogInfo(0, QStringLiteral("listening on %1 port %2, alerts from %3").arg(Address().toString()).arg(Port()).arg(source));
    if (FHttpServer)
        LogInfo(0, QStringLiteral("HTTP tunnel on http://%1:%2%3, alerts from %4")
                       .arg(HttpAddress().toString())
                       .arg(HttpPort())
                       .arg(QLatin1String(THttpTunnelServer::TunnelPath), source));
    return true;
}

QHostAddress TAlertServer::Address() const
{
    return FTcpListener.Address();
}

quint16 TAlertServer::Port() const
{
    return FTcpListener.Port();
}

QHostAddress TAlertServer::HttpAddress() const
{
    return FHttpServer ? FHttpServer->Address() : QHostAddress();
}

quint16 TAlertServer::HttpPort() const
{
    return FHttpServer ? FHttpServer->Port() : 0;
}

qsizetype TAlertServer::TunnelCount() const
{
    return FHttpServer ? FHttpServer->TunnelCount() : 0;
}

// Reaped sessions have already been folded into FStatistics by RunTurn, so adding only the live
// sessions' counters counts every session once.
TAlertServer::TStatistics TAlertServer::Statistics() const
{
    TStatistics statistics = FStatistics;
    for (const auto& [number, session] : FSessions) {
        Q_UNUSED(number);
        statistics.AlertsSent += session->AlertsSent();
        statistics.AlertsDropped += session->AlertsDropped();
    }
    return statistics;
}

// ---------------------------------------------------------------------------
// Log

void TAlertServer::Log(const QString& Line) const
{
    // When set, OnLog takes over all output, including the timestamp.
    if (OnLog) {
        OnLog(Line);
        return;
    }
    // One fwrite per line, with the local time of day in front.
    const QByteArray text = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz ")).toUtf8() + Line.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
}

void TAlertServer::LogRequest(quint64 Number, const TDecodedRequest& Request) const
{
    if (FOptions.Quiet)
        return;
    // A local copy, so masking never changes the request the session goes on to handle; every pair
    // with the password key is masked, repeated keys included.
    TMessageToServer shown = Request.Pairs;
    for (TMessagePair& pair : shown)
        if (pair.Key == PasswordKey)
            pair.Value = MaskedPassword;
    // The request's bytes are the client's: escape what would break the line.
    Log(Prefix(Number) + PrintableBytes(MessageToText(shown), 2000));
}

void TAlertServer::LogInfo(quint64 Number, const QString& Text) const
{
    if (!FOptions.Quiet)
        Log(Prefix(Number) + Text);
}

// Warnings are written even with Quiet, unlike LogInfo and LogRequest.
void TAlertServer::LogWarning(quint64 Number, const QString& Text) const
{
    Log(Prefix(Number) + QStringLiteral("warning: ") + Text);
}

// ---------------------------------------------------------------------------
// Connections

void TAlertServer::TcpConnection(std::unique_ptr<QTcpSocket> Socket)
{
    AddSession(std::make_unique<TTcpSessionLink>(std::move(Socket))); // the session owns it from here on
}

void TAlertServer::AddSession(std::unique_ptr<TSessionLink> Link)
{
    // Numbers start at 1 and never repeat. Callbacks the session makes from its own constructor
    // only set flags and schedule a turn, so it is already in FSessions before any reaping can see
    // it.
    const quint64 number = FNextNumber++;
    ++FStatistics.Connections;
    FSessions.emplace(number, std::make_unique<TClientSession>(*this, std::move(Link), number));
}

void TAlertServer::RequestFlush(TClientSession* Session)
{
    // TClientSession::RequestFlush guards with its own flag, so each session appears here at most
    // once per turn.
    FDirty.push_back(Session);
    ScheduleTurn();
}

void TAlertServer::SessionClosed()
{
    // Reaping waits for the turn, so a session is never destroyed from inside one of its own
    // callbacks.
    FReapNeeded = true;
    ScheduleTurn();
}

void TAlertServer::ScheduleTurn()
{
    if (!FTurnTimer.isActive())
        FTurnTimer.start();
}

void TAlertServer::RunTurn()
{
    // Sessions flush in the order they asked; a session may ask only once
    // per turn, and none is destroyed before the reaping below.
    std::vector<TClientSession*> dirty;
    // Anything added to FDirty while these sessions flush goes into the emptied member and waits
    // for the next turn.
    dirty.swap(FDirty);
    for (TClientSession* session : dirty)
        session->Flush();
    if (FReapNeeded) {
        FReapNeeded = false;
        for (auto it = FSessions.begin(); it != FSessions.end();) {
            if (it->second->Closed()) {
                // A closing session may still be listed in FDirty if it asked after the swap; it
                // is removed before it is destroyed, so the next turn never flushes freed memory.
                FDirty.erase(std::remove(FDirty.begin(), FDirty.end(), it->second.get()), FDirty.end());
                // The counters move into FStatistics, so Statistics() keeps them once the session
                // is gone.
                FStatistics.AlertsSent += it->second->AlertsSent();
                FStatistics.AlertsDropped += it->second->AlertsDropped();
                it = FSessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Listener changes caused by this turn's requests and closes take effect last, after the
    // reaping.
    UpdateListeners();
}

// A presented id is reused only if it is non-empty, still remembered and was issued to the same
// user name. Otherwise a new id is drawn, retried on a collision and recorded. Once more than
// MaxRememberedSessions ids exist they are forgotten oldest first, and a reused id keeps its
// original place in that queue.
QByteArray TAlertServer::SessionIdFor(const QByteArray& UserName, const QByteArray& Presented)
{
    const auto known = FSessionUsers.constFind(Presented);
    if (!Presented.isEmpty() && known != FSessionUsers.constEnd() && *known == UserName)
        return Presented;
    QByteArray id;
    do {
        const quint64 high = QRandomGenerator::system()->generate64();
        const quint64 low = QRandomGenerator::system()->generate64();
        // Each 64-bit half is padded to 16 hex digits, e.g. 0xabc becomes 0000000000000abc, so an
        // id always has 32 characters.
        id = QByteArray::number(high, 16).rightJustified(16, '0') + QByteArray::number(low, 16).rightJustified(16, '0');
    } while (FSessionUsers.contains(id));
    FSessionUsers.insert(id, UserName);
    FSessionOrder.enqueue(id);
    while (FSessionOrder.size() > MaxRememberedSessions)
        FSessionUsers.remove(FSessionOrder.dequeue());
    return id;
}

// ---------------------------------------------------------------------------
// Alerts

void TAlertServer::ListenersChanged()
{
    // The new category set is worked out later, by UpdateListeners at the end of the turn.
    FListenersDirty = true;
    ScheduleTurn();
}

qint64 TAlertServer::SourceClockMs() const
{
    // Elapsed time minus all pauses; while paused the value is frozen at the pause start. Paused
    // at 10000 ms with 3000 ms paused before, it reads 7000 until listening resumes.
    return (FSourceRunning ? FClock.elapsed() : FPauseStartMs) - FPausedMs;
}

// Builds the sorted union, without duplicates, of the listening sessions' extra categories
// (MainCategory left out) and gives it to the source. It then starts or pauses the source clock
// when the first listener arrives or the last one leaves.
void TAlertServer::UpdateListeners()
{
    if (!FListenersDirty || !FSource)
        return;
    FListenersDirty = false;
    QList<QByteArray> categories;
    bool anyone = false;
    for (const auto& [number, session] : FSessions) {
        Q_UNUSED(number);
        if (!session->Listening())
            continue;
        anyone = true;
        for (const QByteArray& category : session->Categories())
            if (category != TAlertSource::MainCategory && !categories.contains(category))
                categories.append(category);
    }
    std::sort(categories.begin(), categories.end());
    FSource->SetListenedCategories(categories);
    if (anyone && !FSourceRunning) {
        // Adds the length of the pause just ended, so the source clock goes on from where it
        // stopped.
        FPausedMs += FClock.elapsed() - FPauseStartMs;
        FSourceRunning = true;
        ScheduleSource();
    } else if (!anyone && FSourceRunning) {
        FPauseStartMs = FClock.elapsed();
        FSourceRunning = false;
        // Stopping the timer keeps RunSource from taking alerts while the clock stands still.
        FSourceTimer.stop();
    }
}

void TAlertServer::ScheduleSource()
{
    if (!FSourceRunning)
        return;
    const qint64 next = FSource->NextDueMs();
    // A negative due time means the source has nothing more; "replay finished" is logged only the
    // first time, and no timer is started.
    if (next < 0) {
        if (!FSourceFinishedLogged)
            LogInfo(0, QStringLiteral("replay finished"));
        FSourceFinishedLogged = true;
        return;
    }
    const qint64 now = SourceClockMs();
    // Batches are at least MinBatchIntervalMs apart on the source clock: with FLastBatchMs 100 and
    // the next alert due at 101, the timer aims at 105. FLastBatchMs starts at
    // -MinBatchIntervalMs, so the first batch is not held back. The delay is clamped to 0..24 h to
    // fit the int interval.
    const qint64 at = std::max(next, FLastBatchMs + MinBatchIntervalMs);
    FSourceTimer.start(int(qBound<qint64>(0, at - now, qint64(24) * 3600 * 1000)));
}

void TAlertServer::RunSource()
{
    // Applies any listener change pending since the last turn, such as the last listener leaving,
    // before alerts are taken.
    UpdateListeners();
    if (!FSourceRunning)
        return;
    const qint64 now = SourceClockMs();
    FBatch.Clear();
    // Takes at most MaxAlertsPerTurn alerts; any still due are taken MinBatchIntervalMs later
    // through ScheduleSource below.
    FSource->TakeDue(TAlertClock{now, QTime::currentTime()}, MaxAlertsPerTurn, FBatch);
    FLastBatchMs = now;
    FStatistics.AlertsGenerated += quint64(FBatch.Count());
    if (FBatch.Count() > 0) {
        const QList<QByteArray>& categories = FBatch.Categories();
        // FWanted is indexed like the batch's category list and reused for each session: one flag
        // per category, set when that session has the category.
        FWanted.resize(std::size_t(categories.size()));
        for (const auto& [number, session] : FSessions) {
            Q_UNUSED(number);
            if (!session->Listening())
                continue;
            for (qsizetype i = 0; i < categories.size(); ++i)
                FWanted[std::size_t(i)] = session->Categories().contains(categories[i]) ? 1 : 0;
            session->QueueAlerts(FBatch, FWanted);
        }
    }
    ScheduleSource();
}
