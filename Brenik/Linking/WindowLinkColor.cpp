/*
 * Gives an alert window a link-colour menu and a coloured band, both driven by the LinkColor text
 * in the window's alerting settings. Picking a menu item writes the chosen name into those
 * settings through ChangeSettings. ShowColor reads them back on SettingsApplied, at construction
 * and when a grid is set, and updates the checked item, the menu title, the band and the grid.
 */
#include "WindowLinkColor.h"

#include "AlertGrid.h"
#include "Alerting/WindowAlerting.h"
#include "Linking/LinkColors.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QSignalBlocker>
#include <QWidget>

TWindowLinkColor::TWindowLinkColor(QWidget* Window, TWindowAlerting* Alerting)
    : QObject(Window), FAlerting(Alerting)
{
    Menu = new QMenu(QStringLiteral("Link colour"), Window);
    Menu->setObjectName(QStringLiteral("LinkColorMenu"));
    FGroup = new QActionGroup(this);
    FGroup->setExclusive(true);
    // Starting at -1 puts "None" first, so a colour's item sits at ColorMenuItems[colour + 1].
    for (int color = -1; color < LinkColorCount; ++color) {
        QAction* item = color < 0 ? new QAction(QStringLiteral("None"), this)
                                  : new QAction(LinkColorIcon(color), LinkColorName(color), this);
        item->setCheckable(true);
        FGroup->addAction(item);
        Menu->addAction(item);
        ColorMenuItems << item;
        connect(item, &QAction::triggered, this, [this, color] { Pick(color); });
    }

    Band = new QWidget(Window);
    Band->setObjectName(QStringLiteral("LinkColorBand"));
    Band->setFixedHeight(BandHeight);
    Band->setAutoFillBackground(true);
    Band->hide();

    connect(Alerting, &TWindowAlerting::SettingsApplied, this, &TWindowLinkColor::ShowColor);
    ShowColor();
}

TWindowLinkColor::~TWindowLinkColor() = default;

void TWindowLinkColor::SetGrid(TAlertGrid* Grid)
{
    FGrid = Grid;
    ShowColor();
}

void TWindowLinkColor::Pick(int Color)
{
    // With the alerting gone, the QPointer is null and picking does nothing.
    if (!FAlerting)
        return;
    TWindowAlertSettings settings = FAlerting->Settings();
    // None is stored as empty text; the menu, band and grid change only when ShowColor runs, not
    // here.
    settings.LinkColor = Color < 0 ? QString() : LinkColorName(Color);
    FAlerting->ChangeSettings(settings);
}

void TWindowLinkColor::ShowColor()
{
    if (!FAlerting)
        return;
    // An empty or unknown name gives -1, which checks "None" at index 0 and hides the band.
    const int color = LinkColorIndex(FAlerting->Settings().LinkColor);
    {
        // The group's signals are held while the item matching the setting is checked.
        const QSignalBlocker block(FGroup);
        ColorMenuItems.at(color + 1)->setChecked(true);
    }
    const QString name = color < 0 ? QString() : LinkColorName(color);
    Menu->setTitle(color < 0 ? QStringLiteral("Link colour") : QStringLiteral("Link colour: ") + name);
    // The grid gets the name, empty for none, and only while it still exists.
    if (FGrid)
        FGrid->SetLinkColor(name);
    if (color < 0) {
        Band->hide();
        return;
    }
    QPalette palette = Band->palette();
    palette.setColor(QPalette::Window, LinkColorDisplay(color));
    Band->setPalette(palette);
    Band->setToolTip(QStringLiteral("Link colour: ") + name);
    Band->setAccessibleName(QStringLiteral("Link colour: ") + name);
    Band->show();
}
