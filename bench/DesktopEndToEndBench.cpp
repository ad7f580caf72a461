// The whole client on a real X server against the alert server program: what
// a desktop pays for the client at each alert rate, how long one alert takes
// from the server to the screen, and how long the real BrenikAlerts takes to
// draw its main window against a minimal Qt program. Run by bench/run under
// xvfb-run; see README.md in this folder.
//
//   DesktopEndToEndBench [--seconds S] [--rounds N] [--rates R,R,...]
//                        [--latency-samples N] [--startup-runs N]
//                        [--history on|off]   (off: the client keeps none)
//   DesktopEndToEndBench client      the hosted client (started by the above)
//
// Needs DISPLAY (an X server with the DAMAGE extension, such as Xvfb), and
// BrenikAlertServer, BrenikAlerts and MinimalQtWindow beside this program. Prints a readable table and then
// one "name: value" line per figure (medians over the rounds).
//
// Each run has three processes:
// - BrenikAlertServer, the real server program, with its synthetic market at
//   the rate (or a replay file for the single-alert latency);
// - this program: a relay on loopback between the server and the client
//   that forwards every byte both ways and inflates a copy of the server's
//   stream to count the alert frames it carries (what the server sent) and
//   to stamp when each arrives; an X client that watches the alert windows'
//   drawing with the DAMAGE extension; and the reader of /proc;
// - the client: the program's objects exactly as main() makes them (settings
//   file searched as main() does, TBrenikProgram, main window shown), on Qt's
//   xcb platform, in a folder of its own whose registry file opens all ten
//   alert windows (written by scripts/first-layout, as ./run does). It logs
//   in through its own login button: the real program cannot log in without
//   a person typing a password. Its only additions are a listener that
//   counts alerts and an answer to "count" on its standard input, read only
//   at the two ends of the measured interval.
#include "AlertWindowUnit.h"
#include "BrenikAlertsMain.h"
#include "Desktop/SettingsLocation.h"
#include "Exceptions.h"
#include "MainConnectionUnit.h"
#include "ZLibStreams.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint32 GainersWid = 20;
constexpr qint32 LosersWid = 21;
constexpr qint32 LatencyWid = 1; // a quick strike window
constexpr int StartTimeoutMs = 20000;
constexpr int WarmUpMs = 2000;
// The relay stops reading the server while this much waits for the client,
// so a client that falls behind backs the server up as a direct connection
// would (the server then drops alerts and says so).
constexpr qint64 RelayBufferBytes = 256 * 1024;
// A single alert follows this much silence.
constexpr int QuietMs = 1200;
const QByteArray AlertPrefix = "BRENIK-main\r\n";

[[noreturn]] void Fatal(const QString& Text)
{
    std::fprintf(stderr, "DesktopEndToEndBench: %s\n", qPrintable(Text));
    std::fflush(stdout);
    std::_Exit(2);
}

// The machine's monotonic clock, the same in every process.
qint64 NowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Runs the event loop for Ms milliseconds, sleeping while there is nothing to
// do.
void RunLoopFor(int Ms)
{
    QEventLoop loop;
    QTimer::singleShot(Ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool WaitUntil(const std::function<bool()>& Done, int TimeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!Done()) {
        if (clock.elapsed() > TimeoutMs)
            return false;
        RunLoopFor(10);
    }
    return true;
}

// ------------------------------------------------------------------- /proc

// utime + stime of a process and all its threads, in clock ticks.
qint64 CpuTicks(qint64 Pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(Pid));
    if (!file.open(QIODevice::ReadOnly))
        Fatal(QStringLiteral("cannot read /proc/%1/stat").arg(Pid));
    const QByteArray text = file.readAll();
    // Fields after the command name, which is in parentheses and may hold
    // blanks: state is field 3, utime 14, stime 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        Fatal(QStringLiteral("unexpected /proc/%1/stat").arg(Pid));
    return fields[11].toLongLong() + fields[12].toLongLong();
}

double PeakRssMb(qint64 Pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(Pid));
    if (!status.open(QIODevice::ReadOnly))
        Fatal(QStringLiteral("cannot read /proc/%1/status").arg(Pid));
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    Fatal(QStringLiteral("no VmHWM in /proc/%1/status").arg(Pid));
}

// The X server's process: DISPLAY ":N" (or ":N.S") has its lock file
// /tmp/.XN-lock, which holds the server's process id.
qint64 XServerPid()
{
    static const QRegularExpression display(QStringLiteral("^[^:]*:(\\d+)"));
    const auto match = display.match(qEnvironmentVariable("DISPLAY"));
    if (!match.hasMatch())
        Fatal(QStringLiteral("DISPLAY is not set to a local X server (run under xvfb-run)"));
    QFile lock(QStringLiteral("/tmp/.X%1-lock").arg(match.captured(1)));
    if (!lock.open(QIODevice::ReadOnly))
        Fatal(QStringLiteral("cannot read %1").arg(lock.fileName()));
    const qint64 pid = lock.readAll().trimmed().toLongLong();
    if (pid <= 0)
        Fatal(QStringLiteral("no process id in %1").arg(lock.fileName()));
    return pid;
}

