// TApplyOutcome: what applying one alert did to an alert window's rows, as
// the window tells its router (AlertRouter.h) and its alerting
// (Alerting/WindowAlerting.h).
#pragma once

#include <QByteArray>
#include <QVarLengthArray>

// What applying one alert did to a target's rows.
//
// "Applied" is whether the target shows the alert: it took a row, or changed
// or renewed one (a Bollinger "add" of a row already shown, a "delete" that
// removed one, a points top list with a row that shows). Not applied: an
// alert for another identifier or for a target without a grid, a symbol the
// target's filter hides (a top list all of whose rows it hides), a "delete"
// of a row it does not have, an action it does not know. A paused window
// applies alerts (its rows stay current; they show when it goes on).
//
// "New" is what a user would call new: a row that was not there (quick
// strike, symbol-only) or a symbol the target did not show before
// (Bollinger, points top list) - not a row refreshed with the same values,
// not a list rebuilt with the same symbols, not an alert the target filtered
// out. Whatever is new was applied.
struct TApplyOutcome {
    bool Applied = false;
    int NewCount = 0;                        // new rows or new symbols
    QVarLengthArray<QByteArray, 1> Symbols;  // their symbols (empty ones left out)
    bool IsNew() const { return NewCount > 0; }
};
