/*
 * Shared helpers for the fuzz targets: one offscreen QApplication per process, zlib compression
 * into sync-flushed blocks, an abort that marks a finding, and a loopback driver for the client's
 * conversation. TalkThroughLoopback takes a process-wide listening socket, queues four requests on
 * a new TTalkWithServer, plays the server bytes to it in pieces through the accepted peer, hangs
 * up, and then checks the callback counts that Recorder collected in TCalls.
 */
#include "FuzzSupport.h"

#include "TalkWithServer.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <zlib.h>

namespace FuzzSupport {

void StartApplication()
{
    // Static, so every target's LLVMFuzzerInitialize can call this and only the first call creates
    // the application.
    static QApplication* app = nullptr;
    if (app)
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static because QApplication needs argc and argv to stay valid for as long as it lives.
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv); // lives until the process ends
}

void Fail(const char* Text)
{
    std::fprintf(stderr, "FINDING: %s\n", Text);
    std::abort();
}

QByteArray Deflate(const QByteArray& Plain, qsizetype BlockSize)
{
    z_stream z{};
    deflateInit(&z, Z_DEFAULT_COMPRESSION);
    QByteArray out;
    char buffer[4096];
    // With a block size of zero, n would be zero and done would never grow, so the outer loop
    // would not end.
    if (BlockSize < 1)
        BlockSize = 1;
    qsizetype done = 0;
    // A do-while, so an empty Plain still runs deflate once and the zlib header is produced.
    do {
        const qsizetype n = std::min(BlockSize, Plain.size() - done);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Plain.constData() + done));
        z.avail_in = uInt(n);
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, Z_SYNC_FLUSH);
            out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
        } while (z.avail_out == 0);
        done += n;
    } while (done < Plain.size());
    deflateEnd(&z);
    return out;
}

namespace {

// One listening socket for the whole run; each input gets a new connection.
QTcpServer& Listener()
{
    static QTcpServer* server = [] {
        auto* s = new QTcpServer; // lives until the process ends
        if (!s->listen(QHostAddress(QHostAddress::LocalHost), 0))
            Fail("cannot listen on loopback");
        return s;
    }();
    return *server;
}

// Runs the Qt event loop in 5 ms slices until Done holds; returns false if the deadline passes
// first.
template <typename Condition>
bool Spin(Condition Done, int TimeoutMs = 5000)
{
    QDeadlineTimer deadline(TimeoutMs);
    while (!Done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct TCalls {
    int Successes = 0;
    int Failures = 0;
    bool LastFailed = false;
};

TResponseCallback Recorder(TCalls& Calls)
{
    // Captures Calls by reference, so each TCalls must outlive the conversation that holds this
    // callback.
    return [&Calls](bool Success, const QByteArray&, const TMessageToServer&) {
        (Success ? Calls.Successes : Calls.Failures)++;
        Calls.LastFailed = !Success;
    };
}

} // namespace

void TalkThroughLoopback(const QByteArray& ServerBytes, qsizetype PieceSize)
{
    QTcpServer& listener = Listener();
    // These are declared outside the inner block, so the checks run after talk is destroyed and
    // count every callback it made.
    TCalls oneShot, standing, cancelled;
    {
        TTalkWithServer talk;
        talk.ServerAddress = QStringLiteral("127.0.0.1:%1").arg(listener.serverPort());
        talk.SendMessage(BuildMessage("command", "login"), false, Recorder(oneShot));
        talk.SendMessage(BuildMessage("command", "listen_for_alerts"), true, Recorder(standing));
        const TMessageHandle gone = talk.SendMessage(BuildMessage("command", "ping"), false, Recorder(cancelled));
        talk.CancelCallback(gone);
        talk.SendMessage(BuildMessage("command", "add_alert_category", "category", "x"));
        talk.Connect();
        // Waits until the listener sees the connection or the client gives up and closes.
        if (!Spin([&] { return listener.hasPendingConnections() || talk.State() == csClosed; }))
            Fail("the conversation never connected");
        std::unique_ptr<QTcpSocket> peer(listener.nextPendingConnection());
        // The peer is null when the client closed without connecting; only the closed-state check
        // runs then.
        if (peer) {
            Spin([&] { return talk.State() != csNotConnected; });
            // Writing stops once the conversation leaves csConnected. For example, 40 bytes with a
            // PieceSize of 17 are written as pieces at offsets 0, 17 and 34.
            for (qsizetype at = 0; at < ServerBytes.size() && talk.State() == csConnected; at += PieceSize) {
                peer->write(ServerBytes.mid(at, PieceSize));
                peer->flush();
                QCoreApplication::processEvents(QEventLoop::AllEvents);
            }
            peer->disconnectFromHost();
            if (!Spin([&] { return talk.State() == csClosed; }))
                Fail("the conversation did not close after the server hung up");
        }
        Check(talk.State() == csClosed, "the conversation is not closed");
    }
    Check(oneShot.Successes + oneShot.Failures == 1, "a one-shot callback was not called exactly once");
    Check(cancelled.Successes + cancelled.Failures == 0, "a cancelled callback was called");
    Check(standing.Failures == 1 && standing.LastFailed, "the standing callback did not end with one failure call");
}

} // namespace FuzzSupport
