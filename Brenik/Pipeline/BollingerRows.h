// TBollingerRows: the rows of a Bollinger window - at most one per symbol,
// ordered by decreasing absolute distance from the band, equal distances by
// increasing symbol (byte order) - with the symbol found through a hash and
// the place of a row found by binary search.
//
// Rules (those of the window; the results are the same as the linear scans
// they replace):
//   - Add(Row): when the symbol has a row whose Last, PrevClose and DistFromBB
//     all equal the new ones (a missing value on either side counts as equal),
//     only that row's Time changes and Add returns TimeOnly. Otherwise the row
//     is placed: a new symbol's row is first appended; then, scanning from the
//     top with the row at its old place and old values, the first row that does
//     not come before the new one decides the place (before it; last when no
//     row qualifies). A comparison in which either distance is missing counts
//     as equal, so the symbols decide.
//   - Delete(Symbol): removes the symbol's row; false when it has none.
//   - Expire(Moment, Lifetime): drops the rows whose Time + Lifetime seconds
//     is not later than Moment, keeping the order; false when none went.
//
// While every row has a distance the list is sorted, and the first row that
// does not come before a new row is found by binary search. A missing
// distance makes the order partial; from then on the scan is linear (as the
// rule is written) until the list has no missing distance again and is found
// sorted.
//
// Hand-over to the grid: the grid shows the rows as they were when the
// window last handed them over (HandOver), not the window's later changes
// (a row's time refreshed, everything while the window is paused). That
// list is a second one, kept here and brought up to date at each hand-over
// by doing to it what was done to the rows since (usually one move of one
// row): handing over after every alert copies no rows and allocates nothing,
// where a shared copy made the window's next change copy every row.
#pragma once

#include "BollingerGrid.h" // TBollingerEntry, TBollingerEntries

#include <QByteArray>
#include <QDateTime>
#include <QHash>

#include <vector>

class TBollingerRows {
public:
    enum TAddResult { Placed, TimeOnly };

    // NewSymbol, when given, tells whether the symbol had no row before.
    TAddResult Add(const TBollingerEntry& Row, bool* NewSymbol = nullptr);
    bool Delete(const QByteArray& Symbol);
    bool Expire(const QDateTime& Moment, qint64 LifetimeSecs);

    // The rows in display order.
    const TBollingerEntries& List() const { return FRows; }
    qsizetype IndexOf(const QByteArray& Symbol) const;

    // The rows as they are now, in the list the grid reads (see above); that
    // list changes only here, and lives as long as this object.
    const TBollingerEntries& HandOver();
    // The list as last handed over.
    const TBollingerEntries& HandedOver() const { return FHanded; }

private:
    // The first row that does not come before New.
    qsizetype FirstNotBefore(const TBollingerEntry& New) const;
    void Rebuild();

    // One change of FRows, to be done to FHanded at the next hand-over.
    struct TChange {
        enum TKind : quint8 { SetTime, Set, Insert, Append, Remove, Expire } Kind;
        qsizetype Index = 0;  // Expire: the lifetime in seconds
        TBollingerEntry Row;  // SetTime, Expire: only Time (the moment)
    };
    void Note(TChange::TKind Kind, qsizetype Index, const TBollingerEntry& Row);
    void Note(TChange::TKind Kind, qsizetype Index);

    TBollingerEntries FRows;
    TBollingerEntries FHanded;      // what the grid shows; never shares FRows' storage
    std::vector<TChange> FChanges;  // done to FRows since the last hand-over
    bool FHandedStale = false;      // too many changes: FHanded is copied whole
    QHash<QByteArray, double> FDistance; // symbol -> its row's DistFromBB
    qsizetype FMissing = 0;              // rows without a distance
    bool FSorted = true;                 // the rows are in order (no missing distance)
};
