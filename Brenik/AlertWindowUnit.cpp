#include "AlertWindowUnit.h"

#include "ErrorBox.h"
#include "IniFiles.h"
#include "MiscDebugWindows.h"
#include "Alerting/WindowAlerting.h"
#include "Linking/WindowLinkColor.h"
#include "Pipeline/ParsedAlert.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QMenu>
#include <QShortcut>
#include <QSignalBlocker>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const char* const UnitName = "AlertWindowUnit";

// Set once the application has announced that it is quitting; from then on
// the windows going away is the normal end of the run.
bool GApplicationQuitting = false;

void WatchForQuit()
{
    static bool Connected = false;
    if (Connected || !QCoreApplication::instance())
        return;
    Connected = true;
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                     [] { GApplicationQuitting = true; });
}

struct TStandardWindow {
    const char* Title;
    TGridKind Kind;
    bool HasColor;
    quint32 Color; // 0x00BBGGRR
};

// Windows 1 to 8. Bollinger windows colour their figures by sign instead.
const TStandardWindow StandardWindows[8] = {
    {"Quickstrike Down", gkQuickStrike, true, 0x004B4BFF},
    {"Quickstrike Up", gkQuickStrike, true, 0x0064FF64},
    {"Bollinger Long (NASDAQ)", gkBollinger, false, 0},
    {"Bollinger Short (NASDAQ)", gkBollinger, false, 0},
    {"Bollinger Long (NYSE)", gkBollinger, false, 0},
    {"Bollinger Short (NYSE)", gkBollinger, false, 0},
    {"Break Lo 5", gkSymbolOnly, true, 0x0000FFFF},
    {"Break Hi 5", gkSymbolOnly, true, 0x00FFFF00},
};

} // namespace

// ---------------------------------------------------------------- TAlertForm

TAlertForm::TAlertForm(TMainConnection* Connection)
    : QWidget(nullptr)
{
    WatchForQuit();
    SetCaption(QStringLiteral("AlertForm"));
    resize(DesignWidth, DesignHeight);
    // Closing only hides the window; it must not keep the program running
    // once the main window has closed.
    setAttribute(Qt::WA_QuitOnClose, false);

    // The grids take this font: set it before any grid exists.
    QFont Font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    Font.setPixelSize(FontPixelSize);
    Font.setBold(false);
    Font.setItalic(false);
    setFont(Font);

    auto* Layout = new QVBoxLayout(this); // owned by the window
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(0);

    ExpireBollingersTimer = new QTimer(this);
    ExpireBollingersTimer->setInterval(ExpirePeriodMs);
    connect(ExpireBollingersTimer, &QTimer::timeout, this, [this] {
        try {
            ExpireBollingersTimerTimer();
        } catch (const std::exception& E) {
            ReportException(E, QStringLiteral("AlertWindowUnit, TAlertForm.ExpireBollingersTimerTimer"));
        }
    });
    ExpireBollingersTimer->start();

    ClearPopup = new QMenu(this);
    ClearWindowMenuItem = ClearPopup->addAction(QStringLiteral("Clear Window"));
    connect(ClearWindowMenuItem, &QAction::triggered, this,
            [this] { RunShowingErrors([this] { ClearWindowMenuItemClick(); }); });

    FAlerting = new TWindowAlerting(this);
    PauseMenuItem = new QAction(QStringLiteral("Pause"), this);
    PauseMenuItem->setCheckable(true);
    connect(PauseMenuItem, &QAction::toggled, this, [this](bool On) { RunShowingErrors([&] { SetPaused(On); }); });
    ClearPopup->addSeparator();
    FAlerting->AddMenuItems(*ClearPopup);
    ClearPopup->addAction(PauseMenuItem);
    AlertPopup = new QMenu(this);
    FAlerting->AddMenuItems(*AlertPopup);
    AlertPopup->addAction(PauseMenuItem);
    // The link colour: its submenu in both menus, its band above the grid.
    FLinkColor = new TWindowLinkColor(this, FAlerting);
    ClearPopup->addMenu(FLinkColor->Menu);
    AlertPopup->addMenu(FLinkColor->Menu);
    Layout->addWidget(FLinkColor->Band);

    // Shift+F10 opens the context menu as the Menu key does.
    auto* MenuKey = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), this); // owned by the window
    MenuKey->setContext(Qt::WindowShortcut);
    connect(MenuKey, &QShortcut::activated, this, [this] {
        if (FPopupMenu)
            FPopupMenu->popup(mapToGlobal(QPoint(width() / 4, height() / 4)));
    });

    FormCreate(Connection);
}

