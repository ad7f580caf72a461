// The alert windows: each shows one stream of alerts in one grid.
//
// Every alert the session receives is meant for every alert window; a window
// keeps only the alerts whose "w_id" field equals its own identifier and
// applies them to its rows by the rules of its grid kind. The windows of one
// session manager share one TAlertRouter (Pipeline/AlertRouter.h), which
// parses each alert once and hands it only to the windows it targets; the
// outcome is the same as every window parsing every alert itself.
//   - quick strike and symbol-only: every alert inserts a row at the front;
//     the newest MaxListRows rows are kept;
//   - Bollinger: one row per symbol, ordered by decreasing absolute distance
//     from the band (equal distances by increasing symbol), "add" / "delete"
//     actions, rows expire BollingerLifetimeSecs after their last "add";
//   - points top list: each alert replaces the whole list.
// Beyond that, each window has its own alerting (Alerting/WindowAlerting.h):
// a symbol filter that acts before the rules above (a hidden symbol never
// takes a row, so the row limit counts only rows that show; a points top list
// leaves out the hidden rows), a sound and a desktop notification for what is
// new, and pausing: a paused window keeps its rows current but does not hand
// them to its grid until it is un-paused, which shows them at once.
// Applying an alert tells the router whether the window applied it at all
// (TApplyOutcome: a row taken, changed or renewed; not an alert its filter
// hid), so that observers learn exactly which windows show each alert and
// under which caption (Caption(), never the title bar's state).
//
// Alert message: a category line (unused), CR LF, then the field line of
// key=value pairs joined by "&", each key and value percent-decoded after
// splitting; anything after the next CR LF is ignored. Numbers on the wire use
// "." as the decimal separator whatever the user's locale; absent, empty or
// unparseable numbers are NaN (shown empty). Integers ("w_id", and "w_id" /
// "color" in ZVR.ini) are decimal, or hexadecimal after "$" or "0x".
//
// Lifetime: alert windows live for the whole run and are never destroyed while
// the program runs (their alert callbacks are never withdrawn). See
// FormDestroy for how a destruction is judged.
#pragma once

#include "BollingerGrid.h"
#include "MainConnectionUnit.h"
#include "PointsTopListGrid.h"
#include "QuickStrikeGrid.h"
#include "SymbolOnlyGrid.h"
#include "Pipeline/AlertRouter.h"
#include "Pipeline/BollingerRows.h"

#include <QByteArray>
#include <QDateTime>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QContextMenuEvent;
class QMenu;
class QTimer;
class TIniFile;
class TWindowAlerting;
class tHashTable;
class TParsedAlert;

// Finds the first Separator in Text: Before is the text ahead of it and After
// the text behind it; when there is none, Before is Text and After is empty.
void SplitAt(const QByteArray& Separator, const QByteArray& Text, QByteArray& Before, QByteArray& After);

// Stores the pairs of a field line ("k1=v1&k2=v2...") in Table with Put:
// pairs split at "&", each pair at its first "=", key and value decoded after
// splitting. Pairs without "=" (empty ones included) are skipped; a later pair
// with the same key replaces the earlier value.
void ParseAlertFields(const QByteArray& Text, tHashTable& Table);

// An integer as alerts and ZVR.ini write it: optional sign, then decimal
// digits, or hexadecimal digits after "$" or "0x"/"0X" (at most 8 of them,
// taken as a 32-bit pattern so "$FFFFFFFF" is -1). No blanks. False, and Value
// untouched, when Text is no such integer or a decimal one does not fit in 32
// bits.
bool TryParseInteger(QByteArrayView Text, qint32& Value);
qint32 IntegerOrDefault(QByteArrayView Text, qint32 Default);

// A number from an alert: decimal floating-point text with "." as the decimal
// separator (QLocale::c(), no group separators); NaN when empty, unparseable or
// not finite.
double AlertNumber(const QByteArray& Text);

enum TGridKind : quint8 {
    gkQuickStrike = 0, // also the value before a kind is given
    gkBollinger = 1,
    gkSymbolOnly = 2,
    gkPointsTopList = 3,
};

