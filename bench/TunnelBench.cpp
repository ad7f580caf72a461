// The HTTP tunnel against plain TCP, side by side in one run, both against
// one in-process alert server on 127.0.0.1 (client and server share the
// thread, as a ratio that is fair to both):
//
//   alerts   one conversation logs in and listens while the synthetic market
//            runs at --rate alerts/s for --seconds; alerts received per second
//   ping     --pings pings one after the other; mean round trip (the tunnel
//            sends each as its own POST and gets its answer on the long GET)
//
// Ends with one "name: value" line per figure.
#include "AlertServer.h"
#include "TalkWithServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace {

struct TFigures {
    double AlertsPerSecond = 0;
    double PingMs = 0;
};

bool RunUntil(const std::function<bool()>& Done, int TimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!Done()) {
        if (timer.elapsed() > TimeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

TFigures Measure(TAlertServer& Server, bool Tunnel, int Seconds, int Pings)
{
    TFigures figures;
    TTalkWithServer c;
    if (Tunnel) {
        c.UseHttpTunnel = 1;
        c.HttpTunnelUrl = QStringLiteral("http://127.0.0.1:%1/tunnel").arg(Server.HttpPort());
        c.RequestTimeout = 30000;
    } else {
        c.ServerAddress = QStringLiteral("127.0.0.1:%1").arg(Server.Port());
    }
    qint64 alerts = 0;
    c.SendMessage(BuildMessage("command", "login", "username", "bench", "password", "bench", "session_id", ""), true,
                  [](bool, const QByteArray&, const TMessageToServer&) {});
    c.SendMessage(BuildMessage("command", "listen_for_alerts"), true,
                  [&](bool Success, const QByteArray&, const TMessageToServer&) { alerts += Success; });
    c.SendMessage(BuildMessage("command", "add_alert_category", "category", "BRENIK-main"));
    c.Connect();
    if (!RunUntil([&] { return alerts > 0 || c.State() == csClosed; }, 10000) || c.State() == csClosed) {
        std::fprintf(stderr, "no alerts arrived (%s)\n", qPrintable(c.DisconnectReason()));
        return figures;
    }
    const qint64 start = alerts;
    QElapsedTimer clock;
    clock.start();
    RunUntil([&] { return clock.elapsed() >= Seconds * 1000; }, Seconds * 1000 + 1000);
    figures.AlertsPerSecond = double(alerts - start) * 1000.0 / double(clock.elapsed());

    int answered = 0;
    clock.restart();
    for (int i = 0; i < Pings && c.State() == csConnected; ++i) {
        bool done = false;
        c.SendMessage(BuildMessage("command", "ping", "response", '1'), false,
                      [&](bool Success, const QByteArray&, const TMessageToServer&) {
                          done = true;
                          answered += Success;
                      });
        RunUntil([&] { return done; }, 5000);
    }
    figures.PingMs = answered > 0 ? double(clock.elapsed()) / answered : 0;
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    double rate = 20000;
    int seconds = 3;
    int pings = 200;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--rate"))
            rate = args[i + 1].toDouble();
        else if (args[i] == QLatin1String("--seconds"))
            seconds = qBound(1, args[i + 1].toInt(), 60);
        else if (args[i] == QLatin1String("--pings"))
            pings = qBound(1, args[i + 1].toInt(), 10000);
    }
    TServerOptions options;
    options.Port = 0;
    options.HttpEnabled = true;
    options.HttpPort = 0;
    options.Rate = qBound(0.0, rate, 1000000.0);
    options.Quiet = true;
    TAlertServer server(options);
    server.OnLog = [](const QString&) {};
    if (!server.Listen()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.ErrorText()));
        return 2;
    }
    const TFigures tcp = Measure(server, false, seconds, pings);
    const TFigures tunnel = Measure(server, true, seconds, pings);
    std::printf("tcp_alerts_per_s: %.0f\n", tcp.AlertsPerSecond);
    std::printf("tunnel_alerts_per_s: %.0f\n", tunnel.AlertsPerSecond);
    std::printf("tunnel_to_tcp_alerts_ratio: %.3f\n", tcp.AlertsPerSecond > 0 ? tunnel.AlertsPerSecond / tcp.AlertsPerSecond : 0);
    std::printf("tcp_ping_ms: %.3f\n", tcp.PingMs);
    std::printf("tunnel_ping_ms: %.3f\n", tunnel.PingMs);
    std::printf("tunnel_to_tcp_ping_ratio: %.2f\n", tcp.PingMs > 0 ? tunnel.PingMs / tcp.PingMs : 0);
    return tcp.AlertsPerSecond > 0 && tunnel.AlertsPerSecond > 0 ? 0 : 1;
}
