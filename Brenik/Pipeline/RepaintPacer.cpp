#include "RepaintPacer.h"

#include <QWidget>

TRepaintPacer::TRepaintPacer(QWidget* Target)
    : FTarget(Target)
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
    FTarget->update();
    FSinceRepaint.restart();
}
