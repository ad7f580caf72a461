// The fault soak: the real client (the program's windows and its session
// manager, logged in through the main window) against the local alert server
// in the same process, which is restarted in turn as a normal server, one
// that drops every connection, one that sends garbage, one that ignores pings,
// and no server at all. Everything is judged from outside, as a user would:
//
//   - alerts: the server replays numbered alerts ("S<n>") to quick strike
//     window 1. Within one connection the numbers must arrive without a gap
//     (a gap is an alert the server delivered that the client lost), and each
//     alert must be the top row of window 1 right after it arrived;
//   - reconnects: every server gets a login, and every login after the first
//     presents the session identifier the client was given;
//   - status: the main window's status never reads "Connected!" or
//     "Working:" across a whole tick of the session manager while the server
//     has no connection;
//   - memory: resident memory of the process (client and server) after the
//     first cycle, against the end.
//
// Real time throughout: the session manager runs on its own 500 ms timer and
// clock. Used by the short soak in the tests and by bench/run soak. It uses the
// program's one session manager, so one soak per process; the working folder
// is changed to a temporary one (ZVR.ini is read from there).
#pragma once

#include "AlertServer.h"
#include "AlertWindowUnit.h"
#include "BrenikAlertsMain.h"
#include "MainConnectionUnit.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>
#include <unistd.h>

struct TFaultSoakOptions {
    // Whole cycles of the five phases run until this much time has passed
    // (at least one); a normal phase ends the soak.
    qint64 DurationMs = 0;
    double AlertsPerSecond = 40;
    // Called with one line at every change of phase (may be unset).
    std::function<void(const QString&)> OnProgress;
};

struct TFaultSoakResult {
    double Minutes = 0;
    int Cycles = 0;
    int Connections = 0;          // accepted by the servers, all phases
    int Reconnects = 0;           // logins after the first
    qint64 AlertsDelivered = 0;   // reached the session manager's listeners
    qint64 AlertsLost = 0;        // gaps within a connection + alerts not shown at the top of window 1
    int LoginsWithoutSessionId = 0;
    int StatusFaults = 0;         // ticks after the first with a connected status and no connection
    double RssAfterWarmupMb = 0;
    double RssEndMb = 0;
    double RssGrowthMbPerHour = 0;
    QStringList Problems;         // everything that went wrong, readable
};