// The CPU a process and the X server have used, and when: two of them give
// each one's share of a core in between.
struct TCpuMark {
    qint64 Ns = 0;
    qint64 Process = 0; // clock ticks
    qint64 XServer = 0;

    static TCpuMark Take(qint64 Pid, qint64 XServer) { return {NowNs(), CpuTicks(Pid), CpuTicks(XServer)}; }
    double Seconds(const TCpuMark& Before) const { return double(Ns - Before.Ns) / 1e9; }
    // In % of one core.
    double ProcessPercent(const TCpuMark& Before) const { return Percent(Process - Before.Process, Before); }
    double XServerPercent(const TCpuMark& Before) const { return Percent(XServer - Before.XServer, Before); }

private:
    double Percent(qint64 Ticks, const TCpuMark& Before) const
    {
        return 100.0 * double(Ticks) / double(sysconf(_SC_CLK_TCK)) / Seconds(Before);
    }
};

// ------------------------------------------------------------------- relay

// Forwards one client connection at a time to the server and counts the
// alert frames in the server's stream (a copy of it is inflated here).
class TRelay : public QObject {
public:
    explicit TRelay(quint16 ServerPort) : FServerPort(ServerPort)
    {
        if (!FListener.listen(QHostAddress::LocalHost, 0))
            Fatal(QStringLiteral("the relay cannot listen on 127.0.0.1"));
        connect(&FListener, &QTcpServer::newConnection, this, [this] { Accept(); });
    }

    quint16 Port() const { return FListener.serverPort(); }
    // Alert frames received from the server and handed on so far.
    quint64 Alerts() const { return FAlerts; }
    // When each piece of the server's stream that carried alerts arrived.
    const std::vector<qint64>& AlertArrivalsNs() const { return FAlertArrivalsNs; }

private:
    void Accept()
    {
        while (QTcpSocket* socket = FListener.nextPendingConnection()) {
            // A new conversation (the client reconnected): the old one goes.
            FClient.reset(socket);
            FClient->setParent(nullptr);
            FClient->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            FServer = std::make_unique<QTcpSocket>();
            FServer->setReadBufferSize(RelayBufferBytes);
            FServer->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            FInflater = std::make_unique<TZLibDecompressor>();
            QTcpSocket* client = FClient.get();
            QTcpSocket* server = FServer.get();
            connect(client, &QTcpSocket::readyRead, server, [client, server] { server->write(client->readAll()); });
            connect(server, &QTcpSocket::readyRead, this, [this] { Pump(); });
            connect(client, &QTcpSocket::bytesWritten, this, [this] { Pump(); });
            connect(client, &QTcpSocket::disconnected, server, &QTcpSocket::disconnectFromHost);
            connect(server, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            // Written while connecting: sent once connected.
            FServer->connectToHost(QHostAddress::LocalHost, FServerPort);
            server->write(client->readAll());
        }
    }

    void Pump()
    {
        if (!FClient || !FServer)
            return;
        while (FServer->bytesAvailable() > 0 && FClient->bytesToWrite() < RelayBufferBytes) {
            const qint64 arrivedNs = NowNs();
            const QByteArray piece = FServer->read(64 * 1024);
            FClient->write(piece);
            const quint64 alerts = CountAlerts(piece);
            if (alerts > 0) {
                FAlerts += alerts;
                FAlertArrivalsNs.push_back(arrivedNs);
            }
        }
    }

    quint64 CountAlerts(const QByteArray& Piece)
    {
        try {
            FInflater->Write(Piece);
        } catch (const Exception& e) {
            Fatal(QStringLiteral("the server's stream does not inflate: %1").arg(e.Message()));
        }
        const QByteArray& out = FInflater->Output;
        quint64 alerts = 0;
        qsizetype at = 0;
        while (out.size() - at >= 8) {
            const qint32 length = qFromLittleEndian<qint32>(out.constData() + at + 4);
            if (length < 0)
                Fatal(QStringLiteral("a frame of negative length in the server's stream"));
            if (out.size() - at - 8 < length)
                break;
            if (QByteArrayView(out.constData() + at + 8, length).startsWith(AlertPrefix))
                ++alerts;
            at += 8 + length;
        }
        FInflater->Output.remove(0, at);
        return alerts;
    }

    quint16 FServerPort;
    QTcpServer FListener;
    std::unique_ptr<QTcpSocket> FClient;
    std::unique_ptr<QTcpSocket> FServer;
    std::unique_ptr<TZLibDecompressor> FInflater;
    quint64 FAlerts = 0;
    std::vector<qint64> FAlertArrivalsNs;
};

// ------------------------------------------------------------- X observer

// A connection of its own to the X server: whether windows are shown, and
// when the server draws into them (DAMAGE, one event per drawing request).
class TDamageWatch : public QObject {
public:
    TDamageWatch()
    {
        FConnection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(FConnection))
            Fatal(QStringLiteral("cannot connect to the X server (DISPLAY=%1)").arg(qEnvironmentVariable("DISPLAY")));
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(FConnection, &xcb_damage_id);
        if (!extension || !extension->present)
            Fatal(QStringLiteral("the X server has no DAMAGE extension"));
        FDamageNotify = extension->first_event + XCB_DAMAGE_NOTIFY;
        free(xcb_damage_query_version_reply(FConnection, xcb_damage_query_version(FConnection, 1, 1), nullptr));
        FNotifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(FConnection), QSocketNotifier::Read);
        connect(FNotifier.get(), &QSocketNotifier::activated, this, [this] { Drain(); });
    }
    ~TDamageWatch() override
    {
        FNotifier.reset();
        xcb_disconnect(FConnection);
    }
    TDamageWatch(const TDamageWatch&) = delete;
    TDamageWatch& operator=(const TDamageWatch&) = delete;

    bool Viewable(xcb_window_t Window)
    {
        xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
            FConnection, xcb_get_window_attributes(FConnection, Window), nullptr);
        const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        free(reply);
        Drain(); // events read while waiting for the reply
        return viewable;
    }

    void Watch(xcb_window_t Window)
    {
        xcb_damage_create(FConnection, xcb_generate_id(FConnection), Window, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        xcb_flush(FConnection);
    }

    // When each drawing into Window was reported, in order.
    const std::vector<qint64>& DrawnNs(xcb_window_t Window) { return FDrawnNs[Window]; }

    // From now on every top-level window created is watched as it is
    // created, before it can be drawn into; NewWindows() lists them.
    void WatchNewWindows()
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(FConnection, screen->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(FConnection);
        FNewWindows.clear();
    }
    const std::vector<xcb_window_t>& NewWindows() const { return FNewWindows; }

    // The window's _NET_WM_PID, 0 when it has none.
    qint64 Pid(xcb_window_t Window)
    {
        const QByteArray value = Property(Window, Atom("_NET_WM_PID"));
        return value.size() == 4 ? qint64(qFromLittleEndian<quint32>(value.constData())) : 0;
    }
    // The window's title (_NET_WM_NAME, else WM_NAME).
    QString Title(xcb_window_t Window)
    {
        const QByteArray name = Property(Window, Atom("_NET_WM_NAME"));
        return QString::fromUtf8(name.isEmpty() ? Property(Window, XCB_ATOM_WM_NAME) : name);
    }

private:
    void Drain()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(FConnection)) {
            const qint64 now = NowNs();
            const quint8 type = event->response_type & 0x7f;
            if (type == FDamageNotify) {
                FDrawnNs[reinterpret_cast<xcb_damage_notify_event_t*>(event)->drawable].push_back(now);
            } else if (type == XCB_CREATE_NOTIFY) {
                const xcb_window_t window = reinterpret_cast<xcb_create_notify_event_t*>(event)->window;
                FNewWindows.push_back(window);
                FDrawnNs[window].clear(); // an identifier of a window gone before
                Watch(window);
            }
            free(event);
        }
        if (xcb_connection_has_error(FConnection))
            Fatal(QStringLiteral("the connection to the X server broke"));
    }

    xcb_atom_t Atom(const char* Name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            FConnection, xcb_intern_atom(FConnection, 0, uint16_t(std::strlen(Name)), Name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return atom;
    }

    QByteArray Property(xcb_window_t Window, xcb_atom_t Name)
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(FConnection,
            xcb_get_property(FConnection, 0, Window, Name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
        QByteArray value;
        if (reply)
            value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                xcb_get_property_value_length(reply));
        free(reply);
        Drain(); // events read while waiting for the reply
        return value;
    }

    xcb_connection_t* FConnection = nullptr;
    quint8 FDamageNotify = 0;
    std::unique_ptr<QSocketNotifier> FNotifier;
    std::map<xcb_window_t, std::vector<qint64>> FDrawnNs;
    std::vector<xcb_window_t> FNewWindows;
};

