// Load program for the alert server's two capacity goals, run against a real
// BrenikAlertServer child process on 127.0.0.1:
//
//   throughput  one client logs in and listens; the server's synthetic market
//               runs at --rate alerts per second; the alerts received per
//               second are counted (goal: at least 50,000 per second).
//   idle        --clients connections log in (without listening) and ping
//               every --ping-interval-ms for --idle-seconds; round-trip
//               latencies, unanswered pings and the server's CPU time are
//               reported (goal: 1,000 clients, every ping answered).
//   combined    both at once, on one server.
//
// The clients speak the wire format with the program's own encoder and zlib
// streams over plain non-blocking sockets (one epoll loop for the idle
// clients, a thread of its own for the listening client), so the measurement
// does not depend on an event loop's scheduling. Every phase starts its own
// server, is bounded in time and ends by itself; only loopback is ever used.
//
// Exit code: 0 every goal of the phases run was met, 1 a goal was missed,
// 2 the run could not be made (bad option, server did not start).
#include "TalkWithServer.h"
#include "ZLibStreams.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
using TTime = TClock::time_point;

// The goals.
constexpr double GoalAlertsPerSecond = 50000;
// Besides being met by every logged-in client, this count is a floor: ReportIdle counts the goal
// as missed when --clients is below it, even if every ping was answered.
constexpr int GoalIdleClients = 1000;

// Defaults and the bounds that keep every run short.
constexpr double DefaultRate = 60000;
// ParseOptions rejects any --rate above this value or at or below zero.
constexpr double MaxRate = 1000000;
constexpr int DefaultMeasureSeconds = 5;
constexpr int MaxMeasureSeconds = 60;
// The listening client starts counting only this long after its login answer. In the combined
// phase, its whole seconds are also subtracted from the listening time, so WarmUpMs / 1000 must
// stay meaningful as whole seconds.
constexpr int WarmUpMs = 1000;
constexpr int DefaultClients = GoalIdleClients;
// With SpareDescriptors added, the largest run of 5000 clients asks RaiseDescriptorLimit for 5064
// descriptors.
constexpr int MaxClients = 5000;
constexpr int DefaultIdleSeconds = 15;
constexpr int MaxIdleSeconds = 120;
// With the defaults of 1000 clients and 15 s, pings go out every 5000 / 1000 = 5 ms. That gives 3
// rounds, so 3000 pings are sent.
constexpr int DefaultPingIntervalMs = 5000;
// This is the lower bound for --ping-interval-ms. The upper bound is MaxIdleSeconds * 1000, that
// is, 120000 ms.
constexpr int MinPingIntervalMs = 100;

// Waiting limits.
constexpr int ServerStartTimeoutMs = 10000;
// This wait is used twice, once after SIGTERM and once after SIGKILL, so Stop can block for up to
// twice this time.
constexpr int ServerStopTimeoutMs = 5000;
// The listening client and the idle clients share this limit, each counted from its own start of
// connecting.
constexpr int LoginTimeoutMs = 30000;
// A ping not answered this long after the pinging ended counts as unanswered.
constexpr int AnswerGraceMs = 5000;
// Connections that may be connecting or logging in at the same time.
constexpr int MaxConnectsInFlight = 100;
// Every poll and epoll wait is capped at this slice, so deadlines and due pings are checked at
// least this often.
constexpr int PollSliceMs = 50;
// This is both the size of the stack buffer in OnReadable and its default cap per call. The cap
// lets one busy socket give the others a turn.
constexpr qsizetype ReadChunkSize = 64 * 1024;
// Descriptors beyond the clients' that the process needs for itself.
constexpr rlim_t SpareDescriptors = 64;

// The server's answer frames carry the id of the request they answer. A login answer is recognised
// by this id.
constexpr qint32 LoginId = 1;
// Alert frames arrive under the id of the listen request, so frames with this id are the ones
// counted as alerts.
constexpr qint32 ListenId = 2;
// Each idle client numbers its pings upward from here, so an answer is matched to its ping by id
// within that client.
constexpr qint32 FirstPingId = 3;
const QByteArray MainCategory = "BRENIK-main";
// A login answer whose payload begins with these bytes counts as a success. Any other payload is
// treated as a refusal.
const QByteArray SessionAnswerStart = "SESSION ID\r\n";

// Returns fractional seconds. The result is negative when To lies before From.
double SecondsBetween(TTime From, TTime To)
{
    return std::chrono::duration<double>(To - From).count();
}

double MillisecondsBetween(TTime From, TTime To)
{
    return std::chrono::duration<double, std::milli>(To - From).count();
}

// "1234567" -> "1,234,567"
std::string Grouped(qint64 Value)
{
    // The sign is dropped here and put back at the end. A comma goes before any digit whose count
    // of remaining digits is a multiple of three. For "1234567", a comma goes before index 1 (6
    // digits remain) and index 4 (3 remain).
    std::string digits = std::to_string(Value < 0 ? -Value : Value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return Value < 0 ? "-" + out : out;
}

// Returns user plus system time of the whole bench process, including the listening client's
// thread in the combined phase.
double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Seconds and microseconds are summed separately. A microsecond sum above one million is still
    // right after the division.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Returns the 1-, 5- and 15-minute load averages, the first three fields of /proc/loadavg, or
// "unknown" when the file cannot be read or is shorter.
QByteArray LoadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "unknown";
    const QList<QByteArray> parts = file.readAll().simplified().split(' ');
    return parts.size() >= 3 ? parts[0] + " " + parts[1] + " " + parts[2] : QByteArray("unknown");
}

// ---------------------------------------------------------------------------
// The server child process

class TServerProcess {
public:
    // Owns one server child for one phase. Start must succeed before Port, CpuSeconds or
    // ResidentKiB mean anything.
    TServerProcess() = default;
    // Stops the server (SIGTERM, then SIGKILL when it does not end in time).
    ~TServerProcess() { Stop(); }
    TServerProcess(const TServerProcess&) = delete;
    TServerProcess& operator=(const TServerProcess&) = delete;

