#include "RepaintPacer.h"

#include <QWidget>

TRepaintPacer::TRepaintPacer(QWidget* Target, std::function<void()> Repaint)
    : FTarget(Target), FRepaint(std::move(Repaint))
{
    FTimer.setSingleShot(true);
    FTimer.setTimerType(Qt::PreciseTimer);
    connect(&FTimer, &QTimer::timeout, this, &TRepaintPacer::RepaintNow);
}

void TRepaintPacer::Request()
{
    if (FTimer.isActive() || !FTarget->isVisible())
        return;
    const qint64 since = FSinceRepaint.isValid() ? FSinceRepaint.elapsed() : qint64(FrameMs);
    if (since >= FrameMs)
        RepaintNow();
    else
        FTimer.start(int(FrameMs - since));
}

void TRepaintPacer::RepaintNow()
{
    if (FRepaint)
        FRepaint();
    else
        FTarget->update();
    FSinceRepaint.restart();
}