// ----------------------------------------------------------------- server

class TServerProcess {
public:
    explicit TServerProcess(const QStringList& Arguments)
    {
        FProcess.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/BrenikAlertServer"));
        // --exit-with-parent: a benchmark that ends on an error leaves no
        // server sending behind.
        FProcess.setArguments(QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--quiet"),
                                  QStringLiteral("--exit-with-parent")}
            + Arguments);
        FProcess.start();
        static const QRegularExpression listening(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)"));
        const bool started = WaitUntil([&] {
            while (FProcess.canReadLine()) {
                const auto match = listening.match(QString::fromUtf8(FProcess.readLine()));
                if (match.hasMatch())
                    Port = match.captured(1).toUShort();
            }
            return Port != 0 || FProcess.state() == QProcess::NotRunning;
        }, StartTimeoutMs);
        if (!started || Port == 0)
            Fatal(QStringLiteral("the alert server did not start: %1").arg(QString::fromLocal8Bit(FProcess.readAllStandardError())));
    }
    ~TServerProcess() { Stop(); }
    TServerProcess(const TServerProcess&) = delete;
    TServerProcess& operator=(const TServerProcess&) = delete;

    // Ends the server; its warnings (standard error) so far.
    QString Stop()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.terminate();
            if (!FProcess.waitForFinished(5000))
                FProcess.kill();
            FProcess.waitForFinished(5000);
            FWarnings += QString::fromLocal8Bit(FProcess.readAllStandardError());
        }
        return FWarnings;
    }

    quint16 Port = 0;

