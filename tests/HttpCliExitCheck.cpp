// A client's network manager runs a thread of its own for HTTP and is
// deleted later (after its signals have returned). Left waiting when the
// application object goes, its thread ran on into the program's exit, where
// its next event found no application and crashed. This program makes a
// request, lets the client and then the application object go, and fails
// when any of the manager's threads is still alive after that. Its own main:
// the test needs an application object it can destroy.
#include "HttpCli.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

// Threads of this process still named after the network manager.
int ManagerThreads()
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("QNetworkAccessM"))
            ++count;
    }
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    {
        QCoreApplication app(argc, argv);
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
            return 1;
        }
        auto client = std::make_unique<THttpCli>();
        client->URL = QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort());
        client->GetASync();
        // The request reaches the server: the manager's thread is running.
        if (!server.waitForNewConnection(10000)) {
            std::fprintf(stderr, "the request never arrived\n");
            return 1;
        }
        std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
        if (ManagerThreads() == 0) {
            std::fprintf(stderr, "no manager thread to check: the check would prove nothing\n");
            return 1;
        }
        client.reset();
    }
    // A thread Qt has finished may take a moment more to leave the system's
    // list; one whose manager was never deleted stays there.
    int left = ManagerThreads();
    for (int tries = 0; left > 0 && tries < 500; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        left = ManagerThreads();
    }
    if (left > 0) {
        std::fprintf(stderr, "%d network manager thread(s) outlived the application object\n", left);
        return 1;
    }
    std::printf("no network manager thread outlived the application object\n");
    return 0;
}