TAlertForm::~TAlertForm()
{
    if (const auto Router = FRouter.lock())
        Router->Detach(this);
    FormDestroy();
}

void TAlertForm::FormCreate(TMainConnection* Connection)
{
    Assert(Connection != nullptr, UnitName);
    // The router is registered with the session manager once, by its first
    // window, and hands each alert only to the windows it targets; a window
    // leaves it when destroyed.
    const std::shared_ptr<TAlertRouter> Router = TAlertRouter::For(*Connection);
    Router->Attach(this);
    FRouter = Router;
}

void TAlertForm::SetCaption(const QString& Caption)
{
    FCaption = Caption;
    FCaptionUtf8 = Caption.toUtf8();
    // The title adds the window's state to the caption (Alerting/WindowTitle.h).
    if (FAlerting)
        FAlerting->SetCaption(Caption);
    else
        setWindowTitle(Caption);
}

void TAlertForm::Retarget()
{
    if (const auto Router = FRouter.lock())
        Router->Retarget();
}

std::optional<qint32> TAlertForm::TargetId() const
{
    // A window that was never given a kind shows nothing, whatever the alert.
    if (!HasGrid())
        return std::nullopt;
    return w_id;
}

void TAlertForm::FormDestroy()
{
    const bool Running = QCoreApplication::instance() && !QCoreApplication::closingDown()
        && !GApplicationQuitting && QThread::currentThread()->loopLevel() > 0;
    if (!Running || FDestructionPermitted)
        return;
    ReportException(EAssertionFailed(QString::fromLatin1(UnitName), QStringLiteral("Assertion failure")),
                    QStringLiteral("AlertWindowUnit, TAlertForm.FormDestroy"));
}

void TAlertForm::SetClock(TClock Clock)
{
    FClock = std::move(Clock);
}

QDateTime TAlertForm::Now() const
{
    // UTC: the time only ever meets other times of this clock, and a local
    // time costs a look at the time zone file on every alert.
    return FClock ? FClock() : QDateTime::currentDateTimeUtc();
}

void TAlertForm::CreateGrid(TGridKind Kind)
{
    Assert(!HasGrid(), UnitName);
    FKind = MakeAlertWindowKind(Kind, TKindHost{*this, *FAlerting, [this] { return Now(); }});
    Assert(FKind != nullptr, UnitName);
    QWidget* Grid = FKind->GridWidget();
    layout()->addWidget(Grid);
    Grid->show();
    FLinkColor->SetGrid(qobject_cast<TAlertGrid*>(Grid));
    // Size the grid to the client area now, shown or not: a symbol-only grid
    // lays its cells out by its size, and alerts arrive while windows are
    // hidden.
    layout()->activate();
    FPopupMenu = FKind->Clears() ? ClearPopup : AlertPopup;
}

void TAlertForm::SetKind(int Kind)
{
    Assert(Kind >= 1 && Kind <= 8, UnitName);
    Assert(!HasGrid(), UnitName);
    const TStandardWindow& Definition = StandardWindows[Kind - 1];
    w_id = Kind;
    SetCaption(QString::fromLatin1(Definition.Title));
    CreateGrid(Definition.Kind);
    if (Definition.HasColor)
        FKind->SetTextColor(Definition.Color);
    Retarget();
}

void TAlertForm::LoadDefinition(const TIniFile& Ini, const QString& Section)
{
    Assert(!HasGrid(), UnitName);
    w_id = IntegerOrDefault(Ini.ReadString(Section, QStringLiteral("w_id"), QString()).toUtf8(), -1);
    SetCaption(Ini.ReadString(Section, QStringLiteral("title"), QStringLiteral("Alerts")));
    const quint32 Color = static_cast<quint32>(IntegerOrDefault(
        Ini.ReadString(Section, QStringLiteral("color"), QString()).toUtf8(), static_cast<qint32>(DefaultColor)));
    const QString Display = Ini.ReadString(Section, QStringLiteral("display"), QString());
    TGridKind Kind = gkQuickStrike;
    if (Display == QLatin1String("set"))
        Kind = gkBollinger;
    else if (Display == QLatin1String("symbol"))
        Kind = gkSymbolOnly;
    else if (Display == QLatin1String("pointslist"))
        Kind = gkPointsTopList;
    CreateGrid(Kind);
    FKind->SetTextColor(Color);
    Retarget();
}

