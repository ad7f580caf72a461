// The yardsticks for the client: the smallest Qt Widgets program that shows a
// window (memory and start-up), and the least that ten scrolling windows cost
// on an X server (CPU).
//
//   MinimalQtWindow startup      prints "shown" once its window's first paint is over
//   MinimalQtWindow memory       prints "rss_mb: N", its peak resident memory
//   MinimalQtWindow window       shows its window until it is ended
//   MinimalQtWindow scroll RATE  ten log windows, RATE lines a second, until ended
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QLabel>
#include <QPainter>
#include <QPaintEvent>
#include <QRawFont>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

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

// ------------------------------------------------------------- scroll RATE
//
// What ten alert windows cost at the least with Qt Widgets on an X server:
// the client's screen work without its network, parsing, lists or history.
// Ten windows placed as scripts/first-layout places the client's; lines of
// six short cells arrive at RATE a second, in turns of at least 5 ms (the
// server's), round robin over the windows; one 40 ms clock repaints every
// window with new lines together, and the first line after a quiet frame at
// once (the client's frame clock). A window moves the rows it has drawn
// (QWidget::scroll) and draws only the new ones, a frame of more new lines
// than it shows draws it whole; a cell is a glyph run of glyphs looked up
// once per character, as the client's cells are.

constexpr int FrameMs = 40;
constexpr int MinTurnMs = 5;

class TGlyphs {
public:
    explicit TGlyphs(const QFont& Font) : FRaw(QRawFont::fromFont(Font))
    {
        for (char32_t c = 32; c < 127; ++c) {
            const QString text{QChar(char16_t(c))};
            const QList<quint32> index = FRaw.glyphIndexesForString(text);
            FIndex[c] = index.value(0);
            FAdvance[c] = FRaw.advancesForGlyphIndexes(index).value(0).x();
        }
    }

    void Draw(QPainter& Painter, QPointF At, const char* Text)
    {
        FIndexes.clear();
        FPositions.clear();
        qreal x = 0;
        for (const char* c = Text; *c; ++c) {
            const auto ch = static_cast<unsigned char>(*c);
            FIndexes.push_back(FIndex[ch]);
            FPositions.push_back(QPointF(x, 0));
            x += FAdvance[ch];
        }
        QGlyphRun run;
        run.setRawFont(FRaw);
        run.setGlyphIndexes(FIndexes);
        run.setPositions(FPositions);
        Painter.drawGlyphRun(At, run);
    }

private:
    QRawFont FRaw;
    std::array<quint32, 128> FIndex{};
    std::array<qreal, 128> FAdvance{};
    QList<quint32> FIndexes;
    QList<QPointF> FPositions;
};

class TLogWindow : public QWidget {
public:
    TLogWindow(TGlyphs& Glyphs, int Number) : FGlyphs(Glyphs)
    {
        setWindowTitle(QStringLiteral("Floor %1").arg(Number));
        setAttribute(Qt::WA_OpaquePaintEvent);
        FRowHeight = fontMetrics().height() + 4;
        FAscent = fontMetrics().ascent() + 2;
    }

    void AddLine() { ++FLines, ++FNew; }
    bool HasNew() const { return FNew > 0; }

    // Shows the lines added since the last call.
    void Repaint()
    {
        const int rows = FNew;
        FNew = 0;
        if (rows * FRowHeight < height()) {
            scroll(0, rows * FRowHeight); // Qt repaints the rows uncovered at the top
        } else {
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent* Event) override
    {
        QPainter painter(this);
        const QRect area = Event->rect();
        const int first = area.top() / FRowHeight;
        const int last = area.bottom() / FRowHeight;
        static const char* const Symbols[] = {"AAPL", "MSFT", "NVDA", "AMZN", "META", "GOOGL", "TSLA", "BRK.B"};
        char cells[6][16];
        for (int row = first; row <= last; ++row) {
            const quint64 line = FLines - quint64(row); // the newest at the top
            const QRect band(0, row * FRowHeight, width(), FRowHeight);
            painter.fillRect(band, line % 2 ? QColor(240, 240, 240) : Qt::white);
            if (line == 0 || line > FLines)
                continue;
            std::snprintf(cells[0], sizeof cells[0], "%02d:%02d:%02d", int(line / 3600 % 24), int(line / 60 % 60),
                int(line % 60));
            std::snprintf(cells[1], sizeof cells[1], "%s", Symbols[line % 8]);
            std::snprintf(cells[2], sizeof cells[2], "%.2f", double(line % 50000) / 100 + 5);
            std::snprintf(cells[3], sizeof cells[3], "%+.2f%%", double(line % 900) / 100 - 4.5);
            std::snprintf(cells[4], sizeof cells[4], "%llu", static_cast<unsigned long long>(line % 100000 * 100));
            std::snprintf(cells[5], sizeof cells[5], "%s", line % 2 ? "Up" : "Down");
            painter.setPen(line % 3 ? Qt::black : QColor(0, 128, 0));
            int x = 4;
            for (const char* cell : cells) {
                FGlyphs.Draw(painter, QPointF(x, band.top() + FAscent), cell);
                x += 62;
            }
        }
    }

private:
    TGlyphs& FGlyphs;
    int FRowHeight = 16;
    int FAscent = 12;
    quint64 FLines = 0;
    int FNew = 0;
};

int RunScroll(int Rate)
{
    TGlyphs glyphs(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    // scripts/first-layout's places of the client's ten alert windows.
    const QRect places[] = {{6, 340, 347, 180}, {6, 560, 347, 200}, {376, 32, 372, 340}, {376, 420, 372, 340},
        {766, 32, 290, 160}, {766, 232, 290, 160}, {766, 432, 290, 160}, {766, 632, 290, 160},
        {1074, 32, 200, 340}, {1074, 420, 200, 340}};
    std::vector<std::unique_ptr<TLogWindow>> windows;
    for (const QRect& place : places) {
        windows.push_back(std::make_unique<TLogWindow>(glyphs, int(windows.size()) + 1));
        windows.back()->setGeometry(place);
        windows.back()->show();
    }

    QElapsedTimer clock;
    clock.start();
    qint64 lastFrame = -FrameMs;
    QTimer frame;
    frame.setSingleShot(true);
    auto repaint = [&] {
        lastFrame = clock.elapsed();
        for (auto& window : windows)
            if (window->HasNew())
                window->Repaint();
    };
    QObject::connect(&frame, &QTimer::timeout, repaint);

    double owed = 0; // lines due and not yet added
    qint64 lastTurn = 0;
    std::size_t next = 0;
    QTimer turn;
    turn.setTimerType(Qt::PreciseTimer);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        owed += double(Rate) * double(now - lastTurn) / 1000.0;
        lastTurn = now;
        if (owed < 1)
            return;
        for (; owed >= 1; owed -= 1) {
            windows[next]->AddLine();
            next = (next + 1) % windows.size();
        }
        if (frame.isActive())
            return;
        if (now - lastFrame >= FrameMs)
            repaint();
        else
            frame.start(int(lastFrame + FrameMs - now));
    });
    if (Rate > 0)
        turn.start(std::max(MinTurnMs, 1000 / Rate));
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (app.arguments().value(1) == QLatin1String("scroll")) {
        bool ok = false;
        const int rate = app.arguments().value(2).toInt(&ok);
        if (!ok || rate < 0) {
            std::fprintf(stderr, "usage: MinimalQtWindow scroll RATE\n");
            return 2;
        }
        return RunScroll(rate);
    }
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
