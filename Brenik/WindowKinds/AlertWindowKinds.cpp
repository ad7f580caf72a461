#include "AlertWindowKinds.h"

#include "Alerting/WindowAlerting.h"
#include "Pipeline/ParsedAlert.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

namespace {

// The rule of quick strike and symbol-only windows, for an alert whose
// Symbol the window shows: the alert's row goes in front, the newest
// MaxListRows stay.
void ApplyNewestFirst(const TParsedAlert& Fields, QByteArrayView Symbol, TQuickStrikeEntries& List, TApplyOutcome& Outcome)
{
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
        TAlertWindowKind::MaxListRows);
    Outcome.NewCount = 1;
    if (!Symbol.isEmpty())
        Outcome.Symbols.append(List.front().Symbol);
}

} // namespace

bool TAlertWindowKind::Hides(QByteArrayView Symbol) const
{
    return FAlerting.Filtering() && !FAlerting.Shows(Symbol);
}

bool TAlertWindowKind::OutOfRange(const TParsedAlert& Fields) const
{
    // The figures are read here only while a range is set; the row reads
    // them again, which the unfiltered path never pays for.
    return FAlerting.RangeFiltering() && !FAlerting.InRange(Fields.Number("last"), Fields.Number("prev_close"));
}

std::unique_ptr<TAlertWindowKind> MakeAlertWindowKind(TGridKind Kind, const TKindHost& Host)
{
    switch (Kind) {
    case gkQuickStrike:
        return std::make_unique<TQuickStrikeKind>(Host);
    case gkBollinger:
        return std::make_unique<TBollingerKind>(Host);
    case gkSymbolOnly:
        return std::make_unique<TSymbolOnlyKind>(Host);
    case gkPointsTopList:
        return std::make_unique<TPointsTopListKind>(Host);
    }
    return nullptr;
}

// ------------------------------------------------------------ quick strike

TQuickStrikeKind::TQuickStrikeKind(const TKindHost& Host)
    : TAlertWindowKind(Host), FQuickStrikeGrid(new TQuickStrikeGrid(&Host.Window))
{
}

QWidget* TQuickStrikeKind::GridWidget() const
{
    return FQuickStrikeGrid;
}

void TQuickStrikeKind::SetTextColor(quint32 Color)
{
    FQuickStrikeGrid->FTextColor = Color;
}

bool TQuickStrikeKind::Apply(const TParsedAlert& Alert, TApplyOutcome& Outcome)
{
    const QByteArrayView Symbol = Alert.Field("symbol");
    if (Hides(Symbol) || OutOfRange(Alert))
        return false; // never takes a row, so never counts against MaxListRows
    ApplyNewestFirst(Alert, Symbol, FQuickStrikeList, Outcome);
    return true;
}

void TQuickStrikeKind::ShowRows()
{
    FQuickStrikeGrid->SetEntries(FQuickStrikeList);
}

void TQuickStrikeKind::Clear()
{
    FQuickStrikeList.clear();
    FQuickStrikeGrid->SetEntries(FQuickStrikeList);
}

// ------------------------------------------------------------ symbol-only

TSymbolOnlyKind::TSymbolOnlyKind(const TKindHost& Host)
    : TAlertWindowKind(Host), FSymbolOnlyGrid(new TSymbolOnlyGrid(&Host.Window))
{
}

QWidget* TSymbolOnlyKind::GridWidget() const
{
    return FSymbolOnlyGrid;
}

void TSymbolOnlyKind::SetTextColor(quint32 Color)
{
    FSymbolOnlyGrid->FTextColor = Color;
}

bool TSymbolOnlyKind::Apply(const TParsedAlert& Alert, TApplyOutcome& Outcome)
{
    const QByteArrayView Symbol = Alert.Field("symbol");
    if (Hides(Symbol) || OutOfRange(Alert))
        return false; // never takes a row, so never counts against MaxListRows
    ApplyNewestFirst(Alert, Symbol, FSymbolOnlyList, Outcome);
    return true;
}

void TSymbolOnlyKind::ShowRows()
{
    FSymbolOnlyGrid->SetEntries(FSymbolOnlyList);
}

void TSymbolOnlyKind::Clear()
{
    FSymbolOnlyList.clear();
    FSymbolOnlyGrid->SetEntries(FSymbolOnlyList);
}

// ------------------------------------------------------------ Bollinger

TBollingerKind::TBollingerKind(const TKindHost& Host)
    : TAlertWindowKind(Host), FBollingerGrid(new TBollingerGrid(&Host.Window)), FNow(Host.Now)
{
}

QWidget* TBollingerKind::GridWidget() const
{
    return FBollingerGrid;
}

bool TBollingerKind::Apply(const TParsedAlert& Fields, TApplyOutcome& Outcome)
{
    TBollingerEntry Entry;
    Entry.Symbol = Fields.FieldBytes("symbol");
    Entry.Time = FNow();

    const QByteArrayView Action = Fields.Field("action");
    if (Action == "add") {
        // Only an "add" is filtered: a "delete" still removes a row that was
        // added before a filter left it out.
        if (Hides(Entry.Symbol) || OutOfRange(Fields))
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

void TBollingerKind::ShowRows()
{
    // The grid reads the rows where they are kept for it: no copy.
    FBollingerGrid->ShowEntries(FBollingerList.HandOver());
}

bool TBollingerKind::Expire()
{
    return FBollingerList.Expire(FNow(), BollingerLifetimeSecs);
}

// ------------------------------------------------------------ points top list

TPointsTopListKind::TPointsTopListKind(const TKindHost& Host)
    : TAlertWindowKind(Host), FPointsGrid(new TPointsTopListGrid(&Host.Window))
{
}

QWidget* TPointsTopListKind::GridWidget() const
{
    return FPointsGrid;
}

void TPointsTopListKind::SetTextColor(quint32 Color)
{
    FPointsGrid->FTextColor = Color;
}

bool TPointsTopListKind::Apply(const TParsedAlert& Fields, TApplyOutcome& Outcome)
{
    // The rows shown before, to tell which symbols are new (a list of a few
    // dozen rows at most: a scan costs less than a set).
    const TPointsTopListEntries Before = std::move(FPointsList);
    FPointsList.clear();
    const bool Filtering = FAlerting.Filtering();
    const bool Ranging = FAlerting.RangeFiltering();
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
        // The change is in points since the previous close (the "Chg" of a
        // quick strike row), so that close is Last - Change.
        if ((Filtering && !FAlerting.Shows(Entry.Symbol))
            || (Ranging && !FAlerting.InRange(Entry.Last, Entry.Last - Entry.Change))) {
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
    // filters left out every row it brought (an empty list shows as one).
    Outcome.Applied = !FPointsList.isEmpty() || !AnyHidden;
    return true;
}

void TPointsTopListKind::ShowRows()
{
    FPointsGrid->SetEntries(FPointsList);
}
