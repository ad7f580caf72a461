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
#pragma once

#include "BollingerGrid.h" // TBollingerEntry, TBollingerEntries

#include <QByteArray>
#include <QDateTime>
#include <QHash>

class TBollingerRows {
public:
    enum TAddResult { Placed, TimeOnly };

    // NewSymbol, when given, tells whether the symbol had no row before.
    TAddResult Add(const TBollingerEntry& Row, bool* NewSymbol = nullptr);
    bool Delete(const QByteArray& Symbol);
    bool Expire(const QDateTime& Moment, qint64 LifetimeSecs);

    // The rows in display order; shared cheaply with a grid (implicit sharing).
    const TBollingerEntries& List() const { return FRows; }
    qsizetype IndexOf(const QByteArray& Symbol) const;

private:
    // The first row that does not come before New.
    qsizetype FirstNotBefore(const TBollingerEntry& New) const;
    void Rebuild();

    TBollingerEntries FRows;
    QHash<QByteArray, double> FDistance; // symbol -> its row's DistFromBB
    qsizetype FMissing = 0;              // rows without a distance
    bool FSorted = true;                 // the rows are in order (no missing distance)
};