class TAlertForm : public QWidget, public TAlertTarget {
    Q_OBJECT
public:
    // The date and time as the window sees it (UTC unless replaced: Bollinger
    // rows only ever compare their time with this clock); replaceable for
    // tests.
    using TClock = std::function<QDateTime()>;

    static constexpr int DesignWidth = 401;
    static constexpr int DesignHeight = 480;
    static constexpr int FontPixelSize = 12;
    static constexpr int ExpirePeriodMs = 1000;      // ExpireBollingersTimer
    static constexpr int MaxListRows = 1000;         // quick strike and symbol-only
    static constexpr int BollingerLifetimeSecs = 120;
    static constexpr quint32 DefaultColor = 16777215; // 0x00FFFFFF, white

    // A top-level window (no parent) captioned "AlertForm", with no kind and
    // no grid yet, identifier 0. Registers ApplyAlert as an alert listener of
    // Connection (the process-wide session manager unless a test passes its
    // own); Connection must outlive the window's registration, which is never
    // withdrawn - a listener whose window is gone does nothing.
    explicit TAlertForm(TMainConnection* Connection = MainConnection());
    // Calls FormDestroy.
    ~TAlertForm() override;
    TAlertForm(const TAlertForm&) = delete;
    TAlertForm& operator=(const TAlertForm&) = delete;

    // The identifier that an alert's "w_id" must equal; 0 until a kind is
    // given.
    qint32 w_id = 0;

    // Applies one alert message: parses it and applies it when its "w_id"
    // is this window's identifier (alerts from the session come through the
    // router instead). May raise only on a fault of the program; the session
    // manager absorbs that.
    void ApplyAlert(const QByteArray& Data);

    // TAlertTarget: the identifier, or nothing while the window has no grid.
    std::optional<qint32> TargetId() const override;
    // Applies an alert already parsed, if its "w_id" is this window's, and
    // tells whether it was applied (by the rule of the window's kind) and
    // what it made new.
    TApplyOutcome ApplyParsedAlert(const TParsedAlert& Alert) override;
    // The window's own caption, from its kind or its definition ("AlertForm"
    // before either): what the title bar shows without any state added to it
    // (pause counts and the like). Fixed once the window has its grid.
    const QString& Caption() const { return FCaption; }
    QByteArrayView CaptionUtf8() const override { return FCaptionUtf8; }

    // Makes this one of the eight standard windows (1 to 8): identifier Kind,
    // title, grid kind and text colour from the fixed table. Anything else,
    // or a window that already has its grid, fails an assertion.
    void SetKind(int Kind);

    // Defines an additional window from Section of the settings file: "w_id"
    // (default -1), "title" (default "Alerts"), "color" (default white),
    // "display" ("set" Bollinger, "symbol" symbol-only, "pointslist" points
    // top list, anything else quick strike; case-sensitive). A window that
    // already has its grid fails an assertion.
    void LoadDefinition(const TIniFile& Ini, const QString& Section);

    // Empties the rows of a quick strike or symbol-only window and hands the
    // empty list to its grid; other kinds are left alone.
    void ClearWindow();
    // Handler of ClearWindowMenuItem.
    void ClearWindowMenuItemClick();
    // Handler of ExpireBollingersTimer: a Bollinger window drops the rows
    // whose last "add" lies BollingerLifetimeSecs or more in the past.
    void ExpireBollingersTimerTimer();

    // Judges the window's destruction (the destructor calls it; it never
    // raises). Destroying an alert window while the program runs is a
    // programming error: it is reported through ReportException as an
    // assertion failure of unit AlertWindowUnit (a destructor cannot raise).
    // It is expected, and not reported, once the application is quitting
    // (aboutToQuit emitted or the application object going away), while no
    // event loop runs (start-up failures, test programs), or after
    // PermitDestruction().
    void FormDestroy();
    // Marks this window's destruction as deliberate (owners tearing down
    // everything on purpose, tests).
    void PermitDestruction() { FDestructionPermitted = true; }

    TGridKind GridKind() const { return FGridKind; }
    bool HasGrid() const;

    // The window's rows (its own lists, not the grids' copies).
    const TQuickStrikeEntries& QuickStrikeList() const { return FQuickStrikeList; }
    const TBollingerEntries& BollingerList() const { return FBollingerList.List(); }
    const TQuickStrikeEntries& SymbolOnlyList() const { return FSymbolOnlyList; }
    const TPointsTopListEntries& PointsList() const { return FPointsList; }