private:
    QProcess FProcess;
    QString FWarnings;
};

// ----------------------------------------------------------------- client

// The hosted client in a folder of its own: ZVR.ini (the relay's address and
// ./run's two points lists), the registry file of scripts/first-layout, a
// data folder for its history.
// --history off: the client keeps no alert history (it does by default), to
// tell what the history costs.
bool GHistoryOff = false;

class TClientProcess {
public:
    explicit TClientProcess(quint16 RelayPort)
    {
        if (!FDir.isValid())
            Fatal(QStringLiteral("cannot make a temporary folder"));
        QFile ini(FDir.filePath(QStringLiteral("ZVR.ini")));
        const QByteArray text = "[Connection]\nAddress=127.0.0.1:" + QByteArray::number(RelayPort) + "\n\n"
            "[Additional Alerts 1]\nvisible=1\nw_id=" + QByteArray::number(GainersWid)
            + "\ntitle=Top Gainers\ndisplay=pointslist\ncolor=$64FF64\n\n"
              "[Additional Alerts 2]\nvisible=1\nw_id=" + QByteArray::number(LosersWid)
            + "\ntitle=Top Losers\ndisplay=pointslist\ncolor=$4B4BFF\n"
            + (GHistoryOff ? "\n[History]\nEnabled=0\n" : "");
        if (!ini.open(QIODevice::WriteOnly) || ini.write(text) != text.size())
            Fatal(QStringLiteral("cannot write %1").arg(ini.fileName()));
        ini.close();
        const QString config = FDir.filePath(QStringLiteral("config"));
        if (QProcess::execute(QStringLiteral(BRENIK_SOURCE_DIR "/scripts/first-layout"), {config}) != 0)
            Fatal(QStringLiteral("scripts/first-layout failed"));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), FDir.filePath(QStringLiteral("data")));
        FProcess.setProcessEnvironment(environment);
        FProcess.setWorkingDirectory(FDir.path());
        FProcess.setProgram(QCoreApplication::applicationFilePath());
        FProcess.setArguments({QStringLiteral("client")});
        FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&FProcess, &QProcess::readyReadStandardOutput, [this] { ReadLines(); });
        FProcess.start();
        if (!FProcess.waitForStarted(StartTimeoutMs))
            Fatal(QStringLiteral("the client did not start"));
        if (!WaitUntil([this] { return FReady || FProcess.state() == QProcess::NotRunning; }, StartTimeoutMs) || !FReady)
            Fatal(QStringLiteral("the client did not open its windows"));
    }
    ~TClientProcess()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.write("quit\n");
            if (!FProcess.waitForFinished(5000))
                FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }
    TClientProcess(const TClientProcess&) = delete;
    TClientProcess& operator=(const TClientProcess&) = delete;

    qint64 Pid() const { return FProcess.processId(); }
    // Alert window identifier -> its X window, as the client reported them.
    const std::map<qint32, xcb_window_t>& Windows() const { return FWindows; }
    bool Connected() const { return FConnected; }

    // Alerts the client has received so far (asked on its standard input).
    quint64 Count()
    {
        FCount.reset();
        FProcess.write("count\n");
        if (!WaitUntil([this] { return FCount.has_value() || FProcess.state() == QProcess::NotRunning; }, StartTimeoutMs)
            || !FCount)
            Fatal(QStringLiteral("the client did not answer"));
        return *FCount;
    }

private:
    void ReadLines()
    {
        while (FProcess.canReadLine()) {
            const QList<QByteArray> words = FProcess.readLine().trimmed().split(' ');
            if (words[0] == "window" && words.size() == 3)
                FWindows[words[1].toInt()] = xcb_window_t(words[2].toULongLong());
            else if (words[0] == "ready")
                FReady = true;
            else if (words[0] == "connected")
                FConnected = true;
            else if (words[0] == "count" && words.size() == 2)
                FCount = words[1].toULongLong();
        }
    }

    QTemporaryDir FDir;
    QProcess FProcess;
    std::map<qint32, xcb_window_t> FWindows;
    bool FReady = false;
    bool FConnected = false;
    std::optional<quint64> FCount;
};

// The client's windows are all shown on the X server, or Fatal.
void CheckAllWindowsShown(TClientProcess& Client, TDamageWatch& Watch)
{
    if (int(Client.Windows().size()) != TMainForm::AlertWindowCount)
        Fatal(QStringLiteral("the client reported %1 alert windows").arg(Client.Windows().size()));
    const bool shown = WaitUntil([&] {
        for (const auto& [wid, window] : Client.Windows())
            if (!Watch.Viewable(window))
                return false;
        return true;
    }, StartTimeoutMs);
    if (!shown)
        Fatal(QStringLiteral("not every alert window is shown on the X server"));
}

// ---------------------------------------------------------------- one rate

struct TRateFigures {
    double CpuPercent = 0;
    double XServerCpuPercent = 0;
    double RssMb = 0;
    double SentPerS = 0;
    double ReceivedPerS = 0;
    bool ServerDropped = false;
    bool KeptUp = false;
    // Drawings of the quick strike window that reached the X server, per
    // second (requests less than FrameGapMs apart count as one).
    double FramesPerS = 0;
    // The same of the floor (MinimalQtWindow scroll) at the same rate, its
    // window in the quick strike window's place.
    double FloorCpuPercent = 0;
    double FloorXServerCpuPercent = 0;
    double FloorFramesPerS = 0;
};

