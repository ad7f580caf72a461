// TFrameClock and TRepaintPacer: the program's one clock for repaints that
// follow changes of data, and each widget's handle on it.
//
// Why one clock: alerts reach many windows at once. With a timer per window,
// ten windows woke the program ten times a frame and each repainted on its
// own; with one clock they repaint together, in one wake-up a frame.
//
// Rules:
//   - Request() after a change: when no repaint of the clock (of any
//     widget) ran during the last frame (FrameMs) and no tick is waiting, the
//     widget's repaint runs at once (the first change after a quiet spell
//     shows on the next turn of the event loop). Otherwise the widget waits
//     for the clock's next tick, a frame after the clock's last repaint; a
//     tick runs the repaint of every widget waiting, in the order they asked.
//     Requests of a widget already waiting add nothing.
//   - So however fast changes come, a widget repaints at most once a frame,
//     and at most a frame after its newest change.
//   - Repaint is by default the widget's update(); a grid asks for only the
//     rows that changed (Qt paints them on the next turn of the event loop).
//   - A hidden widget is never asked: Qt paints a widget in full when it is
//     shown, so its data only need to be current, which they are.
//   - Interaction (scrolling, resizing, dragging a column) does not go
//     through the clock; it repaints at once.
//
// FrameMs is 40 ms, 25 repaints a second: under a steady stream of alerts
// every window changes in every frame, and what a frame costs (painting,
// handing the pixels to the display server) is paid per frame. Measured with
// all ten windows open under a real X server, the program used 15-16 % of a
// core at 1,000 alerts/s and 34-41 % at 20,000/s with 40 ms frames, against
// 18-26 % and 39-52 % with 16 ms frames; 25 a second is as fast as anyone
// reads a list that scrolls.
//
// Ownership: the program's clock (Program()) is a child of the application
// object; pacers are members of their widgets and leave the clock when
// destroyed. A pacer's Target must outlive it. GUI thread only.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

class QWidget;
class TRepaintPacer;

class TFrameClock : public QObject {
    Q_OBJECT
public:
    static constexpr int FrameMs = 40;

    // Milliseconds on a monotonic clock; replaceable for tests.
    using TNow = std::function<qint64()>;

    // Now: the time source (default: a monotonic clock started here).
    explicit TFrameClock(TNow Now = {}, QObject* Parent = nullptr);
    ~TFrameClock() override;
    TFrameClock(const TFrameClock&) = delete;
    TFrameClock& operator=(const TFrameClock&) = delete;

    // The clock every grid of the program uses (made on first use, owned by
    // the application object).
    static TFrameClock& Program();

    // Whether a tick is waiting, and in how many milliseconds it is due.
    bool TickPending() const { return !FWaiting.empty(); }
    qint64 MsToTick() const;
    // Runs every waiting repaint now (what the timer does when the tick is
    // due; tests with a moved clock call it themselves).
    void Tick();

    // Ticks run so far (each one wake-up for any number of widgets).
    qint64 Ticks() const { return FTicks; }

private:
    friend class TRepaintPacer;
    void Request(TRepaintPacer& Pacer);
    void Withdraw(TRepaintPacer& Pacer);
    qint64 Now() const;

    TNow FNow;
    QElapsedTimer FMonotonic;
    QTimer FTimer;
    qint64 FLastRepaint = 0;
    bool FEverRepainted = false;
    std::vector<TRepaintPacer*> FWaiting; // in the order they asked
    std::vector<TRepaintPacer*> FRunning; // the tick's list (kept for its storage)
    qint64 FTicks = 0;
};

class TRepaintPacer {
public:
    // Repaint: what asks for the repaint; empty means Target->update().
    // Clock: null for the program's clock.
    explicit TRepaintPacer(QWidget* Target, std::function<void()> Repaint = {}, TFrameClock* Clock = nullptr);
    ~TRepaintPacer();
    TRepaintPacer(const TRepaintPacer&) = delete;
    TRepaintPacer& operator=(const TRepaintPacer&) = delete;

    void Request();
    // Whether the widget waits for the clock's next tick.
    bool Pending() const { return FWaiting; }

private:
    friend class TFrameClock;
    void RepaintNow();

    QWidget* FTarget;
    std::function<void()> FRepaint;
    QPointer<TFrameClock> FClock;
    bool FWaiting = false;
};
