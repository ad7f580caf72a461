// An alert window's link colour as the user picks and sees it (what the
// colours do: Linking/LinkColors.h).
//
// The colour is the window's "LinkColor" setting (TWindowAlerting::Settings),
// saved and loaded with the rest of its alerting. Rules:
//   - Menu, the "Link colour" submenu for the window's context menus, holds
//     "None" and the six colours (LinkColorNames, each with its swatch),
//     checkable and exclusive, the window's own checked. Its title names the
//     colour ("Link colour: Red"; "Link colour" for none), so the colour is
//     never told by colour alone. Picking an item is a change by the user
//     (TWindowAlerting::ChangeSettings): the owner saves it at once.
//   - Band, for the window's layout above the grid, is shown only while the
//     window has a colour: BandHeight pixels filled with the colour's
//     display colour, its tooltip naming the colour. Hidden, it takes no
//     room, so a window without a colour looks as it always has. Nothing on
//     the alert path touches it.
//   - The window's grid (SetGrid) carries the colour in its clicks
//     (TAlertGrid::SetLinkColor).
//   - Every new set of settings, the user's or the owner's
//     (TWindowAlerting::SettingsApplied), updates the three.
//
// Owned by its alert window (Qt child), as are Menu and Band. The window's
// alerting is only looked at while it exists.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QAction;
class QActionGroup;
class QMenu;
class QWidget;
class TAlertGrid;
class TWindowAlerting;

class TWindowLinkColor : public QObject {
    Q_OBJECT
public:
    static constexpr int BandHeight = 4;

    // Window: the alert window, Qt parent of this object, Menu and Band.
    TWindowLinkColor(QWidget* Window, TWindowAlerting* Alerting);
    ~TWindowLinkColor() override;
    TWindowLinkColor(const TWindowLinkColor&) = delete;
    TWindowLinkColor& operator=(const TWindowLinkColor&) = delete;

    // The grid of the window, once it has one (not owned; may go first).
    void SetGrid(TAlertGrid* Grid);

    QMenu* Menu = nullptr;
    QList<QAction*> ColorMenuItems; // "None", then the colours in LinkColorNames' order
    QWidget* Band = nullptr;

private:
    void ShowColor();
    void Pick(int Color); // -1: none

    QPointer<TWindowAlerting> FAlerting;
    QPointer<TAlertGrid> FGrid;
    QActionGroup* FGroup = nullptr; // owned through the Qt parent (this)
};