constexpr qint64 FrameGapMs = 2;

int CountFrames(const std::vector<qint64>& DrawnNs, qint64 FromNs, qint64 ToNs)
{
    int frames = 0;
    qint64 last = 0;
    for (auto it = std::lower_bound(DrawnNs.begin(), DrawnNs.end(), FromNs); it != DrawnNs.end() && *it < ToNs; ++it) {
        if (frames == 0 || *it - last >= FrameGapMs * 1000000)
            ++frames;
        last = *it;
    }
    return frames;
}

TRateFigures RunRate(int Rate, double Seconds)
{
    TDamageWatch watch;
    TServerProcess server({QStringLiteral("--rate"), QString::number(Rate), QStringLiteral("--points-wid"),
        QString::number(GainersWid), QStringLiteral("--losers-wid"), QString::number(LosersWid)});
    TRelay relay(server.Port);
    TClientProcess client(relay.Port());
    CheckAllWindowsShown(client, watch);
    const xcb_window_t quickStrike = client.Windows().at(LatencyWid);
    watch.Watch(quickStrike);
    if (!WaitUntil([&] { return client.Connected(); }, StartTimeoutMs))
        Fatal(QStringLiteral("the client did not log in"));
    if (Rate > 0 && !WaitUntil([&] { return relay.Alerts() > 0; }, StartTimeoutMs))
        Fatal(QStringLiteral("no alert came at %1 alerts/s").arg(Rate));
    RunLoopFor(WarmUpMs); // the lists fill, the connection settles

    const qint64 xserver = XServerPid();
    const quint64 sentBefore = relay.Alerts();
    const quint64 receivedBefore = client.Count();
    const TCpuMark start = TCpuMark::Take(client.Pid(), xserver);
    RunLoopFor(int(Seconds * 1000));
    const quint64 sentAfter = relay.Alerts();
    const quint64 receivedAfter = client.Count();
    const TCpuMark end = TCpuMark::Take(client.Pid(), xserver);
    const double elapsed = end.Seconds(start);

    TRateFigures figures;
    figures.CpuPercent = end.ProcessPercent(start);
    figures.XServerCpuPercent = end.XServerPercent(start);
    figures.RssMb = PeakRssMb(client.Pid());
    const double sent = double(sentAfter - sentBefore);
    const double received = double(receivedAfter - receivedBefore);
    figures.SentPerS = sent / elapsed;
    figures.ReceivedPerS = received / elapsed;
    figures.FramesPerS = CountFrames(watch.DrawnNs(quickStrike), start.Ns, end.Ns) / elapsed;
    figures.ServerDropped = server.Stop().contains(QStringLiteral("dropping alerts"));
    // Kept up: the client received what the server sent in the interval
    // (its backlog grew by less than 3 % of it), the server sent at its rate
    // (a client that stops reading holds the relay and so the server up),
    // and the server dropped nothing for a client that fell behind.
    figures.KeptUp = received >= 0.97 * sent && sent >= 0.97 * Rate * elapsed && !figures.ServerDropped;
    return figures;
}

// The floor: ten windows that only scroll in lines at Rate a second, painted
// by a frame clock as the client's (MinimalQtWindow scroll). Measured as the
// client is, right after it on the same X server.
void RunFloor(int Rate, double Seconds, TRateFigures& Figures)
{
    TDamageWatch watch;
    watch.WatchNewWindows();
    QProcess floor;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    floor.setProcessEnvironment(environment);
    floor.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/MinimalQtWindow"));
    floor.setArguments({QStringLiteral("scroll"), QString::number(Rate)});
    floor.setProcessChannelMode(QProcess::ForwardedChannels);
    floor.start();
    if (!floor.waitForStarted(StartTimeoutMs))
        Fatal(QStringLiteral("MinimalQtWindow did not start"));
    // Its third window stands where the client's quick strike window 1 does.
    const QString title = QStringLiteral("Floor 3");
    xcb_window_t measured = 0;
    int viewable = 0;
    const bool shown = WaitUntil([&] {
        viewable = 0;
        for (xcb_window_t window : watch.NewWindows()) {
            if (watch.Pid(window) != floor.processId() || !watch.Title(window).startsWith(QStringLiteral("Floor ")))
                continue;
            if (watch.Viewable(window))
                ++viewable;
            if (watch.Title(window) == title)
                measured = window;
        }
        return (viewable == TMainForm::AlertWindowCount && measured != 0) || floor.state() == QProcess::NotRunning;
    }, StartTimeoutMs);
    if (!shown || floor.state() == QProcess::NotRunning)
        Fatal(QStringLiteral("MinimalQtWindow did not show its ten windows"));
    RunLoopFor(WarmUpMs);

    const qint64 xserver = XServerPid();
    const TCpuMark start = TCpuMark::Take(floor.processId(), xserver);
    RunLoopFor(int(Seconds * 1000));
    const TCpuMark end = TCpuMark::Take(floor.processId(), xserver);
    floor.kill();
    floor.waitForFinished(5000);
    Figures.FloorCpuPercent = end.ProcessPercent(start);
    Figures.FloorXServerCpuPercent = end.XServerPercent(start);
    Figures.FloorFramesPerS = CountFrames(watch.DrawnNs(measured), start.Ns, end.Ns) / end.Seconds(start);
}