    // The grid of the window's kind, null for the other kinds and before a
    // kind is given. Owned by the window (Qt child).
    TQuickStrikeGrid* QuickStrikeGrid() const { return FQuickStrikeGrid; }
    TBollingerGrid* BollingerGrid() const { return FBollingerGrid; }
    TSymbolOnlyGrid* SymbolOnlyGrid() const { return FSymbolOnlyGrid; }
    TPointsTopListGrid* PointsGrid() const { return FPointsGrid; }

    // The popup menu attached to the window: ClearPopup for quick strike and
    // symbol-only windows, AlertPopup (the same without "Clear Window") for
    // the other kinds, null before a kind is given.
    QMenu* PopupMenu() const { return FPopupMenu; }

    // Pausing: the rows stay current, the grid keeps showing what it showed;
    // un-pausing hands it the current rows at once. Handler of PauseMenuItem.
    void SetPaused(bool Paused);
    bool Paused() const { return FPaused; }

    // The session lost its connection at Since (invalid: it works): the
    // title says since when and the grid is dimmed, as its rows may be stale.
    void SetDisconnectedSince(const QDateTime& Since);

    // The window's sound, notification and symbol filter. Owned by the window
    // (Qt child).
    TWindowAlerting* Alerting() const { return FAlerting; }

    // Replaces the clock (default: QDateTime::currentDateTime).
    void SetClock(TClock Clock);

    // Components, owned through the Qt parent (this window).
    QTimer* ExpireBollingersTimer = nullptr;
    QMenu* ClearPopup = nullptr;
    QAction* ClearWindowMenuItem = nullptr;
    QMenu* AlertPopup = nullptr;
    QAction* PauseMenuItem = nullptr; // "Pause", checkable; in both menus

protected:
    // Shows PopupMenu() at the pointer, when there is one (Shift+F10 shows
    // it inside the window).
    void contextMenuEvent(QContextMenuEvent* Event) override;

private:
    void FormCreate(TMainConnection* Connection);
    // Creates the grid of Kind filling the window, attaches ClearPopup for
    // quick strike and symbol-only grids and sets FGridKind.
    void CreateGrid(TGridKind Kind);
    void SetGridTextColor(quint32 Color);

    // Each applies an alert to the window's rows by the rule of its kind:
    // sets Outcome.Applied, adds what it made new to Outcome, and tells
    // whether the rows the grid shows changed.
    bool ApplyQuickStrike(const TParsedAlert& Fields, TQuickStrikeEntries& List, TApplyOutcome& Outcome);
    bool ApplyBollinger(const TParsedAlert& Fields, TApplyOutcome& Outcome);
    bool ApplyPointsTopList(const TParsedAlert& Fields, TApplyOutcome& Outcome);
    // Hands the current rows to the grid of the window's kind.
    void ShowRows();
    // Tells the router that the identifier or the grid changed.
    void Retarget();
    // Sets the caption and shows it as the title.
    void SetCaption(const QString& Caption);

    QDateTime Now() const;

    TQuickStrikeGrid* FQuickStrikeGrid = nullptr; // owned (Qt child)
    TQuickStrikeEntries FQuickStrikeList;
    TBollingerGrid* FBollingerGrid = nullptr;      // owned (Qt child)
    TBollingerRows FBollingerList;
    TSymbolOnlyGrid* FSymbolOnlyGrid = nullptr;    // owned (Qt child)
    TQuickStrikeEntries FSymbolOnlyList;
    TPointsTopListGrid* FPointsGrid = nullptr;     // owned (Qt child)
    TPointsTopListEntries FPointsList;
    TGridKind FGridKind = gkQuickStrike;
    QString FCaption;
    QByteArray FCaptionUtf8; // encoded once, for observers on the alert path

    QMenu* FPopupMenu = nullptr; // ClearPopup or AlertPopup once attached, not owned separately
    TWindowAlerting* FAlerting = nullptr; // owned (Qt child)
    bool FPaused = false;
    TClock FClock;
    bool FDestructionPermitted = false;
    std::weak_ptr<TAlertRouter> FRouter; // the session manager's listener owns it
};