    // Starts the program on 127.0.0.1 with a free port and waits for its
    // "listening on" line. The server's log goes to our standard error.
    bool Start(const QString& Program, const QStringList& ExtraArguments, QString& Error)
    {
        // Port 0 lets the system pick a free port. The port chosen is learned from the server's
        // first output line.
        QStringList arguments{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--quiet")};
        arguments += ExtraArguments;
        // Only standard error is forwarded, so standard output stays readable here for the
        // "listening on" line.
        FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FProcess.start(Program, arguments);
        if (!FProcess.waitForStarted(ServerStartTimeoutMs)) {
            Error = QStringLiteral("cannot start %1: %2").arg(Program, FProcess.errorString());
            return false;
        }
        // One deadline covers all reads, so a server that prints its line in small pieces still
        // cannot stretch the wait beyond ServerStartTimeoutMs.
        const TTime deadline = TClock::now() + std::chrono::milliseconds(ServerStartTimeoutMs);
        QByteArray output;
        // The loop reads until the first newline. Only that first line is looked at afterwards.
        while (!output.contains('\n')) {
            const int left = int(MillisecondsBetween(TClock::now(), deadline));
            if (left <= 0 || !FProcess.waitForReadyRead(left)) {
                // The message tells a server that has already exited apart from one that is
                // running but silent.
                Error = FProcess.state() == QProcess::NotRunning
                            ? QStringLiteral("the server ended at once (exit code %1)").arg(FProcess.exitCode())
                            : QStringLiteral("the server did not say where it listens");
                return false;
            }
            output += FProcess.readAllStandardOutput();
        }
        const QByteArray line = output.left(output.indexOf('\n')).trimmed();
        const QByteArray prefix = "listening on 127.0.0.1:";
        bool ok = false;
        const uint port = line.startsWith(prefix) ? line.mid(prefix.size()).toUInt(&ok) : 0;
        if (!ok || port == 0 || port > 65535) {
            Error = QStringLiteral("unexpected first line from the server: \"%1\"").arg(QString::fromLatin1(line));
            return false;
        }
        FPort = quint16(port);
        return true;
    }

    // Does nothing when the child is not running, so the destructor can call it after an earlier
    // Stop or a failed Start. Otherwise it waits for the child to end before returning.
    void Stop()
    {
        if (FProcess.state() == QProcess::NotRunning)
            return;
        FProcess.terminate();
        if (!FProcess.waitForFinished(ServerStopTimeoutMs)) {
            FProcess.kill();
            FProcess.waitForFinished(ServerStopTimeoutMs);
        }
    }

    // Stays 0 until Start has succeeded.
    quint16 Port() const { return FPort; }
    bool Running() const { return FProcess.state() == QProcess::Running; }

    // User plus system time the server has used so far, from /proc; -1 when
    // it cannot be read.
    double CpuSeconds() const
    {
        // Reads /proc/<pid>/stat of the child. An unreadable file gives an empty array, which ends
        // in -1 below.
        const QByteArray stat = ReadProcFile("stat");
        // The command name is in parentheses and may hold blanks: the fields
        // that follow it start with field 3 (state); utime and stime are 14, 15.
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0)
            return -1;
        const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
        // Field 3 lands at index 0 after the ')', so field n is at index n - 3. That puts utime at
        // 11 and stime at 12.
        constexpr int UserTimeField = 14 - 3;
        constexpr int SystemTimeField = 15 - 3;
        if (fields.size() <= SystemTimeField)
            return -1;
        // Both fields are counted in clock ticks. For example, 250 ticks at 100 ticks per second
        // is 2.5 s.
        const double ticks = double(sysconf(_SC_CLK_TCK));
        return (fields[UserTimeField].toDouble() + fields[SystemTimeField].toDouble()) / ticks;
    }

