// The yardstick for the client's memory and start-up: the smallest Qt Widgets
// program that shows a window.
//
//   MinimalQtWindow startup   prints "shown" once its window is shown
//   MinimalQtWindow memory    prints "rss_mb: N", its peak resident memory
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Minimal"));
    window.resize(400, 300);
    window.show();
    QCoreApplication::processEvents();
    if (app.arguments().value(1) == QLatin1String("memory")) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QFile status(QStringLiteral("/proc/self/status"));
        double mb = 0;
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("VmHWM:"))
                    mb = line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        std::printf("rss_mb: %.1f\n", mb);
    } else {
        std::printf("shown\n");
    }
    std::fflush(stdout);
    std::_Exit(0);
}