// -------------------------------------------------------- a single alert

// Alerts to a quick strike window, each after QuietMs of silence, from a
// replay file; the time from each one's arrival at the relay to the first
// drawing into that window. -1: no drawing within a second, or the window
// drew in the half of the silence before the alert (not the alert's doing).
std::vector<double> RunSingleAlerts(int Samples)
{
    QTemporaryDir dir;
    QFile replay(dir.filePath(QStringLiteral("single-alerts.txt")));
    QByteArray lines;
    for (int i = 0; i < 10; ++i)
        lines += QByteArray::number(QuietMs) + "\tBRENIK-main\tw_id=" + QByteArray::number(LatencyWid) + "&symbol=QUIET"
            + QByteArray(1, char('A' + i)) + "&last=1" + QByteArray::number(i) + ".25&prev_close=10.00"
            + "&sma_divergence=0.3" + QByteArray::number(i) + "&time=09:31:0" + QByteArray::number(i) + "\n";
    if (!replay.open(QIODevice::WriteOnly) || replay.write(lines) != lines.size())
        Fatal(QStringLiteral("cannot write the replay file"));
    replay.close();

    TDamageWatch watch;
    TServerProcess server({QStringLiteral("--replay"), replay.fileName(), QStringLiteral("--loop"), QStringLiteral("--rate"),
        QStringLiteral("0")});
    TRelay relay(server.Port);
    TClientProcess client(relay.Port());
    CheckAllWindowsShown(client, watch);
    const xcb_window_t window = client.Windows().at(LatencyWid);
    watch.Watch(window);
    if (!WaitUntil([&] { return client.Connected(); }, StartTimeoutMs))
        Fatal(QStringLiteral("the client did not log in"));
    // The first alert after logging in is not measured: it may follow a
    // shorter silence.
    const std::size_t first = relay.AlertArrivalsNs().size() + 1;
    const bool done = WaitUntil([&] { return relay.AlertArrivalsNs().size() >= first + std::size_t(Samples) + 1; },
        (Samples + 3) * QuietMs * 2);
    if (!done)
        Fatal(QStringLiteral("the single alerts stopped coming"));
    const std::vector<qint64>& arrivals = relay.AlertArrivalsNs();
    const std::vector<qint64>& drawn = watch.DrawnNs(window);
    std::vector<double> latencies;
    for (std::size_t i = first; i < first + std::size_t(Samples); ++i) {
        const auto paint = std::upper_bound(drawn.begin(), drawn.end(), arrivals[i]);
        // The window drew nothing in the silence before: the drawing that
        // follows is the alert's.
        const auto quiet = std::upper_bound(drawn.begin(), drawn.end(), arrivals[i] - qint64(QuietMs / 2) * 1000000);
        const bool inTime = paint != drawn.end() && *paint - arrivals[i] < 1000000000LL && quiet == paint;
        latencies.push_back(inTime ? double(*paint - arrivals[i]) / 1e6 : -1);
    }
    return latencies;
}

// ---------------------------------------------------------------- start-up

// Milliseconds from starting Program (in a folder of its own, no settings:
// a first start) to the first drawing of its window titled Title... that
// reaches the X server.
double StartupMs(TDamageWatch& Watch, const QString& Program, const QStringList& Arguments, const QString& Title)
{
    QTemporaryDir dir;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(dir.path());
    child.setProgram(Program);
    child.setArguments(Arguments);
    Watch.WatchNewWindows();
    const qint64 startNs = NowNs();
    child.start();
    qint64 drawnNs = 0;
    std::map<xcb_window_t, bool> ours; // drawn windows looked at: whether it is the one
    WaitUntil([&] {
        for (xcb_window_t window : Watch.NewWindows()) {
            const std::vector<qint64>& drawn = Watch.DrawnNs(window);
            if (drawn.empty())
                continue;
            if (!ours.count(window))
                ours[window] = Watch.Pid(window) == child.processId() && Watch.Title(window).startsWith(Title);
            if (ours[window]) {
                drawnNs = drawn.front();
                return true;
            }
        }
        return child.state() == QProcess::NotRunning;
    }, StartTimeoutMs);
    child.kill();
    child.waitForFinished(5000);
    if (drawnNs == 0)
        Fatal(QStringLiteral("%1 drew no window titled \"%2...\"").arg(Program, Title));
    return double(drawnNs - startNs) / 1e6;
}

// ----------------------------------------------------------------- report

QString Number(double Value, int Decimals)
{
    return QString::number(Value, 'f', Decimals);
}

double Median(std::vector<double> Values)
{
    std::sort(Values.begin(), Values.end());
    const std::size_t n = Values.size();
    return n % 2 ? Values[n / 2] : (Values[n / 2 - 1] + Values[n / 2]) / 2;
}

