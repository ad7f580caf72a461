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
// A window has no kind until SetKind or LoadDefinition gives it one; it then
// holds the one kind object (WindowKinds/AlertWindowKinds.h) that keeps its
// rows and its grid and applies these rules, and asks it everything that
// differs between kinds. Before that it shows nothing.
// Beyond that, each window has its own alerting (Alerting/WindowAlerting.h):
// a symbol filter that acts before the rules above (a hidden symbol never
// takes a row, so the row limit counts only rows that show; a points top list
// leaves out the hidden rows), a sound and a desktop notification for what is
// new, and pausing: a paused window keeps its rows current but does not hand
// them to its grid until it is un-paused, which shows them at once. Its link
// colour (Linking/WindowLinkColor.h), one of its alerting settings, is picked
// in its context menu, shown in a band above the grid and carried by the
// grid's clicks.
// Applying an alert tells the router whether the window applied it at all
// (TApplyOutcome: a row taken, changed or renewed; not an alert its filter
// hid), so that observers learn exactly which windows show each alert and
// under which caption (Caption(), never the title bar's state).
//
// The alert message and how its fields and numbers are read:
// Pipeline/AlertFields.h (SplitAt, ParseAlertFields, TryParseInteger,
// IntegerOrDefault, AlertNumber; included here).
//
// Lifetime: alert windows live for the whole run; destroying one while the
// program runs is a programming error that is reported (see FormDestroy),
// and a destroyed window detaches from the router, so no alert reaches it
// afterwards.
#pragma once

#include "BollingerGrid.h"
#include "MainConnectionUnit.h"
#include "PointsTopListGrid.h"
#include "QuickStrikeGrid.h"
#include "SymbolOnlyGrid.h"
#include "Pipeline/AlertFields.h"
#include "Pipeline/AlertRouter.h"
#include "WindowKinds/AlertWindowKinds.h"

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
class TWindowLinkColor;
class TParsedAlert;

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
    static constexpr int MaxListRows = TAlertWindowKind::MaxListRows; // quick strike and symbol-only
    static constexpr int BollingerLifetimeSecs = TAlertWindowKind::BollingerLifetimeSecs;
    static constexpr quint32 DefaultColor = 16777215; // 0x00FFFFFF, white

    // A top-level window (no parent) captioned "AlertForm", with no kind and
    // no grid yet, identifier 0. Attaches the window to the router of
    // Connection (the process-wide session manager unless a test passes its
    // own; the router is made and registered there by the first window). The
    // window keeps only a weak reference to the router, which the session
    // manager owns: either may go first.
    explicit TAlertForm(TMainConnection* Connection = MainConnection());
    // Detaches the window from its router (if that still exists) and calls
    // FormDestroy.
    ~TAlertForm() override;
    TAlertForm(const TAlertForm&) = delete;
    TAlertForm& operator=(const TAlertForm&) = delete;

    // The identifier that an alert's "w_id" must equal; 0 until a kind is
    // given.
    qint32 w_id = 0;

    // Applies one alert message: parses it and applies it when its "w_id"
    // is this window's identifier (alerts from the session come through the
    // router instead, to ApplyParsedAlert). May raise only on a fault of the
    // program; for routed alerts the router absorbs that.
    void ApplyAlert(const QByteArray& Data);

    // TAlertTarget: the identifier, or nothing while the window has no grid.
    std::optional<qint32> TargetId() const override;
    // Applies an alert already parsed, if its "w_id" is this window's and
    // the window has a kind, and tells whether it was applied (by the rule of
    // the window's kind) and what it made new. Hands the rows to the grid
    // when they changed, unless paused; tells the alerting what is new.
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
    // empty list to its grid at once, paused or not; other kinds are left
    // alone.
    void ClearWindow();
    // Handler of ClearWindowMenuItem.
    void ClearWindowMenuItemClick();
    // Handler of ExpireBollingersTimer: a Bollinger window drops the rows
    // whose last "add" lies BollingerLifetimeSecs or more in the past and,
    // unless paused, hands the rest to its grid; other windows do nothing.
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

    // The kind of the window's grid. A window without a kind answers
    // gkQuickStrike, as it always has; HasGrid() (or Kind()) tells the two
    // apart.
    TGridKind GridKind() const { return FKind ? FKind->GridKind() : gkQuickStrike; }
    // Whether the window has been given its kind, and with it its grid.
    bool HasGrid() const { return FKind != nullptr; }
    // The window's kind object; null before a kind is given.
    const TAlertWindowKind* Kind() const { return FKind.get(); }

    // The window's rows (its own lists, not the grids' copies); empty for the
    // other kinds and before a kind is given.
    const TQuickStrikeEntries& QuickStrikeList() const;
    const TBollingerEntries& BollingerList() const;
    const TQuickStrikeEntries& SymbolOnlyList() const;
    const TPointsTopListEntries& PointsList() const;

    // The grid of the window's kind, null for the other kinds and before a
    // kind is given. Owned by the window (Qt child).
    TQuickStrikeGrid* QuickStrikeGrid() const;
    TBollingerGrid* BollingerGrid() const;
    TSymbolOnlyGrid* SymbolOnlyGrid() const;
    TPointsTopListGrid* PointsGrid() const;

    // The popup menu attached to the window: ClearPopup for quick strike and
    // symbol-only windows, AlertPopup (the same without "Clear Window") for
    // the other kinds, null before a kind is given.
    QMenu* PopupMenu() const { return FPopupMenu; }

    // Pausing: the rows stay current, the grid keeps showing what it showed
    // (until the window is cleared); un-pausing hands it the current rows at
    // once. Handler of PauseMenuItem.
    void SetPaused(bool Paused);
    bool Paused() const { return FPaused; }

    // The session lost its connection at Since (invalid: it works): the
    // title says since when and the grid is dimmed, as its rows may be stale.
    void SetDisconnectedSince(const QDateTime& Since);

    // The window's sound, notification and symbol filter. Owned by the window
    // (Qt child).
    TWindowAlerting* Alerting() const { return FAlerting; }
    // The link colour's submenu and band. Owned by the window (Qt child).
    TWindowLinkColor* LinkColor() const { return FLinkColor; }

    // Replaces the clock (default: QDateTime::currentDateTimeUtc).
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
    // Makes the kind object of Kind, whose grid fills the window, and
    // attaches ClearPopup where the kind can be cleared, AlertPopup
    // otherwise.
    void CreateGrid(TGridKind Kind);
    // The kind object if it is a K, else null.
    template <typename K>
    const K* KindAs() const
    {
        return dynamic_cast<const K*>(FKind.get());
    }
    // Tells the router that the identifier or the grid changed.
    void Retarget();
    // Sets the caption and shows it as the title.
    void SetCaption(const QString& Caption);

    QDateTime Now() const;

    // The rows and the grid of the window's kind; null: no kind yet. Made
    // once, never replaced. Destroyed before the grid (a Qt child, deleted
    // by ~QWidget after the members), which paints nothing meanwhile.
    std::unique_ptr<TAlertWindowKind> FKind;
    QString FCaption;
    QByteArray FCaptionUtf8; // encoded once, for observers on the alert path

    QMenu* FPopupMenu = nullptr; // ClearPopup or AlertPopup once attached, not owned separately
    TWindowAlerting* FAlerting = nullptr; // owned (Qt child)
    TWindowLinkColor* FLinkColor = nullptr; // owned (Qt child)
    bool FPaused = false;
    TClock FClock;
    bool FDestructionPermitted = false;
    std::weak_ptr<TAlertRouter> FRouter; // the session manager's listener owns it
};
