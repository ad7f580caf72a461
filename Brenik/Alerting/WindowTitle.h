// The title bar of an alert window: its caption, then what the window's
// state adds to it, always in this order and each only while it holds:
//   "<caption> (paused, N new) (disconnected since hh:mm:ss) [filtered]"
//   - paused: N counts the new rows and symbols since pausing;
//   - disconnected: the local time the session lost its connection (the
//     rows shown may be stale);
//   - filtered: a symbol filter hides some symbols or a range filter is set.
// A later state joins this one rule, so that every suffix keeps its place.
//
// Pure logic: no widget.
#pragma once

#include <QDateTime>
#include <QString>

struct TWindowTitleState {
    bool Paused = false;
    int NewWhilePaused = 0;
    QDateTime DisconnectedSince; // invalid: connected
    bool Filtered = false;
};

QString AlertWindowTitle(const QString& Caption, const TWindowTitleState& State);

// "disconnected since 08:12:35" (local time), as the title and the main
// window's line say it; empty for an invalid time.
QString DisconnectedText(const QDateTime& Since);
