// TRepaintPacer: repaints a widget for changes of its data no more often than
// a screen shows frames, and always within one frame of the newest change.
//
// Rules:
//   - Request() after a change: when the last repaint it asked for lies a
//     frame (FrameMs) or more back, the widget is asked to repaint at once
//     (Qt paints it on the next turn of the event loop); otherwise one repaint
//     is asked for when the frame is over, however many requests come until
//     then.
//   - A hidden widget is never asked: Qt paints a widget in full when it is
//     shown, so its data only need to be current, which they are.
//   - Interaction (scrolling, resizing, dragging a column) does not go
//     through the pacer; it repaints at once.
//
// Owned by the widget's owner (a member of the grid); Target must outlive it.
// GUI thread only.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QWidget;

class TRepaintPacer : public QObject {
    Q_OBJECT
public:
    // About 60 frames a second.
    static constexpr int FrameMs = 16;

    explicit TRepaintPacer(QWidget* Target);

    void Request();
    // Whether a repaint is waiting for the end of the frame.
    bool Pending() const { return FTimer.isActive(); }

private:
    void RepaintNow();

    QWidget* FTarget;
    QTimer FTimer;
    QElapsedTimer FSinceRepaint;
};
