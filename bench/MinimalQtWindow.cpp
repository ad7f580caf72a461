// The yardstick for the client's memory and start-up: the smallest Qt Widgets
// program that shows a window.
//
//   MinimalQtWindow startup   prints "shown" once its window's first paint is over
//   MinimalQtWindow memory    prints "rss_mb: N", its peak resident memory
//   MinimalQtWindow window    shows its window until it is ended
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

// Prints "shown" and ends once the window's first paint is over (queued from
// the paint event, as AlertPipelineBench does for the client's main window).
class TAfterFirstPaint : public QObject {
protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        if (Event->type() == QEvent::Paint) {
            Watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [] {
                std::printf("shown\n");
                std::fflush(stdout);
                std::_Exit(0);
            });
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Minimal"));
    window.resize(400, 300);
    const QString mode = app.arguments().value(1);
    if (mode == QLatin1String("window")) {
        window.show();
        return QApplication::exec();
    }
    if (mode != QLatin1String("memory")) {
        TAfterFirstPaint shown;
        window.installEventFilter(&shown);
        window.show();
        return QApplication::exec();
    }
    window.show();
    QCoreApplication::processEvents();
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
    std::fflush(stdout);
    std::_Exit(0);
}