QString Spread(std::vector<double> Values, int Decimals)
{
    std::sort(Values.begin(), Values.end());
    return Number(Values.front(), Decimals) + QLatin1Char('-') + Number(Values.back(), Decimals);
}

void Figure(const QString& Name, double Value, int Decimals)
{
    std::printf("%s: %s\n", qPrintable(Name), qPrintable(Number(Value, Decimals)));
}

int RunBenchmark(const QStringList& Arguments)
{
    double seconds = 6;
    int rounds = 3;
    int latencySamples = 8;
    int startupRuns = 11;
    QList<int> rates{0, 100, 1000, 5000, 20000, 200000};
    for (qsizetype i = 0; i + 1 < Arguments.size(); i += 2) {
        const QString& name = Arguments[i];
        const QString& value = Arguments[i + 1];
        if (name == QLatin1String("--seconds"))
            seconds = value.toDouble();
        else if (name == QLatin1String("--rounds"))
            rounds = value.toInt();
        else if (name == QLatin1String("--latency-samples"))
            latencySamples = value.toInt();
        else if (name == QLatin1String("--startup-runs"))
            startupRuns = value.toInt();
        else if (name == QLatin1String("--history") && (value == QLatin1String("on") || value == QLatin1String("off")))
            GHistoryOff = value == QLatin1String("off");
        else if (name == QLatin1String("--rates")) {
            rates.clear();
            for (const QString& rate : value.split(QLatin1Char(',')))
                rates << rate.toInt();
        } else
            Fatal(QStringLiteral("unknown option %1").arg(name));
    }
    if (Arguments.size() % 2 != 0 || seconds <= 0 || rounds < 1 || latencySamples < 1 || startupRuns < 1
        || rates.isEmpty())
        Fatal(QStringLiteral("usage: DesktopEndToEndBench [--seconds S] [--rounds N] [--rates R,R,...] "
                             "[--latency-samples N] [--startup-runs N] [--history on|off]"));

    std::map<int, std::vector<TRateFigures>> byRate;
    std::vector<double> latencies;
    std::printf("%6s %9s %11s %11s %9s %10s %8s %9s %9s %9s %9s  %s\n", "round", "rate", "sent/s", "received/s",
        "CPU %", "X CPU %", "RSS MB", "frames/s", "floor %", "floor X %", "floor f/s", "kept up");
    for (int round = 1; round <= rounds; ++round) {
        for (int rate : rates) {
            TRateFigures f = RunRate(rate, seconds);
            RunFloor(rate, seconds, f);
            byRate[rate].push_back(f);
            std::printf("%6d %9d %11.0f %11.0f %9.1f %10.1f %8.1f %9.1f %9.1f %9.1f %9.1f  %s%s\n", round, rate,
                f.SentPerS, f.ReceivedPerS, f.CpuPercent, f.XServerCpuPercent, f.RssMb, f.FramesPerS,
                f.FloorCpuPercent, f.FloorXServerCpuPercent, f.FloorFramesPerS, f.KeptUp ? "yes" : "no",
                f.ServerDropped ? " (the server dropped alerts)" : "");
            std::fflush(stdout);
        }
        std::vector<double> single = RunSingleAlerts(latencySamples);
        QStringList shown;
        for (double ms : single)
            shown << (ms < 0 ? QStringLiteral("(unusable)") : Number(ms, 1));
        std::printf("%6d single alert after %d ms of silence, server to screen, ms: %s\n", round, QuietMs,
            qPrintable(shown.join(QLatin1Char(' '))));
        std::fflush(stdout);
        for (double ms : single)
            if (ms >= 0)
                latencies.push_back(ms);
    }
    // Start-up of the real programs, alternating.
    std::vector<double> startups, baselines;
    {
        TDamageWatch watch;
        const QString bin = QCoreApplication::applicationDirPath();
        for (int run = 0; run < startupRuns; ++run) {
            startups.push_back(StartupMs(watch, bin + QStringLiteral("/BrenikAlerts"), {},
                QString::fromLatin1(TBrenikProgram::Title)));
            baselines.push_back(StartupMs(watch, bin + QStringLiteral("/MinimalQtWindow"), {QStringLiteral("window")},
                QString()));
        }
    }
    struct TSummary {
        std::vector<double> Cpu, XServerCpu, RssMb, FloorCpu, FloorXServerCpu;
        int KeptUp = 0;
    };
    std::map<int, TSummary> summaries;
    std::printf("\nMedians of %d rounds (spread: lowest-highest)\n", rounds);
    for (int rate : rates) {
        TSummary& s = summaries[rate];
        for (const TRateFigures& f : byRate[rate]) {
            s.Cpu.push_back(f.CpuPercent);
            s.XServerCpu.push_back(f.XServerCpuPercent);
            s.RssMb.push_back(f.RssMb);
            s.FloorCpu.push_back(f.FloorCpuPercent);
            s.FloorXServerCpu.push_back(f.FloorXServerCpuPercent);
            s.KeptUp += f.KeptUp ? 1 : 0;
        }
        std::printf("%9d alerts/s: client CPU %s %% (%s), X server CPU %s %% (%s), peak RSS %s MB (%s), "
                    "kept up in %d of %d; floor CPU %s %% (%s), its X server CPU %s %% (%s)\n", rate,
            qPrintable(Number(Median(s.Cpu), 1)), qPrintable(Spread(s.Cpu, 1)),
            qPrintable(Number(Median(s.XServerCpu), 1)), qPrintable(Spread(s.XServerCpu, 1)),
            qPrintable(Number(Median(s.RssMb), 1)), qPrintable(Spread(s.RssMb, 1)), s.KeptUp, rounds,
            qPrintable(Number(Median(s.FloorCpu), 1)), qPrintable(Spread(s.FloorCpu, 1)),
            qPrintable(Number(Median(s.FloorXServerCpu), 1)), qPrintable(Spread(s.FloorXServerCpu, 1)));
    }
    if (!latencies.empty())
        std::printf("single alert: median %s ms of %zu (%s ms)\n", qPrintable(Number(Median(latencies), 1)),
            latencies.size(), qPrintable(Spread(latencies, 1)));
    std::printf("start to the first drawing of the main window: BrenikAlerts %s ms (%s), MinimalQtWindow %s ms "
                "(%s), median of %d each\n", qPrintable(Number(Median(startups), 1)), qPrintable(Spread(startups, 1)),
        qPrintable(Number(Median(baselines), 1)), qPrintable(Spread(baselines, 1)), startupRuns);
    std::printf("\n");
    for (int rate : rates) {
        const TSummary& s = summaries[rate];
        Figure(QStringLiteral("e2e_cpu_percent_at_%1").arg(rate), Median(s.Cpu), 1);
        Figure(QStringLiteral("e2e_xserver_cpu_percent_at_%1").arg(rate), Median(s.XServerCpu), 1);
        Figure(QStringLiteral("e2e_rss_mb_at_%1").arg(rate), Median(s.RssMb), 1);
        // 1 when it kept up in most rounds.
        Figure(QStringLiteral("e2e_kept_up_at_%1").arg(rate), 2 * s.KeptUp > rounds ? 1 : 0, 0);
        Figure(QStringLiteral("e2e_floor_cpu_percent_at_%1").arg(rate), Median(s.FloorCpu), 1);
        // The client over the floor (the ratio of the medians); without
        // alerts both are near nothing.
        if (rate > 0 && Median(s.FloorCpu) > 0)
            Figure(QStringLiteral("e2e_cpu_over_floor_at_%1").arg(rate), Median(s.Cpu) / Median(s.FloorCpu), 2);
    }
    Figure(QStringLiteral("e2e_single_alert_ms"), latencies.empty() ? -1 : Median(latencies), 1);
    Figure(QStringLiteral("startup_x_ms"), Median(startups), 1);
    Figure(QStringLiteral("startup_x_baseline_ms"), Median(baselines), 1);
    Figure(QStringLiteral("startup_x_ratio"), Median(startups) / Median(baselines), 2);
    std::fflush(stdout);
    return 0;
}

