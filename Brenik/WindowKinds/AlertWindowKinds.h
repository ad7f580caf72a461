// The kinds of alert window. Each kind object keeps the rows of one window
// and the grid that shows them, and applies alerts to the rows by the rule of
// its kind; the window (AlertWindowUnit.h) holds one, made when it is given
// its kind, and asks it everything that differs between kinds.
//
// Rules (an alert reaches a kind object only when its "w_id" is the window's
// identifier; a symbol the window's symbol filter hides, and an alert whose
// "last" / "prev_close" its range filter leaves out (Alerting/RangeFilter.h),
// are left out before the rule; the figures are read for that only while a
// range is set):
//   - quick strike and symbol-only: every alert inserts a row at the front;
//     the newest MaxListRows rows are kept (a filtered alert never takes a
//     row, so the limit counts only rows that show). These two can be
//     cleared.
//   - Bollinger: one row per symbol, ordered by decreasing absolute distance
//     from the band (equal distances by increasing symbol), "add" / "delete"
//     actions (only an "add" is filtered: a "delete" still removes a row added
//     before a filter left it out), rows expire BollingerLifetimeSecs
//     after their last "add", by the window's clock. The grid colours its
//     figures by sign and ignores a text colour.
//   - points top list: each alert replaces the whole list (entries 0, 1, ...
//     up to the first without a symbol, a "last" or a "change"), leaving out
//     the rows of hidden symbols and those outside the range filter. Its
//     "changeN" is the change in points since the previous close (shown as
//     "Chg", as a quick strike row's last - prev_close), so the change
//     bounds apply too, to changeN / (lastN - changeN) * 100; an entry whose
//     lastN equals its changeN (no previous close to compare with) fails a
//     change bound. The alert counts as shown unless the filters left out
//     every row it brought, the same for either filter.
// Apply fills a TApplyOutcome (Pipeline/ApplyOutcome.h): whether the window
// shows the alert at all and what it made new; it tells apart whether the
// rows the grid shows changed, so that the window hands them over only then.
// Nothing reaches the grid except through ShowRows and Clear: a paused
// window keeps applying alerts and hands the rows over when it goes on.
//
// Lifetime: the window owns its kind object (std::unique_ptr); the grid is a
// Qt child of the window, made by the kind object's constructor, and may show
// the object's rows themselves (Bollinger), so the object outlives what the
// grid paints. The window's alerting (its filters) and clock outlive the
// object. GUI thread only.
#pragma once

#include "BollingerGrid.h"
#include "PointsTopListGrid.h"
#include "QuickStrikeGrid.h"
#include "SymbolOnlyGrid.h"
#include "Pipeline/ApplyOutcome.h"
#include "Pipeline/BollingerRows.h"

#include <QDateTime>
#include <functional>
#include <memory>

class QWidget;
class TParsedAlert;
class TWindowAlerting;

enum TGridKind : quint8 {
    gkQuickStrike = 0,
    gkBollinger = 1,
    gkSymbolOnly = 2,
    gkPointsTopList = 3,
};

// What a kind object is given by its window; Window and Alerting outlive the
// object.
struct TKindHost {
    QWidget& Window;                 // the grid's Qt parent
    const TWindowAlerting& Alerting; // the window's filters, asked per alert
    std::function<QDateTime()> Now;  // the window's clock (Bollinger rows only)
};

class TAlertWindowKind {
public:
    static constexpr int MaxListRows = 1000; // quick strike and symbol-only
    static constexpr int BollingerLifetimeSecs = 120;

    virtual ~TAlertWindowKind() = default;
    TAlertWindowKind(const TAlertWindowKind&) = delete;
    TAlertWindowKind& operator=(const TAlertWindowKind&) = delete;

    virtual TGridKind GridKind() const = 0;
    // The grid, a Qt child of the window (not yet laid out).
    virtual QWidget* GridWidget() const = 0;
    // Whether the rows can be cleared by the user ("Clear Window").
    virtual bool Clears() const { return false; }
    // The colour of the grid's text, 0x00BBGGRR.
    virtual void SetTextColor(quint32 Color) = 0;

