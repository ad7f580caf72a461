// TTerminationSignals: SIGTERM, SIGINT and SIGHUP (what a desktop session
// sends at log-out, Ctrl-C in a terminal, a closed terminal) turned into
// something the program can act on safely.
//
// Rules:
//   - Install() sets the handlers; call it first thing in main(), before
//     anything that may take long, so no signal is lost while the windows
//     are being created. The handler only writes the signal's number to a
//     socket (async-signal-safe); it never ends the process itself.
//   - With an event loop, a TTerminationSignals object emits Received on the
//     thread that created it, once per signal.
//   - Without one (work that runs to its end before any loop starts), Take()
//     reads a signal that arrived, without blocking.
//   - Uninstall() puts back the handlers that were there before Install()
//     (for tests that install them in their own process).
//
// Install, Uninstall and Take: GUI (main) thread only.
#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

class TTerminationSignals : public QObject {
    Q_OBJECT
public:
    // False when the handlers could not be set (no socket); the program
    // then ends on these signals the default way.
    static bool Install();
    static void Uninstall();
    // The number of a signal that arrived and was not taken yet, or 0.
    static int Take();

    // Needs Install() first; emits nothing when it failed.
    explicit TTerminationSignals(QObject* Parent = nullptr);
    ~TTerminationSignals() override;
    TTerminationSignals(const TTerminationSignals&) = delete;
    TTerminationSignals& operator=(const TTerminationSignals&) = delete;

signals:
    void Received(int Signal);

private:
    std::unique_ptr<QSocketNotifier> FNotifier;
};
