// TRepaintPacer: repaints a widget for changes of its data no more often than
// a screen shows frames, and always within one frame of the newest change.
//
// Rules:
//   - Request() after a change: when the last repaint it asked for lies a
//     frame (FrameMs) or more back, Repaint runs at once (by default the
//     widget's update(); a grid asks only for the rows that changed)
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

#include <functional>

class QWidget;

class TRepaintPacer : public QObject {
    Q_OBJECT
public:
    // About 60 frames a second.
    static constexpr int FrameMs = 16;

    // Repaint: what asks for the repaint; empty means Target->update().
    explicit TRepaintPacer(QWidget* Target, std::function<void()> Repaint = {});

    void Request();
    // Whether a repaint is waiting for the end of the frame.
    bool Pending() const { return FTimer.isActive(); }

private:
    void RepaintNow();

    QWidget* FTarget;
    std::function<void()> FRepaint;
    QTimer FTimer;
    QElapsedTimer FSinceRepaint;
};