namespace FaultSoakDetail {

inline double ResidentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// Runs the event loop for Ms milliseconds, sleeping while nothing happens.
inline void RunFor(qint64 Ms)
{
    QEventLoop loop;
    QTimer::singleShot(int(Ms), &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace FaultSoakDetail

inline TFaultSoakResult RunFaultSoak(const TFaultSoakOptions& Options)
{
    using namespace FaultSoakDetail;
    TFaultSoakResult result;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        result.Problems << QStringLiteral("no temporary folder");
        return result;
    }
    // Numbered alerts for window 1, paced by the server's rate; looping.
    const int alertCount = 100000;
    {
        QByteArray replay;
        replay.reserve(alertCount * 40);
        for (int i = 1; i <= alertCount; ++i)
            replay += "BRENIK-main\tw_id=1&symbol=S" + QByteArray::number(i) + "&last=1.5&prev_close=1\n";
        QFile file(dir.filePath(QStringLiteral("alerts.txt")));
        if (!file.open(QIODevice::WriteOnly) || file.write(replay) != replay.size()) {
            result.Problems << QStringLiteral("cannot write the replay file");
            return result;
        }
    }

    struct TPhase {
        const char* Name;
        qint64 Ms;
        bool Server;
        double DropAfter, GarbageAfter;
        bool IgnorePings;
    };
    // The watchdog needs WatchdogTicks ticks (12.5 s) of silence.
    const qint64 watchdogMs = qint64(TMainConnection::WatchdogTicks + 3) * TMainConnection::TickIntervalMs;
    const TPhase cycle[] = {
        {"normal", 5000, true, 0, 0, false},
        {"dropped connections", 5000, true, 1.2, 0, false},
        {"garbage", 5000, true, 0, 1.2, false},
        {"ignored pings", watchdogMs, true, 0, 0, true},
        {"no server", 2000, false, 0, 0, false},
    };
    const TPhase finalPhase = {"normal", 5000, true, 0, 0, false};

    std::unique_ptr<TAlertServer> server;
    quint16 port = 0;
    int connectionsOfEndedServers = 0;
    const auto connections = [&] {
        return connectionsOfEndedServers + (server ? int(server->Statistics().Connections) : 0);
    };
    int loginsOfThisServer = 0;
    int logins = 0;
    const QRegularExpression loginLine(QStringLiteral("\"command\" --> \"login\".*\"session_id\" --> \"([^\"]*)\""));
    const auto startServer = [&](const TPhase& Phase) {
        TServerOptions options;
        options.ListenAddress = QHostAddress(QHostAddress::LocalHost);
        options.Port = port;
        options.ReplayFile = dir.filePath(QStringLiteral("alerts.txt"));
        options.Loop = true;
        options.Rate = Options.AlertsPerSecond;
        options.DropAfterSeconds = Phase.DropAfter;
        options.GarbageAfterSeconds = Phase.GarbageAfter;
        options.IgnorePings = Phase.IgnorePings;
        server = std::make_unique<TAlertServer>(options);
        server->OnLog = [&](const QString& Line) {
            const QRegularExpressionMatch match = loginLine.match(Line);
            if (!match.hasMatch())
                return;
            ++loginsOfThisServer;
            if (++logins > 1 && match.captured(1).isEmpty())
                ++result.LoginsWithoutSessionId;
        };
        if (!server->Listen()) {
            result.Problems << QStringLiteral("the server could not listen: %1").arg(server->ErrorText());
            server.reset();
            return false;
        }
        port = server->Port();
        loginsOfThisServer = 0;
        return true;
    };
    const auto stopServer = [&](const char* PhaseName) {
        if (!server)
            return;
        if (loginsOfThisServer == 0)
            result.Problems << QStringLiteral("no login during the phase \"%1\"").arg(QLatin1String(PhaseName));
        connectionsOfEndedServers += int(server->Statistics().Connections);
        server.reset();
    };

    // The first server picks the port that ZVR.ini then names.
    if (!startServer(cycle[0]))
        return result;
    {
        QFile ini(dir.filePath(QStringLiteral("ZVR.ini")));
        const QByteArray text = "[Connection]\r\nAddress=127.0.0.1:" + QByteArray::number(port) + "\r\n";
        if (!ini.open(QIODevice::WriteOnly) || ini.write(text) != text.size()) {
            result.Problems << QStringLiteral("cannot write ZVR.ini");
            return result;
        }
    }
    const QString oldFolder = QDir::currentPath();
    QDir::setCurrent(dir.path());
    UseIniFileForMainConnection(dir.filePath(QStringLiteral("ZVR.ini")));
    auto program = std::make_unique<TBrenikProgram>(dir.filePath(QStringLiteral("BrenikAlerts.reg")),
                                                    dir.filePath(QStringLiteral("ZVR.ini")));
    TMainForm& form = *program->MainForm();
    TAlertForm& window = *form.AlertWindow(0);
    if (window.w_id != 1 || window.GridKind() != gkQuickStrike)
        result.Problems << QStringLiteral("window 1 is not the quick strike window with w_id 1");

    // Alerts: numbered, checked per connection and against window 1.
    int lastConnection = -1;
    qint64 lastNumber = 0;
    MainConnection()->AddAlertListener([&](const QByteArray& Data) {
        ++result.AlertsDelivered;
        const int at = Data.indexOf("symbol=S");
        const qint64 number = at < 0 ? -1 : Data.mid(at + 8).split('&').first().toLongLong();
        const int connection = connections();
        if (number > 0 && connection == lastConnection && number != lastNumber + 1
            && !(number == 1 && lastNumber == alertCount)) {
            const qint64 gap = number > lastNumber ? number - lastNumber - 1 : 1;
            result.AlertsLost += gap;
            result.Problems << QStringLiteral("connection %1: alert S%2 followed S%3").arg(connection).arg(number).arg(lastNumber);
        }
        lastConnection = connection;
        lastNumber = number;
        const QByteArray shown = window.QuickStrikeList().isEmpty() ? QByteArray() : window.QuickStrikeList().front().Symbol;
        if (shown != "S" + QByteArray::number(number)) {
            ++result.AlertsLost;
            result.Problems << QStringLiteral("alert S%1 is not the top row of window 1 (%2)").arg(number).arg(QString::fromLatin1(shown));
        }
    });

    // Status, judged after every tick of the session manager.
    int ticksClaimingAConnection = 0;
    QObject::connect(MainConnection()->Timer(), &QTimer::timeout, &form, [&] {
        const QString status = form.StatusLabel->text();
        const bool claims = status.startsWith(QLatin1String("Connected!")) || status.startsWith(QLatin1String("Working:"));
        const bool connected = server && server->ConnectionCount() > 0;
        if (claims && !connected) {
            if (++ticksClaimingAConnection == 2) {
                ++result.StatusFaults;
                result.Problems << QStringLiteral("status \"%1\" with no connection for a whole tick").arg(status);
            }
        } else {
            ticksClaimingAConnection = 0;
        }
    });

    form.UsernameEdit->setText(QStringLiteral("soak"));
    form.PasswordEdit->setText(QStringLiteral("soak"));
    form.LoginButtonClick();

    QElapsedTimer clock;
    clock.start();
    qint64 warmEndMs = 0;
    const auto runPhase = [&](const TPhase& Phase, bool Restart) {
        if (Options.OnProgress)
            Options.OnProgress(QStringLiteral("%1 s: %2").arg(clock.elapsed() / 1000).arg(QLatin1String(Phase.Name)));
        if (Restart && Phase.Server && !startServer(Phase))
            return false;
        const qint64 alertsBefore = result.AlertsDelivered;
        RunFor(Phase.Ms);
        if (Phase.Server && result.AlertsDelivered == alertsBefore)
            result.Problems << QStringLiteral("no alerts during the phase \"%1\"").arg(QLatin1String(Phase.Name));
        stopServer(Phase.Name);
        return true;
    };
    bool ok = true;
    do {
        for (size_t i = 0; i < std::size(cycle) && ok; ++i)
            ok = runPhase(cycle[i], !(result.Cycles == 0 && i == 0));
        ++result.Cycles;
        if (result.Cycles == 1) {
            warmEndMs = clock.elapsed();
            result.RssAfterWarmupMb = ResidentMb();
        }
    } while (ok && clock.elapsed() + 5000 < Options.DurationMs);
    if (ok)
        runPhase(finalPhase, true); // back in normal service: logged in and receiving
    result.RssEndMb = ResidentMb();
    const qint64 endMs = clock.elapsed();
    result.Minutes = double(endMs) / 60000.0;
    if (endMs > warmEndMs && result.Cycles > 1)
        result.RssGrowthMbPerHour = (result.RssEndMb - result.RssAfterWarmupMb) * 3600000.0 / double(endMs - warmEndMs);
    result.Connections = connectionsOfEndedServers;
    result.Reconnects = logins > 0 ? logins - 1 : 0;
    if (result.LoginsWithoutSessionId > 0)
        result.Problems << QStringLiteral("%1 logins after the first without the session id").arg(result.LoginsWithoutSessionId);

    if (result.Problems.size() > 50)
        result.Problems.erase(result.Problems.begin() + 50, result.Problems.end());
    program.reset();
    QDir::setCurrent(oldFolder);
    return result;
}