    // Resident memory in KiB, -1 when unknown.
    qint64 ResidentKiB() const
    {
        // The line reads like "VmRSS:  12345 kB". After the first six characters, the first word
        // is the number. A missing line or an empty file gives -1.
        for (const QByteArray& line : ReadProcFile("status").split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).simplified().split(' ').value(0).toLongLong();
        return -1;
    }

private:
    QByteArray ReadProcFile(const char* Name) const
    {
        QFile file(QStringLiteral("/proc/%1/%2").arg(FProcess.processId()).arg(QLatin1String(Name)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Declared before FPort and destroyed after the destructor's Stop has run, so the child has
    // been stopped by then.
    QProcess FProcess;
    quint16 FPort = 0;
};

// ---------------------------------------------------------------------------
// One raw client connection

class TLoadClient {
public:
    // Bytes to send pass through FCompressor into FOut and leave through SendPending. Received
    // bytes pass through FDecompressor and are cut into frames. Connect is called once; after
    // that, an outside poll or epoll loop drives the object through OnWritable and OnReadable.
    TLoadClient() = default;
    // Closes the socket.
    ~TLoadClient()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    TLoadClient(const TLoadClient&) = delete;
    TLoadClient& operator=(const TLoadClient&) = delete;

    // Starts a non-blocking connect to 127.0.0.1:Port and queues the mode
    // switch; false (with Error) when no socket could be made.
    bool Connect(quint16 Port)
    {
        // With SOCK_NONBLOCK, connect returns at once. SOCK_CLOEXEC keeps the descriptor out of
        // any child process started later.
        FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (FFd < 0)
            return Fail(QStringLiteral("socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        const int one = 1;
        ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(Port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A loopback connect may finish immediately. Otherwise EINPROGRESS is returned, and
        // completion is checked in OnWritable on the first writable event.
        if (::connect(FFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            FConnecting = false;
        else if (errno == EINPROGRESS)
            FConnecting = true;
        else
            return Fail(QStringLiteral("connect: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        // The mode-switch text is put first in FOut. Flush only appends after it, so it reaches
        // the server ahead of any compressed byte.
        FOut = ModeSwitchText();
        return true;
    }

    // Encodes and compresses a request; it leaves with the next Flush.
    void Queue(const TMessageToServer& Message, qint32 Id) { FCompressor.Write(EncodeMessage(Message, Id)); }

    // Ends the turn: sync-flushes the compressed requests and sends them.
    bool Flush()
    {
        // The sync flush makes the compressor emit everything written so far. Output is cleared
        // after being moved to FOut so that no byte is sent twice.
        FCompressor.Flush();
        FOut += FCompressor.Output;
        FCompressor.Output.clear();
        // While the connect is still in progress, SendPending keeps the bytes in FOut; they are
        // sent from OnWritable.
        return SendPending();
    }

    // Finishes the connect and sends what waits; call when writable.
    bool OnWritable()
    {
        // Once the socket is writable, SO_ERROR holds the result of the non-blocking connect,
        // where 0 means connected.
        if (FConnecting) {
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(FFd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0)
                return Fail(QStringLiteral("connect: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
            FConnecting = false;
        }
        return SendPending();
    }

    // Reads what has arrived (at most MaxBytes) and appends the complete
    // frames to Frames. False when the connection failed or closed.
    bool OnReadable(QList<TFrame>& Frames, qsizetype MaxBytes = ReadChunkSize)
    {
        // This is 64 KiB on the stack. The same buffer is reused for every recv in the loop.
        char buffer[ReadChunkSize];
        qsizetype taken = 0;
        // The loop stops at EAGAIN or once MaxBytes have been taken. The check comes before each
        // recv, so the last read can go past MaxBytes by up to one chunk.
        while (taken < MaxBytes) {
            const ssize_t got = ::recv(FFd, buffer, sizeof buffer, 0);
            // A return of 0 is an orderly close by the peer. Here it still counts as a failure,
            // since the server is never expected to close.
            if (got == 0)
                return Fail(QStringLiteral("closed by the server"));
            if (got < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    break;
                if (errno == EINTR)
                    continue;
                return Fail(QStringLiteral("recv: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
            }
            taken += got;
            FBytesReceived += got;
            try {
                // fromRawData wraps the stack buffer without copying. The decompressor is handed
                // it before the next recv overwrites it.
                FDecompressor.Write(QByteArray::fromRawData(buffer, got));
                // Example: 10 bytes are left over from the last read, and this read decompresses
                // to 90 more, so Output holds 100 and 100 is added. If frames take 80, then 20
                // stay and 20 is subtracted, a net gain of 80.
                FPlainReceived += FDecompressor.Output.size();
                Frames += ExtractFrames(FDecompressor.Output);
                // What stays behind is an incomplete frame, counted again
                // (as part of Output) after the next read: so the total is
                // the bytes that were cut into frames.
                FPlainReceived -= FDecompressor.Output.size();
            } catch (const Exception& e) {
                return Fail(QStringLiteral("invalid data from the server: %1").arg(e.Message()));
            }
        }
        return true;
    }

    int Fd() const { return FFd; }
    bool Connecting() const { return FConnecting; }
    // This decides whether POLLOUT or EPOLLOUT is wanted. Connecting always wants it, so that the
    // end of the connect is seen.
    bool WantsWrite() const { return FConnecting || !FOut.isEmpty(); }
    bool Failed() const { return !FError.isEmpty(); }
    const QString& Error() const { return FError; }
    qint64 BytesReceived() const { return FBytesReceived; }
    qint64 PlainBytesReceived() const { return FPlainReceived; }

private:
    // Sends until the socket refuses with EAGAIN. Whatever is left stays in FOut for the next
    // writable event. MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of
    // SIGPIPE.
    bool SendPending()
    {
        if (FConnecting)
            return true; // goes out once the connect has finished
        while (!FOut.isEmpty()) {
            const ssize_t sent = ::send(FFd, FOut.constData(), size_t(FOut.size()), MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    return true;
                if (errno == EINTR)
                    continue;
                return Fail(QStringLiteral("send: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
            }
            // After a partial send, only the unsent tail stays queued.
            FOut.remove(0, sent);
        }
        return true;
    }

    // Only the first error is kept, so a later follow-on failure does not hide the cause. It
    // returns false so callers can write "return Fail(...)".
    bool Fail(const QString& Text)
    {
        if (FError.isEmpty())
            FError = Text;
        return false;
    }

    int FFd = -1;
    bool FConnecting = false;
    QByteArray FOut; // bytes not yet accepted by the socket
    TZLibCompressor FCompressor;
    TZLibDecompressor FDecompressor;
    QString FError;
    // Counts compressed bytes as they came off the socket.
    qint64 FBytesReceived = 0;
    // Counts decompressed bytes that have been cut into complete frames, as maintained in
    // OnReadable.
    qint64 FPlainReceived = 0;
};

// The username is "bench" plus Index. The listening client uses 0, and idle clients use their slot
// index plus one. The session_id is empty.
TMessageToServer LoginRequest(int Index)
{
    return BuildMessage("command", "login", "username", QByteArray("bench") + QByteArray::number(Index),
                        "password", "bench", "session_id", QByteArray());
}

TMessageToServer PingRequest()
{
    return BuildMessage("command", "ping", "response", '1');
}

// ---------------------------------------------------------------------------
// The listening client

struct TThroughputResult {
    // A non-empty Error means the run failed. ReportThroughput then prints only this text and
    // counts the goal as missed.
    QString Error;
    double Seconds = 0;              // measured window
    qint64 Alerts = 0;               // frames with the listen id inside it
    std::vector<qint64> PerSecond;   // alerts in each whole second of it
    qint64 CompressedBytes = 0;      // received inside it
    qint64 PlainBytes = 0;
};

// Logs in, listens on the main category, lets WarmUpMs pass and then counts
// alert frames for MeasureSeconds. Blocking; runs on its own thread in the
// combined phase.
TThroughputResult RunListeningClient(quint16 Port, int MeasureSeconds)
{
    // Frames whose ids are neither LoginId nor ListenId, such as the ping answer, are ignored.
    TThroughputResult result;
    TLoadClient client;
    if (!client.Connect(Port)) {
        result.Error = client.Error();
        return result;
    }
    // All four requests are queued and then flushed together, so they leave in one compressed
    // batch right after the mode switch.
    client.Queue(LoginRequest(0), LoginId);
    client.Queue(BuildMessage("command", "listen_for_alerts"), ListenId);
    // The category request uses id 0; its answer, if any, is not looked at.
    client.Queue(BuildMessage("command", "add_alert_category", "category", MainCategory), 0);
    client.Queue(PingRequest(), FirstPingId);
    client.Flush();

    const TTime started = TClock::now();
    const TTime loginDeadline = started + std::chrono::milliseconds(LoginTimeoutMs);
    bool loggedIn = false;
    TTime measureStart{};
    TTime measureEnd{};
    qint64 bytesAtStart = 0;
    qint64 plainAtStart = 0;
    // The per-second buckets are sized in advance. Arrivals at or past the end of the window never
    // reach them, because the window check comes first.
    result.PerSecond.assign(std::size_t(MeasureSeconds), 0);
    QList<TFrame> frames;
    for (;;) {
        const TTime now = TClock::now();
        // The login deadline applies only before the login answer. After it, the loop ends at
        // measureEnd.
        if (!loggedIn && now > loginDeadline) {
            result.Error = QStringLiteral("no login answer within %1 ms").arg(LoginTimeoutMs);
            return result;
        }
        if (loggedIn && now >= measureEnd)
            break;
        // POLLOUT is asked for only while something waits to be sent, so poll does not return at
        // once for a socket that is always writable.
        pollfd poller{client.Fd(), short(POLLIN | (client.WantsWrite() ? POLLOUT : 0)), 0};
        const int ready = ::poll(&poller, 1, PollSliceMs);
        if (ready < 0 && errno != EINTR) {
            result.Error = QStringLiteral("poll: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return result;
        }
        // A timeout or EINTR leads straight back to the deadline checks.
        if (ready <= 0)
            continue;
        if ((poller.revents & POLLOUT) && !client.OnWritable()) {
            result.Error = client.Error();
            return result;
        }
        // POLLHUP and POLLERR also lead into OnReadable, where recv reports the close or the
        // error.
        if (!(poller.revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        frames.clear();
        const bool alive = client.OnReadable(frames);
        // One timestamp serves every frame of a read, so a batch of frames falls into a single
        // second.
        const TTime arrived = TClock::now();
        for (const TFrame& frame : std::as_const(frames)) {
            if (frame.Id == LoginId) {
                if (!frame.Payload.startsWith(SessionAnswerStart)) {
                    result.Error = QStringLiteral("login refused: \"%1\"").arg(QString::fromLatin1(frame.Payload));
                    return result;
                }
                loggedIn = true;
                // For a login answer at t = 0.2 s with MeasureSeconds 5, alerts are counted from
                // 1.2 s until just before 6.2 s.
                measureStart = arrived + std::chrono::milliseconds(WarmUpMs);
                measureEnd = measureStart + std::chrono::seconds(MeasureSeconds);
            } else if (frame.Id == ListenId && loggedIn && arrived >= measureStart && arrived < measureEnd) {
                ++result.Alerts;
                // The whole seconds since the start of the window pick the bucket. For example, an
                // arrival 2.7 s in goes to index 2.
                const auto second = std::size_t(SecondsBetween(measureStart, arrived));
                if (second < result.PerSecond.size())
                    ++result.PerSecond[second];
            }
        }
        // The byte counts are snapshotted after every read before the window opens. The last
        // snapshot is the baseline, and bytes of the read that crosses measureStart count as
        // inside the window.
        if (loggedIn && arrived < measureStart) {
            bytesAtStart = client.BytesReceived();
            plainAtStart = client.PlainBytesReceived();
        }
        // Frames from the read that ended in a failure have already been counted above before the
        // error is returned.
        if (!alive) {
            result.Error = client.Error();
            return result;
        }
    }
    // This is the nominal window length, not a measured one. The per-second rate divides by it.
    result.Seconds = MeasureSeconds;
    result.CompressedBytes = client.BytesReceived() - bytesAtStart;
    result.PlainBytes = client.PlainBytesReceived() - plainAtStart;
    return result;
}

// ---------------------------------------------------------------------------
// The idle clients

struct TIdleResult {
    QString Error;            // the run as a whole could not be made
    int Clients = 0;
    // Counts clients whose login answer was accepted. A client lost later in the run is not taken
    // off this count.
    int LoggedIn = 0;
    double LoginSeconds = 0;  // from the first connect to the last login answer
    qint64 PingsSent = 0;
    qint64 PingsAnswered = 0; // within the grace time after the pinging
    // Counts every client put into the Lost state, including those that never connected or got no
    // login answer in time.
    int ConnectionsLost = 0;
    // This holds at most five per-client reasons from Lose, plus at most one summary line about
    // unanswered pings from Ping.
    QStringList FirstErrors;  // a few of the failures, for the report
    // Holds one entry per answered ping, from just after encoding the request to the moment its
    // answer was handled.
    std::vector<double> LatenciesMs;
    // This is the span from PingStart to PingEnd, which can run a little past the scheduled end
    // because of loop latency.
    double PingWindowSeconds = 0;
    TTime PingStart{};
    TTime PingEnd{};
};

// All connections are driven from one epoll instance in two stages. LogIn opens them in bounded
// batches, and Ping schedules the pings and matches the answers. Each slot's index is stored as
// the epoll user data, so an event leads straight to its slot.
class TIdleClients {
public:
    // Pinging starts once every client has logged in (or the login time is
    // over); OnPingWindowStart and OnPingWindowEnd are called around it so
    // that the caller can read the server's CPU time.
    TIdleClients(quint16 Port, int Clients, int PingIntervalMs, int PingSeconds)
        : FPort(Port)
        , FPingIntervalMs(PingIntervalMs)
        , FPingSeconds(PingSeconds)
        , FClients(std::size_t(Clients))
    {
    }
    // Only the epoll descriptor is closed here. The sockets close when FClients destroys its
    // TLoadClient objects.
    ~TIdleClients()
    {
        if (FEpoll >= 0)
            ::close(FEpoll);
    }
    TIdleClients(const TIdleClients&) = delete;
    TIdleClients& operator=(const TIdleClients&) = delete;

    // Both callbacks run on the thread that calls Run, just before the first ping is scheduled and
    // once all pings are out and the scheduled end has passed.
    std::function<void()> OnPingWindowStart;
    std::function<void()> OnPingWindowEnd;

    TIdleResult Run()
    {
        FResult.Clients = int(FClients.size());
        FEpoll = ::epoll_create1(EPOLL_CLOEXEC);
        if (FEpoll < 0) {
            FResult.Error = QStringLiteral("epoll_create1: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            // FResult is moved out in every return path, handing the figures to the caller.
            return std::move(FResult);
        }
        LogIn();
        // Without a single login there is nothing to ping. The error makes ReportIdle fail and
        // RunIdlePhase return 2.
        if (FResult.LoggedIn == 0) {
            FResult.Error = QStringLiteral("no client could log in");
            return std::move(FResult);
        }
        Ping();
        return std::move(FResult);
    }

private:
    // Unused lasts until StartClient, and LoggingIn lasts from the connect to the login answer.
    // Lost is final: Lose ignores a slot already lost, and nothing moves a slot out of it.
    enum class TState { Unused, LoggingIn, LoggedIn, Lost };

    struct TSlot {
        std::unique_ptr<TLoadClient> Client;
        TState State = TState::Unused;
        bool WatchingWrite = false;
        // Ids are unique only within one client. Different clients reuse the same numbers, since
        // answers are matched per slot.
        qint32 NextPingId = FirstPingId;
        // Send times of the pings still waiting, by message id.
        std::vector<std::pair<qint32, TTime>> Waiting;
    };

    void LogIn()
    {
        const TTime started = TClock::now();
        const TTime deadline = started + std::chrono::milliseconds(LoginTimeoutMs);
        std::size_t next = 0;
        TTime lastLogin = started;
        // The loop runs until every client has either logged in or been lost, or until the
        // deadline passes.
        while (FResult.LoggedIn + FResult.ConnectionsLost < FResult.Clients && TClock::now() < deadline) {
            // At most MaxConnectsInFlight clients are between connect and login answer at a time.
            // For 1000 clients, 100 start at once, and each answer or loss frees a place for the
            // next.
            while (next < FClients.size() && FLoggingIn < MaxConnectsInFlight)
                StartClient(next++);
            Wait(PollSliceMs, [&](std::size_t Index, const TFrame& Frame) {
                TSlot& slot = FClients[Index];
                // Only the first login answer of a slot that is still LoggingIn is taken; anything
                // else is ignored.
                if (Frame.Id != LoginId || slot.State != TState::LoggingIn)
                    return;
                if (!Frame.Payload.startsWith(SessionAnswerStart)) {
                    Lose(Index, QStringLiteral("login refused: \"%1\"").arg(QString::fromLatin1(Frame.Payload)));
                    return;
                }
                SetState(slot, TState::LoggedIn);
                ++FResult.LoggedIn;
                // LoginSeconds ends at the last accepted answer, so it does not include time spent
                // waiting for stragglers that then time out.
                lastLogin = TClock::now();
            });
        }
        // Slots that were never started, or are still waiting when the deadline passes, are lost
        // here. After this, every slot is either LoggedIn or Lost.
        for (std::size_t i = 0; i < FClients.size(); ++i)
            if (FClients[i].State == TState::LoggingIn || FClients[i].State == TState::Unused)
                Lose(i, QStringLiteral("no login answer within %1 ms").arg(LoginTimeoutMs));
        FResult.LoginSeconds = SecondsBetween(started, lastLogin);
    }

    // Pings are spread evenly: ping k goes to client k mod N at
    // start + k * interval / N, so each client pings once per interval.
    void Ping()
    {
        const std::size_t count = FClients.size();
        // With 15 s and 5000 ms this gives 3 rounds. With 1 s and 5000 ms the division gives 0,
        // which is raised to one round, so the window then lasts a full interval.
        const qint64 rounds = std::max<qint64>(1, qint64(FPingSeconds) * 1000 / FPingIntervalMs);
        const qint64 total = rounds * qint64(count);
        // For 5000 ms and 1000 clients, the spacing is 5 ms between two pings across all clients.
        const double spacingMs = double(FPingIntervalMs) / double(count);
        // The start callback runs before the schedule starts, so its CPU and memory readings come
        // before the first ping.
        if (OnPingWindowStart)
            OnPingWindowStart();
        const TTime start = TClock::now();
        FResult.PingStart = start;
        // dueAt(k) is start + k * spacing. For example, ping 1001 is due at 5005 ms and goes to
        // client 1 as its second ping.
        const auto dueAt = [&](qint64 K) {
            return start + std::chrono::microseconds(qint64(double(K) * spacingMs * 1000.0));
        };
        // The last ping is due one spacing before pingEnd. hardEnd then adds AnswerGraceMs for
        // late answers.
        const TTime pingEnd = start + std::chrono::milliseconds(qint64(rounds) * FPingIntervalMs);
        const TTime hardEnd = pingEnd + std::chrono::milliseconds(AnswerGraceMs);
        qint64 k = 0;
        bool endReported = false;
        // A frame counts only when its id is in that client's waiting list, so login answers,
        // unknown ids and repeated answers are ignored. The latency also includes any time the
        // frame spent waiting in this loop.
        const auto onFrame = [&](std::size_t Index, const TFrame& Frame) {
            auto& waiting = FClients[Index].Waiting;
            const auto found = std::find_if(waiting.begin(), waiting.end(),
                                            [&](const auto& Entry) { return Entry.first == Frame.Id; });
            if (found == waiting.end())
                return;
            FResult.LatenciesMs.push_back(MillisecondsBetween(found->second, TClock::now()));
            ++FResult.PingsAnswered;
            waiting.erase(found);
        };
        for (;;) {
            TTime now = TClock::now();
            // When the loop wakes late, every ping already due is sent in this pass. Each one is
            // timestamped when actually sent, not when it was due.
            for (; k < total && dueAt(k) <= now; ++k) {
                const std::size_t index = std::size_t(k % qint64(count));
                TSlot& slot = FClients[index];
                // The index still advances for lost clients, so their turns are skipped and
                // PingsSent counts only pings really sent.
                if (slot.State != TState::LoggedIn)
                    continue;
                const qint32 id = slot.NextPingId++;
                slot.Client->Queue(PingRequest(), id);
                // The send time is taken after encoding and before the flush.
                slot.Waiting.emplace_back(id, TClock::now());
                ++FResult.PingsSent;
                // When Flush fails the client is lost, but its waiting entry stays. It is then
                // counted among the unanswered pings below.
                if (!slot.Client->Flush())
                    Lose(index, slot.Client->Error());
                else
                    WatchWrites(index);
            }
            // The end is reported once all pings are scheduled and pingEnd has passed. endReported
            // keeps the callback to a single call.
            if (k >= total && !endReported && now >= pingEnd) {
                endReported = true;
                FResult.PingEnd = now;
                if (OnPingWindowEnd)
                    OnPingWindowEnd();
            }
            // After the end, the loop stops as soon as every sent ping is answered, and at hardEnd
            // at the latest.
            if (endReported && (FResult.PingsAnswered == FResult.PingsSent || now >= hardEnd))
                break;
            // The wake-up target is the next due ping, then pingEnd, then hardEnd. The clamp keeps
            // the wait between 0 and PollSliceMs; for example, 3.2 ms left becomes a 4 ms wait.
            const TTime wakeUp = k < total ? dueAt(k) : endReported ? hardEnd : pingEnd;
            const int timeoutMs = std::clamp(int(std::ceil(MillisecondsBetween(now, wakeUp))), 0, PollSliceMs);
            Wait(timeoutMs, onFrame);
        }
        FResult.PingWindowSeconds = SecondsBetween(FResult.PingStart, FResult.PingEnd);
        std::size_t silent = 0;
        std::size_t firstSilent = 0;
        // firstSilent records the first client with a ping still waiting. silent counts all of
        // them, lost clients included.
        for (std::size_t i = 0; i < count; ++i)
            if (!FClients[i].Waiting.empty() && silent++ == 0)
                firstSilent = i;
        if (silent > 0)
            FResult.FirstErrors.append(QStringLiteral("%1 client(s) with unanswered pings, the first: client %2 (%3 unanswered)")
                                           .arg(silent).arg(firstSilent).arg(FClients[firstSilent].Waiting.size()));
    }

    // The state is set before connecting, so a failed connect goes through Lose and SetState and
    // keeps FLoggingIn balanced.
    void StartClient(std::size_t Index)
    {
        TSlot& slot = FClients[Index];
        slot.Client = std::make_unique<TLoadClient>();
        SetState(slot, TState::LoggingIn);
        if (!slot.Client->Connect(FPort)) {
            Lose(Index, slot.Client->Error());
            return;
        }
        // Usernames start at bench1 so they do not clash with the listening client's bench0.
        slot.Client->Queue(LoginRequest(int(Index) + 1), LoginId);
        if (!slot.Client->Flush()) {
            Lose(Index, slot.Client->Error());
            return;
        }
        epoll_event event{};
        // A connecting socket always wants writes, so EPOLLOUT is registered and the end of the
        // connect is noticed.
        event.events = EventsFor(slot.Client->WantsWrite());
        // The slot index is the epoll user data; Wait uses it to find the slot again.
        event.data.u64 = Index;
        slot.WatchingWrite = slot.Client->WantsWrite();
        if (::epoll_ctl(FEpoll, EPOLL_CTL_ADD, slot.Client->Fd(), &event) != 0)
            Lose(Index, QStringLiteral("epoll_ctl: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    }

    // Keeps EPOLLOUT registered exactly while the client has bytes to send.
    void WatchWrites(std::size_t Index)
    {
        TSlot& slot = FClients[Index];
        // Does nothing for a lost slot, whose socket is no longer registered, and when the
        // registration already matches, which saves a system call.
        if (slot.State == TState::Lost || slot.WatchingWrite == slot.Client->WantsWrite())
            return;
        slot.WatchingWrite = slot.Client->WantsWrite();
        epoll_event event{};
        event.events = EventsFor(slot.WatchingWrite);
        event.data.u64 = Index;
        ::epoll_ctl(FEpoll, EPOLL_CTL_MOD, slot.Client->Fd(), &event);
    }

    // Can be called more than once for the same slot; only the first call counts. The TLoadClient
    // object stays until destruction, but its socket is removed from epoll so it raises no more
    // events.
    void Lose(std::size_t Index, const QString& Why)
    {
        TSlot& slot = FClients[Index];
        if (slot.State == TState::Lost)
            return;
        SetState(slot, TState::Lost);
        ++FResult.ConnectionsLost;
        if (FResult.FirstErrors.size() < 5)
            FResult.FirstErrors.append(QStringLiteral("client %1: %2").arg(Index).arg(Why));
        // The Client check covers slots lost before StartClient ever made their client.
        if (slot.Client && slot.Client->Fd() >= 0)
            ::epoll_ctl(FEpoll, EPOLL_CTL_DEL, slot.Client->Fd(), nullptr);
    }

    static uint32_t EventsFor(bool WantsWrite)
    {
        // No EPOLLET is set, so the registrations are level-triggered. A socket with unread data
        // is reported again on the next wait.
        return uint32_t(EPOLLIN) | (WantsWrite ? uint32_t(EPOLLOUT) : 0u);
    }

    // Keeps the count of clients between connect and login answer.
    void SetState(TSlot& Slot, TState State)
    {
        // Examples: Unused to LoggingIn adds 1, LoggingIn to LoggedIn or Lost subtracts 1, and
        // Unused to Lost leaves the count as it is.
        FLoggingIn += (State == TState::LoggingIn ? 1 : 0) - (Slot.State == TState::LoggingIn ? 1 : 0);
        Slot.State = State;
    }

    // Waits up to TimeoutMs for socket events and handles them, handing
    // every frame that arrives to OnFrame(client index, frame).
    template <typename TOnFrame>
    void Wait(int TimeoutMs, const TOnFrame& OnFrame)
    {
        // At most 256 events are handled per call. Sockets still ready beyond that are reported
        // again by the next wait.
        epoll_event events[256];
        const int ready = ::epoll_wait(FEpoll, events, int(std::size(events)), TimeoutMs);
        QList<TFrame> frames;
        for (int i = 0; i < ready; ++i) {
            const std::size_t index = std::size_t(events[i].data.u64);
            TSlot& slot = FClients[index];
            // This skips events for a slot that was lost earlier in the same batch.
            if (slot.State == TState::Lost)
                continue;
            bool alive = true;
            // The write side is handled first, so a finished connect is recorded before anything
            // is read.
            if (events[i].events & EPOLLOUT)
                alive = slot.Client->OnWritable();
            frames.clear();
            if (alive && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
                alive = slot.Client->OnReadable(frames);
            // Frames from a read that then failed are still handed on before the client is lost.
            for (const TFrame& frame : std::as_const(frames))
                OnFrame(index, frame);
            if (!alive) {
                Lose(index, slot.Client->Error());
            } else {
                // Reading may have been preceded by sending, so the EPOLLOUT registration is
                // brought up to date.
                WatchWrites(index);
            }
        }
    }

    const quint16 FPort;
    const int FPingIntervalMs;
    const int FPingSeconds;
    int FEpoll = -1;
    int FLoggingIn = 0;
    // Sized once in the constructor and never resized, so slot indices and references into it stay
    // valid throughout Run.
    std::vector<TSlot> FClients;
    TIdleResult FResult;
};

// ---------------------------------------------------------------------------
// Options and the report

struct TOptions {
    QString Server;
    double Rate = DefaultRate;
    int MeasureSeconds = DefaultMeasureSeconds;
    int Clients = DefaultClients;
    int IdleSeconds = DefaultIdleSeconds;
    int PingIntervalMs = DefaultPingIntervalMs;
    // Phases run in the order listed. A phase named twice runs twice, each time with a new server.
    QStringList Phases{QStringLiteral("throughput"), QStringLiteral("idle"), QStringLiteral("combined")};
};

const char* const HelpText =
    "Usage: AlertServerBench [options]\n"
    "Runs BrenikAlertServer children on 127.0.0.1 and measures its capacity.\n"
    "  --server PATH           the server program (default: BrenikAlertServer beside this program)\n"
    "  --phases LIST           comma-separated: throughput, idle, combined (default: all three)\n"
    "  --rate N                alerts per second of the server's market (default 60000)\n"
    "  --seconds N             throughput: seconds measured after 1 s of warm-up (default 5, at most 60)\n"
    "  --clients N             idle clients (default 1000, at most 5000)\n"
    "  --idle-seconds N        how long the idle clients ping (default 15, at most 120)\n"
    "  --ping-interval-ms N    each idle client's ping interval (default 5000)\n"
    "Exit code: 0 every goal met, 1 a goal missed, 2 the run could not be made.\n";

// Accepts both "--name value" and "--name=value". Help ends the parsing at once with success, and
// any later arguments are not checked.
bool ParseOptions(const QStringList& Arguments, TOptions& Options, QString& Error, bool& Help)
{
    for (qsizetype i = 0; i < Arguments.size(); ++i) {
        QString name = Arguments[i];
        QString value;
        const qsizetype equals = name.indexOf(u'=');
        // An argument that begins with '=' is taken as a name with its value in the next argument.
        if (equals > 0) {
            value = name.mid(equals + 1);
            name = name.left(equals);
        }
        if (name == QLatin1String("-h") || name == QLatin1String("--help")) {
            Help = true;
            return true;
        }
        // For example, "--clients 200" takes "200" from the next argument.
        if (equals <= 0) {
            if (i + 1 >= Arguments.size()) {
                Error = QStringLiteral("%1 needs a value").arg(name);
                return false;
            }
            value = Arguments[++i];
        }
        bool ok = true;
        // The lambda records a failure in ok and Error. Its value is still assigned, but the check
        // after the option chain returns false.
        const auto integer = [&](int Min, int Max) {
            const int n = value.toInt(&ok);
            ok = ok && n >= Min && n <= Max;
            if (!ok)
                Error = QStringLiteral("%1 wants a whole number from %2 to %3").arg(name).arg(Min).arg(Max);
            return n;
        };
        if (name == QLatin1String("--server")) {
            Options.Server = value;
        } else if (name == QLatin1String("--phases")) {
            // Empty parts are skipped. A value of only commas therefore leaves no phase, and main
            // then runs none and reports every goal met.
            Options.Phases = value.split(u',', Qt::SkipEmptyParts);
            for (const QString& phase : std::as_const(Options.Phases))
                if (phase != QLatin1String("throughput") && phase != QLatin1String("idle")
                    && phase != QLatin1String("combined")) {
                    Error = QStringLiteral("unknown phase \"%1\"").arg(phase);
                    return false;
                }
        } else if (name == QLatin1String("--rate")) {
            Options.Rate = value.toDouble(&ok);
            if (!ok || Options.Rate <= 0 || Options.Rate > MaxRate) {
                Error = QStringLiteral("--rate wants a number above 0 and at most %1").arg(MaxRate);
                return false;
            }
        } else if (name == QLatin1String("--seconds")) {
            Options.MeasureSeconds = integer(1, MaxMeasureSeconds);
        } else if (name == QLatin1String("--clients")) {
            Options.Clients = integer(1, MaxClients);
        } else if (name == QLatin1String("--idle-seconds")) {
            Options.IdleSeconds = integer(1, MaxIdleSeconds);
        } else if (name == QLatin1String("--ping-interval-ms")) {
            // The interval may range from 100 ms up to MaxIdleSeconds * 1000 = 120000 ms.
            Options.PingIntervalMs = integer(MinPingIntervalMs, MaxIdleSeconds * 1000);
        } else {
            Error = QStringLiteral("unknown option %1").arg(name);
            return false;
        }
        if (!ok)
            return false;
    }
    return true;
}

// Raises the soft descriptor limit to what the clients need (up to the hard
// limit); false when even the hard limit is too low.
bool RaiseDescriptorLimit(int Clients, QString& Error)
{
    // When the limit cannot be read, the run continues without a change.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return true;
    // For 1000 clients this asks for 1000 + 64 = 1064 descriptors.
    const rlim_t wanted = rlim_t(Clients) + SpareDescriptors;
    if (limit.rlim_cur >= wanted)
        return true;
    // An unlimited hard limit always allows the raise.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) {
        Error = QStringLiteral("%1 clients need %2 descriptors; the hard limit is %3")
                    .arg(Clients).arg(qulonglong(wanted)).arg(qulonglong(limit.rlim_max));
        return false;
    }
    // Only the soft limit changes; the hard limit is passed back as it is.
    limit.rlim_cur = wanted;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        Error = QStringLiteral("setrlimit: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

// Uses the nearest-rank method on an already sorted vector. With 200 values and 0.99, ceil(198) =
// 198, so index 197 is taken. With 3 values and 0.5, ceil(1.5) = 2 gives index 1. An empty vector
// gives 0.
double Percentile(const std::vector<double>& Sorted, double Fraction)
{
    if (Sorted.empty())
        return 0;
    // Nearest rank.
    const auto rank = std::size_t(std::ceil(Fraction * double(Sorted.size())));
    return Sorted[std::min(Sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
}

const char* Verdict(bool Met)
{
    return Met ? "MET" : "MISSED";
}

struct TServerCpu {
    double Seconds = -1;
    double Wall = 0;
};

void PrintServerCpu(const TServerCpu& Cpu)
{
    // For example, 3 s of CPU in 6 s is 50%. A server using several threads can go above 100%.
    if (Cpu.Seconds < 0 || Cpu.Wall <= 0)
        std::printf("  server CPU              : unknown\n");
    else
        std::printf("  server CPU              : %.2f s in %.1f s (%.0f%% of one core)\n", Cpu.Seconds, Cpu.Wall,
                    100.0 * Cpu.Seconds / Cpu.Wall);
}

// Prints the listening client's figures; true when the goal was met.
bool ReportThroughput(const TThroughputResult& Result, double Rate)
{
    if (!Result.Error.isEmpty()) {
        std::printf("  listening client failed : %s\n", qPrintable(Result.Error));
        return false;
    }
    // The count is divided by the nominal window length set by RunListeningClient.
    const double perSecond = double(Result.Alerts) / Result.Seconds;
    std::vector<qint64> seconds = Result.PerSecond;
    // A sorted copy of the per-second counts gives min, median and max. For an even count, index
    // size / 2 picks the upper middle value.
    std::sort(seconds.begin(), seconds.end());
    std::printf("  alerts received         : %s in %.0f s = %s per second (market rate %s)\n",
                Grouped(Result.Alerts).c_str(), Result.Seconds, Grouped(qint64(perSecond)).c_str(),
                Grouped(qint64(Rate)).c_str());
    if (!seconds.empty())
        std::printf("  per second min/med/max  : %s / %s / %s\n", Grouped(seconds.front()).c_str(),
                    Grouped(seconds[seconds.size() / 2]).c_str(), Grouped(seconds.back()).c_str());
    // MB here means 1e6 bytes.
    std::printf("  bytes per second        : %.2f MB compressed, %.2f MB decompressed\n",
                double(Result.CompressedBytes) / Result.Seconds / 1e6, double(Result.PlainBytes) / Result.Seconds / 1e6);
    const bool met = perSecond >= GoalAlertsPerSecond;
    std::printf("  goal >= %s alerts/s  : %s\n", Grouped(qint64(GoalAlertsPerSecond)).c_str(), Verdict(met));
    return met;
}

// Prints the idle clients' figures; true when the goal was met.
bool ReportIdle(const TIdleResult& Result, int PingIntervalMs)
{
    if (!Result.Error.isEmpty()) {
        std::printf("  idle clients failed     : %s\n", qPrintable(Result.Error));
        return false;
    }
    std::vector<double> sorted = Result.LatenciesMs;
    std::sort(sorted.begin(), sorted.end());
    std::printf("  clients logged in       : %d of %d in %.2f s\n", Result.LoggedIn, Result.Clients, Result.LoginSeconds);
    std::printf("  pings answered          : %s of %s sent (every %d ms per client, %.1f s)\n",
                Grouped(Result.PingsAnswered).c_str(), Grouped(Result.PingsSent).c_str(), PingIntervalMs,
                Result.PingWindowSeconds);
    std::printf("  connections lost        : %d\n", Result.ConnectionsLost);
    if (!sorted.empty())
        std::printf("  ping round trip (ms)    : p50 %.3f  p90 %.3f  p99 %.3f  max %.3f\n", Percentile(sorted, 0.5),
                    Percentile(sorted, 0.9), Percentile(sorted, 0.99), sorted.back());
    for (const QString& error : Result.FirstErrors)
        std::printf("  problem                 : %s\n", qPrintable(error));
    const bool met = Result.Clients >= GoalIdleClients && Result.LoggedIn == Result.Clients
                     && Result.ConnectionsLost == 0 && Result.PingsSent > 0
                     && Result.PingsAnswered == Result.PingsSent;
    std::printf("  goal %s clients, every ping answered: %s%s\n", Grouped(GoalIdleClients).c_str(), Verdict(met),
                Result.Clients < GoalIdleClients ? " (fewer clients than the goal)" : "");
    return met;
}

// Each phase returns 0 (goal met), 1 (missed) or 2 (could not run).
int RunThroughputPhase(const TOptions& Options)
{
    std::printf("\n[throughput] one listening client, market --rate %s, %d s measured after %d ms warm-up\n",
                Grouped(qint64(Options.Rate)).c_str(), Options.MeasureSeconds, WarmUpMs);
    TServerProcess server;
    QString error;
    if (!server.Start(Options.Server, {QStringLiteral("--rate"), QString::number(Options.Rate)}, error)) {
        std::printf("  server failed           : %s\n", qPrintable(error));
        return 2;
    }
    // The server's CPU time is read around the whole run of the client; the
    // login and warm-up second are part of it.
    const double cpuBefore = server.CpuSeconds();
    const double clientCpuBefore = ProcessCpuSeconds();
    const TTime started = TClock::now();
    const TThroughputResult result = RunListeningClient(server.Port(), Options.MeasureSeconds);
    const double wall = SecondsBetween(started, TClock::now());
    // The wall time includes connecting, login and warm-up, matching the span of the CPU reading.
    const TServerCpu cpu{cpuBefore < 0 ? -1 : server.CpuSeconds() - cpuBefore, wall};
    const double clientCpu = ProcessCpuSeconds() - clientCpuBefore;
    const bool met = ReportThroughput(result, Options.Rate);
    PrintServerCpu(cpu);
    std::printf("  bench CPU               : %.2f s in %.1f s\n", clientCpu, wall);
    return met ? 0 : 1;
}

int RunIdlePhase(const TOptions& Options, bool WithListener)
{
    const char* title = WithListener ? "combined" : "idle";
    std::printf("\n[%s] %d clients logged in, pinging every %d ms for %d s%s\n", title, Options.Clients,
                Options.PingIntervalMs, Options.IdleSeconds,
                WithListener ? qPrintable(QStringLiteral(", plus one listening client at --rate %1")
                                              .arg(QString::fromStdString(Grouped(qint64(Options.Rate)))))
                             : "");
    TServerProcess server;
    QString error;
    // Every client comes from 127.0.0.1: no limit per address.
    const QStringList arguments{QStringLiteral("--rate"), WithListener ? QString::number(Options.Rate) : QStringLiteral("0"),
                                QStringLiteral("--max-per-address"), QStringLiteral("0")};
    if (!server.Start(Options.Server, arguments, error)) {
        std::printf("  server failed           : %s\n", qPrintable(error));
        return 2;
    }
    TIdleClients clients(server.Port(), Options.Clients, Options.PingIntervalMs, Options.IdleSeconds);
    double cpuAtStart = -1;
    TServerCpu cpu;
    TTime windowStart{};
    std::unique_ptr<std::thread> listener;
    TThroughputResult listened;
    // The listener measures inside the ping window: warm-up, then all but the
    // last second of it.
    const int listenSeconds = std::max(1, Options.IdleSeconds - WarmUpMs / 1000 - 1);
    qint64 residentKiB = -1;
    double benchCpuAtStart = 0;
    // Runs when every login is settled, so the resident memory is read with all clients connected.
    // The listener thread starts here to overlap the pings.
    clients.OnPingWindowStart = [&] {
        residentKiB = server.ResidentKiB();
        cpuAtStart = server.CpuSeconds();
        benchCpuAtStart = ProcessCpuSeconds();
        windowStart = TClock::now();
        if (WithListener)
            listener = std::make_unique<std::thread>([&] { listened = RunListeningClient(server.Port(), listenSeconds); });
    };
    clients.OnPingWindowEnd = [&] {
        const double now = server.CpuSeconds();
        // The wall time runs from the start of the window to the end callback, the same span as
        // the CPU difference.
        cpu = TServerCpu{cpuAtStart < 0 || now < 0 ? -1 : now - cpuAtStart, SecondsBetween(windowStart, TClock::now())};
    };
    const TIdleResult result = clients.Run();
    // The listener exists only when the ping window started. When Run returned early, listened
    // keeps its default values.
    if (listener)
        listener->join();
    // If the window never started, benchCpuAtStart is still 0 and this is the process's whole CPU
    // time.
    const double benchCpu = ProcessCpuSeconds() - benchCpuAtStart;
    bool met = ReportIdle(result, Options.PingIntervalMs);
    PrintServerCpu(cpu);
    if (residentKiB >= 0)
        std::printf("  server memory           : %.1f MiB resident with the clients logged in\n", double(residentKiB) / 1024.0);
    std::printf("  bench CPU               : %.2f s in the ping window and after\n", benchCpu);
    if (WithListener) {
        std::printf("  listening client (%d s measured after %d ms warm-up, inside the ping window):\n", listenSeconds,
                    WarmUpMs);
        // ReportThroughput is called first, so the listener's figures print even when the idle
        // goal was already missed.
        met = ReportThroughput(listened, Options.Rate) && met;
    }
    // An idle run that could not be made returns 2, even though its figures were printed.
    if (!result.Error.isEmpty())
        return 2;
    return met ? 0 : 1;
}

QString DefaultServerPath()
{
    // By default the server program is looked for in the directory of this executable.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/BrenikAlertServer");
}

} // namespace

int main(int argc, char** argv)
{
    // QCoreApplication must exist before arguments() and applicationDirPath() are used.
    QCoreApplication app(argc, argv);
    TOptions options;
    QString error;
    bool help = false;
    // mid(1) drops the program's own name.
    if (!ParseOptions(app.arguments().mid(1), options, error, help)) {
        std::fprintf(stderr, "AlertServerBench: %s\n%s", qPrintable(error), HelpText);
        return 2;
    }
    if (help) {
        std::fputs(HelpText, stdout);
        return 0;
    }
    if (options.Server.isEmpty())
        options.Server = DefaultServerPath();
    // isExecutable is also false for a path that does not exist.
    if (!QFileInfo(options.Server).isExecutable()) {
        std::fprintf(stderr, "AlertServerBench: %s is no program (build the target BrenikAlertServer)\n",
                     qPrintable(options.Server));
        return 2;
    }
    // The descriptor limit is raised only when a phase with idle clients will run.
    const bool needsClients = options.Phases.contains(QLatin1String("idle")) || options.Phases.contains(QLatin1String("combined"));
    if (needsClients && !RaiseDescriptorLimit(options.Clients, error)) {
        std::fprintf(stderr, "AlertServerBench: %s\n", qPrintable(error));
        return 2;
    }

    // sysconf returns a long, hence %ld.
    std::printf("AlertServerBench %s, %ld cores, load average %s\n",
                qPrintable(QDateTime::currentDateTime().toString(Qt::ISODate)), sysconf(_SC_NPROCESSORS_ONLN),
                LoadAverage().constData());
    std::printf("server: %s\n", qPrintable(options.Server));
    // Buffered output is flushed before the servers start writing to the shared standard error, so
    // the header comes first.
    std::fflush(stdout);

    int worst = 0;
    for (const QString& phase : std::as_const(options.Phases)) {
        int outcome = 0;
        if (phase == QLatin1String("throughput"))
            outcome = RunThroughputPhase(options);
        else
            outcome = RunIdlePhase(options, phase == QLatin1String("combined"));
        // Because 2 > 1 > 0, a phase that could not run decides the exit code. The phases after it
        // still run.
        worst = std::max(worst, outcome);
        std::fflush(stdout);
    }
    std::printf("\nload average at the end %s; %s\n", LoadAverage().constData(),
                worst == 0 ? "every goal met" : worst == 1 ? "a goal was missed" : "a phase could not run");
    return worst;
}
