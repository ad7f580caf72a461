#include "AlertWindowUnit.h"

#include "ErrorBox.h"
#include "IniFiles.h"
#include "MiscDebugWindows.h"
#include "StringStringHashtables.h"
#include "UrlEncode.h"
#include "Alerting/WindowAlerting.h"
#include "Pipeline/ParsedAlert.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QShortcut>
#include <QSignalBlocker>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const char* const UnitName = "AlertWindowUnit";
const QByteArray LineEnd("\r\n");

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

int DigitValue(char C, int Base)
{
    int V = -1;
    if (C >= '0' && C <= '9')
        V = C - '0';
    else if (Base == 16 && ((C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F')))
        V = HexDigitValue(C);
    return V;
}

} // namespace

// ------------------------------------------------------------ free functions

void SplitAt(const QByteArray& Separator, const QByteArray& Text, QByteArray& Before, QByteArray& After)
{
    const qsizetype At = Text.indexOf(Separator);
    if (At < 0) {
        Before = Text;
        After.clear();
        return;
    }
    // Copies first: Before or After may be the same object as Text.
    QByteArray Ahead = Text.left(At);
    QByteArray Behind = Text.mid(At + Separator.size());
    Before = std::move(Ahead);
    After = std::move(Behind);
}

void ParseAlertFields(const QByteArray& Text, tHashTable& Table)
{
    ForEachFieldPair(Text, [&Table](QByteArrayView Key, QByteArrayView Value) {
        Table.Put(UrlDecode(Key.toByteArray()), UrlDecode(Value.toByteArray()));
    });
}

bool TryParseInteger(QByteArrayView Text, qint32& Value)
{
    qsizetype I = 0;
    bool Negative = false;
    if (I < Text.size() && (Text[I] == '+' || Text[I] == '-')) {
        Negative = Text[I] == '-';
        ++I;
    }
    int Base = 10;
    if (I < Text.size() && Text[I] == '$') {
        Base = 16;
        I += 1;
    } else if (I + 1 < Text.size() && Text[I] == '0' && (Text[I + 1] == 'x' || Text[I + 1] == 'X')) {
        Base = 16;
        I += 2;
    }
    const qsizetype Digits = Text.size() - I;
    if (Digits <= 0 || (Base == 16 && Digits > 8))
        return false;
    quint64 Magnitude = 0;
    for (; I < Text.size(); ++I) {
        const int D = DigitValue(Text[I], Base);
        if (D < 0)
            return false;
        Magnitude = Magnitude * static_cast<quint64>(Base) + static_cast<quint64>(D);
        if (Base == 10 && Magnitude > 0x80000000ull)
            return false;
    }
    if (Base == 16) {
        // A 32-bit pattern, as colours are written.
        const quint32 Pattern = static_cast<quint32>(Magnitude);
        Value = static_cast<qint32>(Negative ? 0u - Pattern : Pattern);
        return true;
    }
    if (!Negative && Magnitude > 0x7FFFFFFFull)
        return false;
    Value = Negative ? static_cast<qint32>(-static_cast<qint64>(Magnitude)) : static_cast<qint32>(Magnitude);
    return true;
}

qint32 IntegerOrDefault(QByteArrayView Text, qint32 Default)
{
    qint32 Value = Default;
    return TryParseInteger(Text, Value) ? Value : Default;
}

double AlertNumber(const QByteArray& Text)
{
    const double Missing = std::numeric_limits<double>::quiet_NaN();
    if (Text.isEmpty())
        return Missing;
    QLocale C = QLocale::c();
    C.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    bool Ok = false;
    const double Value = C.toDouble(QString::fromLatin1(Text), &Ok);
    return Ok && std::isfinite(Value) ? Value : Missing;
}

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

bool TAlertForm::HasGrid() const
{
    return FQuickStrikeGrid || FBollingerGrid || FSymbolOnlyGrid || FPointsGrid;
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
    QWidget* Grid = nullptr;
    switch (Kind) {
    case gkQuickStrike:
        Grid = FQuickStrikeGrid = new TQuickStrikeGrid(this);
        break;
    case gkBollinger:
        Grid = FBollingerGrid = new TBollingerGrid(this);
        break;
    case gkSymbolOnly:
        Grid = FSymbolOnlyGrid = new TSymbolOnlyGrid(this);
        break;
    case gkPointsTopList:
        Grid = FPointsGrid = new TPointsTopListGrid(this);
        break;
    }
    Assert(Grid != nullptr, UnitName);
    layout()->addWidget(Grid);
    Grid->show();
    // Size the grid to the client area now, shown or not: a symbol-only grid
    // lays its cells out by its size, and alerts arrive while windows are
    // hidden.
    layout()->activate();
    FPopupMenu = Kind == gkQuickStrike || Kind == gkSymbolOnly ? ClearPopup : AlertPopup;
    FGridKind = Kind;
}

void TAlertForm::SetGridTextColor(quint32 Color)
{
    if (FQuickStrikeGrid)
        FQuickStrikeGrid->FTextColor = Color;
    if (FSymbolOnlyGrid)
        FSymbolOnlyGrid->FTextColor = Color;
    if (FPointsGrid)
        FPointsGrid->FTextColor = Color;
    // A Bollinger grid colours by sign and ignores the colour.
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
        SetGridTextColor(Definition.Color);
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
    SetGridTextColor(Color);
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
    if (!HasGrid())
        return Outcome;
    bool Changed = false;
    switch (FGridKind) {
    case gkQuickStrike:
        Changed = ApplyQuickStrike(Alert, FQuickStrikeList, Outcome);
        break;
    case gkSymbolOnly:
        Changed = ApplyQuickStrike(Alert, FSymbolOnlyList, Outcome);
        break;
    case gkBollinger:
        Changed = ApplyBollinger(Alert, Outcome);
        break;
    case gkPointsTopList:
        Changed = ApplyPointsTopList(Alert, Outcome);
        break;
    }
    // A paused grid keeps what it shows; SetPaused(false) catches up.
    if (Changed && !FPaused)
        ShowRows();
    if (Outcome.IsNew() && FAlerting->Listening())
        FAlerting->Arrived(Outcome);
    return Outcome;
}

void TAlertForm::ShowRows()
{
    switch (FGridKind) {
    case gkQuickStrike:
        FQuickStrikeGrid->SetEntries(FQuickStrikeList);
        break;
    case gkSymbolOnly:
        FSymbolOnlyGrid->SetEntries(FSymbolOnlyList);
        break;
    case gkBollinger:
        // The grid reads the rows where they are kept for it: no copy.
        FBollingerGrid->ShowEntries(FBollingerList.HandOver());
        break;
    case gkPointsTopList:
        FPointsGrid->SetEntries(FPointsList);
        break;
    }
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
    if (!Paused && HasGrid())
        ShowRows();
}

void TAlertForm::SetDisconnectedSince(const QDateTime& Since)
{
    FAlerting->SetDisconnectedSince(Since);
    for (TDrawGrid* Grid : findChildren<TDrawGrid*>(Qt::FindDirectChildrenOnly))
        Grid->SetDimmed(Since.isValid());
}

bool TAlertForm::ApplyQuickStrike(const TParsedAlert& Fields, TQuickStrikeEntries& List, TApplyOutcome& Outcome)
{
    const QByteArrayView Symbol = Fields.Field("symbol");
    if (FAlerting->Filtering() && !FAlerting->Shows(Symbol))
        return false; // never takes a row, so never counts against MaxListRows
    Outcome.Applied = true;
    // Constant time and no allocation: the list is a ring that the grid's
    // copy shares, and the new row reuses the storage of one long dropped.
    List.EmplaceFront(
        [&](TQuickStrikeEntry& Entry) {
            AssignReusing(Entry.Symbol, Symbol);
            Entry.Last = Fields.Number("last");
            Entry.PrevClose = Fields.Number("prev_close");
            Entry.SmaDivergence = Fields.Number("sma_divergence");
            AssignReusing(Entry.Time, Fields.Field("time"));
        },
        MaxListRows);
    Outcome.NewCount = 1;
    if (!Symbol.isEmpty())
        Outcome.Symbols.append(List.front().Symbol);
    return true;
}

bool TAlertForm::ApplyBollinger(const TParsedAlert& Fields, TApplyOutcome& Outcome)
{
    TBollingerEntry Entry;
    Entry.Symbol = Fields.FieldBytes("symbol");
    Entry.Time = Now();

    const QByteArrayView Action = Fields.Field("action");
    if (Action == "add") {
        // Only an "add" is filtered: a "delete" still removes a row that was
        // added before the filter hid its symbol.
        if (FAlerting->Filtering() && !FAlerting->Shows(Entry.Symbol))
            return false;
        Entry.Last = Fields.Number("last");
        Entry.PrevClose = Fields.Number("prev_close");
        Entry.DistFromBB = Fields.Number("dist_from_bb");
        // Applied even when only the row's life is renewed: the window shows
        // this alert's figures. Nothing to show changed then, so the grid is
        // not told.
        Outcome.Applied = true;
        bool NewSymbol = false;
        if (FBollingerList.Add(Entry, &NewSymbol) == TBollingerRows::TimeOnly)
            return false;
        if (NewSymbol) {
            Outcome.NewCount = 1;
            if (!Entry.Symbol.isEmpty())
                Outcome.Symbols.append(Entry.Symbol);
        }
        return true;
    }
    if (Action == "delete" && FBollingerList.Delete(Entry.Symbol)) {
        Outcome.Applied = true;
        return true;
    }
    return false; // a row not shown, or an action the window does not know
}

bool TAlertForm::ApplyPointsTopList(const TParsedAlert& Fields, TApplyOutcome& Outcome)
{
    // The rows shown before, to tell which symbols are new (a list of a few
    // dozen rows at most: a scan costs less than a set).
    const TPointsTopListEntries Before = std::move(FPointsList);
    FPointsList.clear();
    const bool Filtering = FAlerting->Filtering();
    QByteArray Key;
    bool AnyHidden = false;
    for (qint64 N = 0;; ++N) {
        const QByteArray Suffix = QByteArray::number(N);
        TPointsTopListEntry Entry;
        Key = "symbol" + Suffix;
        Entry.Symbol = Fields.FieldBytes(Key);
        Key = "last" + Suffix;
        Entry.Last = Fields.Number(Key);
        Key = "change" + Suffix;
        Entry.Change = Fields.Number(Key);
        if (Entry.Symbol.isEmpty() || std::isnan(Entry.Last) || std::isnan(Entry.Change))
            break;
        if (Filtering && !FAlerting->Shows(Entry.Symbol)) {
            AnyHidden = true;
            continue;
        }
        const bool WasShown = std::any_of(Before.cbegin(), Before.cend(),
                                          [&Entry](const TPointsTopListEntry& Old) { return Old.Symbol == Entry.Symbol; });
        if (!WasShown) {
            ++Outcome.NewCount;
            Outcome.Symbols.append(Entry.Symbol);
        }
        FPointsList.append(Entry);
    }
    // The list replaces the one shown either way; the alert shows unless the
    // filter hid every row it brought (an empty list shows as one).
    Outcome.Applied = !FPointsList.isEmpty() || !AnyHidden;
    return true;
}

void TAlertForm::ClearWindow()
{
    if (FGridKind == gkQuickStrike && FQuickStrikeGrid) {
        FQuickStrikeList.clear();
        FQuickStrikeGrid->SetEntries(FQuickStrikeList);
    } else if (FGridKind == gkSymbolOnly && FSymbolOnlyGrid) {
        FSymbolOnlyList.clear();
        FSymbolOnlyGrid->SetEntries(FSymbolOnlyList);
    }
}

void TAlertForm::ClearWindowMenuItemClick()
{
    ClearWindow();
}

void TAlertForm::ExpireBollingersTimerTimer()
{
    if (FGridKind != gkBollinger || !FBollingerGrid)
        return;
    if (!FBollingerList.Expire(Now(), BollingerLifetimeSecs))
        return;
    if (!FPaused)
        FBollingerGrid->ShowEntries(FBollingerList.HandOver());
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
