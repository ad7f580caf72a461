/*
 * TFrameClock gathers repaint requests from many TRepaintPacer handles so that they share one
 * single-shot timer. A pacer's Request() reaches TFrameClock::Request, which either repaints at
 * once or queues the pacer and starts the timer for a frame after the last repaint. Tick() then
 * repaints every queued pacer in order. Each pacer's FWaiting flag mirrors its membership in the
 * clock's FWaiting list. A pacer being destroyed withdraws from that list and nulls itself in the
 * running tick's list.
 */
#include "RepaintPacer.h"

#include <QCoreApplication>
#include <QWidget>

#include <algorithm>

TFrameClock::TFrameClock(TNow Now, QObject* Parent)
    : QObject(Parent), FNow(std::move(Now))
{
    FMonotonic.start();
    FTimer.setSingleShot(true);
    FTimer.setTimerType(Qt::PreciseTimer);
    connect(&FTimer, &QTimer::timeout, this, &TFrameClock::Tick);
}

TFrameClock::~TFrameClock()
{
    // Only the flags are cleared: each pacer's QPointer to this clock turns null, so its
    // destructor no longer touches the clock, and Pending() stays truthful.
    for (TRepaintPacer* pacer : FWaiting)
        pacer->FWaiting = false;
}

TFrameClock& TFrameClock::Program()
{
    static QPointer<TFrameClock> Clock;
    if (!Clock)
        Clock = new TFrameClock({}, QCoreApplication::instance()); // owned by the application object
    return *Clock;
}

qint64 TFrameClock::Now() const
{
    return FNow ? FNow() : FMonotonic.elapsed();
}

qint64 TFrameClock::MsToTick() const
{
    if (FWaiting.empty())
        return -1;
    // Example: last repaint at 100 ms, now 125 ms gives 15. An overdue tick gives 0, never a
    // negative number.
    return std::max<qint64>(FLastRepaint + FrameMs - Now(), 0);
}

void TFrameClock::Request(TRepaintPacer& Pacer)
{
    if (Pacer.FWaiting)
        return;
    const qint64 now = Now();
    // Before any repaint FLastRepaint is 0 and means nothing, so FEverRepainted lets the first
    // request through whatever the clock reads.
    if (FWaiting.empty() && (!FEverRepainted || now - FLastRepaint >= FrameMs)) {
        FLastRepaint = now;
        FEverRepainted = true;
        Pacer.RepaintNow();
        return;
    }
    Pacer.FWaiting = true;
    FWaiting.push_back(&Pacer);
    // Only the first waiter starts the timer; later ones join the same tick. Example: last repaint
    // at 100, now 110 gives a 30 ms timer.
    if (FWaiting.size() == 1)
        FTimer.start(int(std::max<qint64>(FLastRepaint + FrameMs - now, 0)));
}

void TFrameClock::Withdraw(TRepaintPacer& Pacer)
{
    if (!Pacer.FWaiting)
        return;
    Pacer.FWaiting = false;
    // The flag was true, so the pacer is in the list and find cannot return end().
    FWaiting.erase(std::find(FWaiting.begin(), FWaiting.end(), &Pacer));
    if (FWaiting.empty())
        FTimer.stop();
}

void TFrameClock::Tick()
{
    FTimer.stop();
    if (FWaiting.empty())
        return;
    FLastRepaint = Now();
    ++FTicks;
    // A repaint may ask again (it then waits for the next tick) or destroy a
    // widget that waits (it withdraws from FRunning's copy below).
    FRunning.swap(FWaiting);
    // Flags are cleared before any repaint runs, so a repaint that requests again queues for the
    // next tick instead of being dropped as already waiting.
    for (TRepaintPacer* pacer : FRunning)
        pacer->FWaiting = false;
    for (std::size_t i = 0; i < FRunning.size(); ++i) {
        TRepaintPacer* pacer = FRunning[i];
        // A null entry is a pacer destroyed by an earlier repaint of this same tick.
        if (pacer)
            pacer->RepaintNow();
    }
    FRunning.clear();
}

TRepaintPacer::TRepaintPacer(QWidget* Target, std::function<void()> Repaint, TFrameClock* Clock)
    : FTarget(Target), FRepaint(std::move(Repaint)), FClock(Clock ? Clock : &TFrameClock::Program())
{
}

TRepaintPacer::~TRepaintPacer()
{
    if (!FClock)
        return;
    FClock->Withdraw(*this);
    // Destroyed by another widget's repaint during a tick: not to be called.
    std::replace(FClock->FRunning.begin(), FClock->FRunning.end(), this, static_cast<TRepaintPacer*>(nullptr));
}

void TRepaintPacer::Request()
{
    if (FClock && FTarget->isVisible())
        FClock->Request(*this);
}

void TRepaintPacer::RepaintNow()
{
    if (FRepaint)
        FRepaint();
    else
        FTarget->update();
}
