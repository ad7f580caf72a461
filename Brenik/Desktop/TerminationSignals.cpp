/*
 * Uses a self-pipe: the handler writes each signal's number as one byte into a non-blocking socket
 * pair. The main thread reads it back through Take(), or through each object's QSocketNotifier,
 * which emits Received once per byte. The socket pair and the saved actions are file-level state
 * shared by every object. Install must therefore run before an object is made.
 */
#include "Desktop/TerminationSignals.h"

#include <QSocketNotifier>

#include <array>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler writes the signal's number into [1]; [0] is read.
int SignalSocket[2] = {-1, -1};
constexpr std::array<int, 3> HandledSignals{SIGTERM, SIGINT, SIGHUP};
// PreviousActions[i] keeps the action replaced for HandledSignals[i], which Uninstall puts back.
std::array<struct sigaction, HandledSignals.size()> PreviousActions{};
bool Installed = false;

void OnSignal(int Signal)
{
    const char byte = char(Signal);
    // Only async-signal-safe calls here. A full socket means the program
    // already has signals to act on.
    const ssize_t written = ::write(SignalSocket[1], &byte, 1);
    (void)written;
}

} // namespace

bool TTerminationSignals::Install()
{
    if (Installed)
        return true;
    // The pair is made once and kept across Uninstall, so notifiers that already watch it stay
    // valid.
    if (SignalSocket[0] < 0
        && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, SignalSocket) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by a signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < HandledSignals.size(); ++i)
        ::sigaction(HandledSignals[i], &action, &PreviousActions[i]);
    Installed = true;
    return true;
}

void TTerminationSignals::Uninstall()
{
    if (!Installed)
        return;
    for (std::size_t i = 0; i < HandledSignals.size(); ++i)
        ::sigaction(HandledSignals[i], &PreviousActions[i], nullptr);
    Installed = false;
    // Drains the signals still pending, so a later Install starts with none.
    while (Take() != 0) {
    }
}

int TTerminationSignals::Take()
{
    if (SignalSocket[0] < 0)
        return 0;
    char byte = 0;
    // On an empty non-blocking socket, read fails and 0 is returned, which also ends the loops
    // that drain it.
    return ::read(SignalSocket[0], &byte, 1) == 1 ? int(static_cast<unsigned char>(byte)) : 0;
}

TTerminationSignals::TTerminationSignals(QObject* Parent)
    : QObject(Parent)
{
    if (SignalSocket[0] < 0)
        return;
    FNotifier = std::make_unique<QSocketNotifier>(SignalSocket[0], QSocketNotifier::Read);
    connect(FNotifier.get(), &QSocketNotifier::activated, this, [this] {
        // Every pending byte is taken at once, one Received for each.
        while (const int signal = Take())
            emit Received(signal);
    });
}

TTerminationSignals::~TTerminationSignals() = default;