    // Applies Alert to the rows by the rule of the kind: sets
    // Outcome.Applied, adds what it made new to Outcome, and tells whether the
    // rows the grid shows changed. Does not touch the grid.
    virtual bool Apply(const TParsedAlert& Alert, TApplyOutcome& Outcome) = 0;
    // Hands the current rows to the grid.
    virtual void ShowRows() = 0;
    // Where Clears(): empties the rows and hands the empty list to the grid
    // at once. Otherwise nothing.
    virtual void Clear() {}
    // Drops the rows whose time is up and tells whether any went (Bollinger:
    // BollingerLifetimeSecs or more after their last "add"); the other kinds
    // keep their rows and never ask the clock.
    virtual bool Expire() { return false; }

protected:
    explicit TAlertWindowKind(const TKindHost& Host) : FAlerting(Host.Alerting) {}
    // Whether the window's symbol filter hides Symbol.
    bool Hides(QByteArrayView Symbol) const;
    // Whether the window's range filter leaves out an alert with Fields'
    // "last" and "prev_close".
    bool OutOfRange(const TParsedAlert& Fields) const;

    const TWindowAlerting& FAlerting;
};

// The kind object of Kind, with its grid made as a child of Host.Window.
std::unique_ptr<TAlertWindowKind> MakeAlertWindowKind(TGridKind Kind, const TKindHost& Host);

class TQuickStrikeKind final : public TAlertWindowKind {
public:
    explicit TQuickStrikeKind(const TKindHost& Host);
    TGridKind GridKind() const override { return gkQuickStrike; }
    QWidget* GridWidget() const override;
    bool Clears() const override { return true; }
    void SetTextColor(quint32 Color) override;
    bool Apply(const TParsedAlert& Alert, TApplyOutcome& Outcome) override;
    void ShowRows() override;
    void Clear() override;

    TQuickStrikeGrid* QuickStrikeGrid() const { return FQuickStrikeGrid; }
    const TQuickStrikeEntries& QuickStrikeList() const { return FQuickStrikeList; }

private:
    TQuickStrikeGrid* FQuickStrikeGrid; // owned by the window (Qt child)
    TQuickStrikeEntries FQuickStrikeList;
};

class TSymbolOnlyKind final : public TAlertWindowKind {
public:
    explicit TSymbolOnlyKind(const TKindHost& Host);
    TGridKind GridKind() const override { return gkSymbolOnly; }
    QWidget* GridWidget() const override;
    bool Clears() const override { return true; }
    void SetTextColor(quint32 Color) override;
    bool Apply(const TParsedAlert& Alert, TApplyOutcome& Outcome) override;
    void ShowRows() override;
    void Clear() override;

    TSymbolOnlyGrid* SymbolOnlyGrid() const { return FSymbolOnlyGrid; }
    const TQuickStrikeEntries& SymbolOnlyList() const { return FSymbolOnlyList; }

private:
    TSymbolOnlyGrid* FSymbolOnlyGrid; // owned by the window (Qt child)
    TQuickStrikeEntries FSymbolOnlyList;
};

class TBollingerKind final : public TAlertWindowKind {
public:
    explicit TBollingerKind(const TKindHost& Host);
    TGridKind GridKind() const override { return gkBollinger; }
    QWidget* GridWidget() const override;
    void SetTextColor(quint32) override {} // coloured by sign
    bool Apply(const TParsedAlert& Alert, TApplyOutcome& Outcome) override;
    void ShowRows() override;
    bool Expire() override;

    TBollingerGrid* BollingerGrid() const { return FBollingerGrid; }
    const TBollingerEntries& BollingerList() const { return FBollingerList.List(); }

private:
    TBollingerGrid* FBollingerGrid; // owned by the window (Qt child); shows FBollingerList's hand-over
    TBollingerRows FBollingerList;
    std::function<QDateTime()> FNow;
};

class TPointsTopListKind final : public TAlertWindowKind {
public:
    explicit TPointsTopListKind(const TKindHost& Host);
    TGridKind GridKind() const override { return gkPointsTopList; }
    QWidget* GridWidget() const override;
    void SetTextColor(quint32 Color) override;
    bool Apply(const TParsedAlert& Alert, TApplyOutcome& Outcome) override;
    void ShowRows() override;

    TPointsTopListGrid* PointsGrid() const { return FPointsGrid; }
    const TPointsTopListEntries& PointsList() const { return FPointsList; }

private:
    TPointsTopListGrid* FPointsGrid; // owned by the window (Qt child)
    TPointsTopListEntries FPointsList;
};