// ------------------------------------------------------------ the client

// As main() starts the program, then logs in with its own login button;
// reports its windows, its login and, when asked, its alert count.
int RunClient()
{
    qApp->setQuitOnLastWindowClosed(false);
    const TSettingsFile settingsFile = FindSettingsFile(SettingsSearchFromEnvironment());
    UseIniFileForMainConnection(settingsFile.FileName);
    auto program = std::make_unique<TBrenikProgram>(QString(), settingsFile.FileName);
    program->MainForm()->show();

    quint64 received = 0;
    MainConnection()->AddAlertListener([&received](const QByteArray&) { ++received; });
    for (int i = 0; i < TMainForm::AlertWindowCount; ++i) {
        TAlertForm* window = program->MainForm()->AlertWindow(i);
        if (window->isVisible())
            std::printf("window %d %llu\n", window->w_id, (unsigned long long)window->winId());
    }
    std::printf("ready\n");
    std::fflush(stdout);

    program->MainForm()->UsernameEdit->setText(QStringLiteral("bench"));
    program->MainForm()->PasswordEdit->setText(QStringLiteral("bench"));
    program->MainForm()->LoginButtonClick();
    QTimer loggedIn;
    QObject::connect(&loggedIn, &QTimer::timeout, [&loggedIn] {
        if (MainConnection()->StatusText() == QLatin1String("Connected!")) {
            loggedIn.stop();
            std::printf("connected\n");
            std::fflush(stdout);
        }
    });
    loggedIn.start(20);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0)
            std::_Exit(0); // the benchmark is gone
        pending.append(buffer, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray command = pending.left(end);
            pending.remove(0, end + 1);
            if (command == "count") {
                std::printf("count %llu\n", (unsigned long long)received);
                std::fflush(stdout);
            } else if (command == "quit") {
                // At once: the settings are the benchmark's, and what the
                // history writer has queued does not matter.
                std::_Exit(0);
            }
        }
    });
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && QByteArrayView(argv[1]) == "client") {
        QApplication app(argc, argv);
        return RunClient();
    }
    QCoreApplication app(argc, argv);
    return RunBenchmark(app.arguments().mid(1));
}