void TAlertForm::ApplyAlert(const QByteArray& Data)
{
    const TParsedAlert Alert(Data);
    ApplyParsedAlert(Alert);
}

TApplyOutcome TAlertForm::ApplyParsedAlert(const TParsedAlert& Alert)
{
    TApplyOutcome Outcome;
    if (Alert.WindowId() != w_id)
        return Outcome;
    // A window that was never given a kind shows nothing, whatever the alert.
    if (!FKind)
        return Outcome;
    const bool Changed = FKind->Apply(Alert, Outcome);
    // A paused grid keeps what it shows; SetPaused(false) catches up.
    if (Changed && !FPaused)
        FKind->ShowRows();
    if (Outcome.IsNew() && FAlerting->Listening())
        FAlerting->Arrived(Outcome);
    return Outcome;
}

void TAlertForm::SetPaused(bool Paused)
{
    if (Paused == FPaused)
        return;
    FPaused = Paused;
    FAlerting->SetPaused(Paused);
    {
        const QSignalBlocker Block(PauseMenuItem);
        PauseMenuItem->setChecked(Paused);
    }
    if (!Paused && FKind)
        FKind->ShowRows();
}

void TAlertForm::SetDisconnectedSince(const QDateTime& Since)
{
    FAlerting->SetDisconnectedSince(Since);
    for (TDrawGrid* Grid : findChildren<TDrawGrid*>(Qt::FindDirectChildrenOnly))
        Grid->SetDimmed(Since.isValid());
}

void TAlertForm::ClearWindow()
{
    if (FKind)
        FKind->Clear();
}

void TAlertForm::ClearWindowMenuItemClick()
{
    ClearWindow();
}

void TAlertForm::ExpireBollingersTimerTimer()
{
    if (!FKind || !FKind->Expire())
        return;
    if (!FPaused)
        FKind->ShowRows();
}

// ------------------------------------------------------------ rows and grids

namespace {

// What a window without rows of a kind shows for them.
const TQuickStrikeEntries NoQuickStrikeRows;
const TBollingerEntries NoBollingerRows;
const TPointsTopListEntries NoPointsRows;

} // namespace

const TQuickStrikeEntries& TAlertForm::QuickStrikeList() const
{
    const auto* Kind = KindAs<TQuickStrikeKind>();
    return Kind ? Kind->QuickStrikeList() : NoQuickStrikeRows;
}

const TBollingerEntries& TAlertForm::BollingerList() const
{
    const auto* Kind = KindAs<TBollingerKind>();
    return Kind ? Kind->BollingerList() : NoBollingerRows;
}

const TQuickStrikeEntries& TAlertForm::SymbolOnlyList() const
{
    const auto* Kind = KindAs<TSymbolOnlyKind>();
    return Kind ? Kind->SymbolOnlyList() : NoQuickStrikeRows;
}

const TPointsTopListEntries& TAlertForm::PointsList() const
{
    const auto* Kind = KindAs<TPointsTopListKind>();
    return Kind ? Kind->PointsList() : NoPointsRows;
}

TQuickStrikeGrid* TAlertForm::QuickStrikeGrid() const
{
    const auto* Kind = KindAs<TQuickStrikeKind>();
    return Kind ? Kind->QuickStrikeGrid() : nullptr;
}

TBollingerGrid* TAlertForm::BollingerGrid() const
{
    const auto* Kind = KindAs<TBollingerKind>();
    return Kind ? Kind->BollingerGrid() : nullptr;
}

TSymbolOnlyGrid* TAlertForm::SymbolOnlyGrid() const
{
    const auto* Kind = KindAs<TSymbolOnlyKind>();
    return Kind ? Kind->SymbolOnlyGrid() : nullptr;
}

TPointsTopListGrid* TAlertForm::PointsGrid() const
{
    const auto* Kind = KindAs<TPointsTopListKind>();
    return Kind ? Kind->PointsGrid() : nullptr;
}

void TAlertForm::contextMenuEvent(QContextMenuEvent* Event)
{
    if (!FPopupMenu) {
        Event->ignore();
        return;
    }
    FPopupMenu->popup(Event->globalPos());
    Event->accept();
}
