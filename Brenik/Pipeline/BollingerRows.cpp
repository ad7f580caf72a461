/*
 * Keeps a Bollinger window's rows in display order, with FDistance mapping each symbol to its
 * row's distance and FSorted choosing between binary and linear search. Add, Delete and Expire
 * change FRows and record each change through Note. HandOver then replays those changes, in the
 * same order, on FHanded, or copies FRows whole once too many changes have piled up. FMissing
 * counts rows without a distance (NaN); FSorted can be true only while it is zero, and it is
 * rechecked after changes that may restore order.
 */
#include "BollingerRows.h"

#include <algorithm>
#include <cmath>

namespace {

// A NaN on either side counts as a match: an old Last of NaN and a new Last of 10.5 give true, so
// only Time is refreshed.
bool SameOrMissing(double A, double B)
{
    return std::isnan(A) || std::isnan(B) || A == B;
}

// Whether Row stands before New: greater absolute distance, or equal distance
// (a missing one counts as equal) and a smaller symbol in byte order.
bool ComesBefore(const TBollingerEntry& Row, const TBollingerEntry& New)
{
    // A NaN distance makes the first test fail, so the symbols decide. Distances -2.5 and 1.0 give
    // 2.5 > 1.0, so Row comes first; with 2.0 and 2.0, "AAA" comes before "BBB".
    const double A = std::fabs(Row.DistFromBB);
    const double B = std::fabs(New.DistFromBB);
    if (!std::isnan(A) && !std::isnan(B) && A != B)
        return A > B;
    return Row.Symbol < New.Symbol;
}

} // namespace

qsizetype TBollingerRows::IndexOf(const QByteArray& Symbol) const
{
    const auto it = FDistance.constFind(Symbol);
    if (it == FDistance.cend())
        return -1;
    // The probe carries the row's own stored distance and symbol, so in a sorted list the first
    // row not before it is that row itself.
    if (FSorted) {
        TBollingerEntry probe;
        probe.Symbol = Symbol;
        probe.DistFromBB = *it;
        const qsizetype at = FirstNotBefore(probe);
        if (at < FRows.size() && FRows[at].Symbol == Symbol)
            return at;
    }
    for (qsizetype i = 0; i < FRows.size(); ++i)
        if (FRows[i].Symbol == Symbol)
            return i;
    return -1;
}

qsizetype TBollingerRows::FirstNotBefore(const TBollingerEntry& New) const
{
    // The binary search is valid only while ComesBefore splits the rows into one prefix; a NaN in
    // the list or in New breaks that, so those cases scan linearly.
    if (FSorted && !std::isnan(New.DistFromBB)) {
        const auto it = std::partition_point(FRows.cbegin(), FRows.cend(),
                                             [&New](const TBollingerEntry& Row) { return ComesBefore(Row, New); });
        return it - FRows.cbegin();
    }
    for (qsizetype i = 0; i < FRows.size(); ++i)
        if (!ComesBefore(FRows[i], New))
            return i;
    return FRows.size();
}

TBollingerRows::TAddResult TBollingerRows::Add(const TBollingerEntry& Row, bool* NewSymbol)
{
    const qsizetype found = IndexOf(Row.Symbol);
    if (NewSymbol)
        *NewSymbol = found < 0;
    if (found >= 0) {
        TBollingerEntry& old = FRows[found];
        if (SameOrMissing(old.Last, Row.Last) && SameOrMissing(old.PrevClose, Row.PrevClose)
            && SameOrMissing(old.DistFromBB, Row.DistFromBB)) {
            // A time-only change keeps the row's place and its FDistance entry.
            old.Time = Row.Time;
            Note(TChange::SetTime, found, Row);
            return TimeOnly;
        }
    }
    // From here p is the row's current index; a new symbol's row is now at the end.
    qsizetype p = found;
    if (p < 0) {
        // Appended first, as the rule has it; a list that was sorted stays so
        // for the search below only if the new row belongs last.
        FRows.append(Row);
        Note(TChange::Append, 0, Row);
        p = FRows.size() - 1;
        if (std::isnan(Row.DistFromBB)) {
            ++FMissing;
            FSorted = false;
        }
    } else if (std::isnan(FRows[p].DistFromBB) != std::isnan(Row.DistFromBB)) {
        FMissing += std::isnan(Row.DistFromBB) ? 1 : -1;
        if (std::isnan(Row.DistFromBB))
            FSorted = false;
    }
    qsizetype q;
    // Over [0, p) the search returns at most p, and p means the new row stays last.
    if (FSorted && found < 0) {
        // The appended row (with its own values) is the last one; the search
        // runs over the sorted rows ahead of it, and lands on it when none of
        // them qualifies.
        const auto end = FRows.cbegin() + p;
        q = std::partition_point(FRows.cbegin(), end,
                                 [&Row](const TBollingerEntry& R) { return ComesBefore(R, Row); })
            - FRows.cbegin();
    } else {
        q = FirstNotBefore(Row);
        // FirstNotBefore returning size() means no row qualifies, so the row goes last; -1 marks
        // that case.
        if (q == FRows.size())
            q = -1;
    }
    if (q == p) {
        FRows[p] = Row;
        Note(TChange::Set, p, Row);
    } else {
        // Removing at p shifts later rows down by one. With p=1 and q=4 the row is inserted at 3.
        FRows.removeAt(p);
        Note(TChange::Remove, p);
        if (q < 0) {
            FRows.append(Row);
            Note(TChange::Append, 0, Row);
        } else {
            const qsizetype at = q < p ? q : q - 1;
            FRows.insert(at, Row);
            Note(TChange::Insert, at, Row);
        }
    }
    FDistance.insert(Row.Symbol, Row.DistFromBB);
    if (!FSorted && FMissing == 0)
        FSorted = std::is_sorted(FRows.cbegin(), FRows.cend(), [](const TBollingerEntry& A, const TBollingerEntry& B) {
            return ComesBefore(A, B);
        });
    return Placed;
}

// Deleting a row keeps the others in order. If the list was unsorted only because of missing
// distances and none remain, Rebuild recomputes the state.
bool TBollingerRows::Delete(const QByteArray& Symbol)
{
    const qsizetype found = IndexOf(Symbol);
    if (found < 0)
        return false;
    if (std::isnan(FRows[found].DistFromBB))
        --FMissing;
    FRows.removeAt(found);
    Note(TChange::Remove, found);
    FDistance.remove(Symbol);
    if (!FSorted && FMissing == 0)
        Rebuild();
    return true;
}

bool TBollingerRows::Expire(const QDateTime& Moment, qint64 LifetimeSecs)
{
    // In place: no copy of the rows.
    const auto expired = [&](const TBollingerEntry& Row) { return Row.Time.addSecs(LifetimeSecs) <= Moment; };
    if (std::none_of(FRows.cbegin(), FRows.cend(), expired))
        return false;
    FRows.removeIf(expired);
    TBollingerEntry moment;
    moment.Time = Moment;
    // The lifetime travels in Index and the moment in Row.Time, so HandOver drops exactly the same
    // rows from FHanded.
    Note(TChange::Expire, qsizetype(LifetimeSecs), moment);
    Rebuild();
    return true;
}

void TBollingerRows::Note(TChange::TKind Kind, qsizetype Index, const TBollingerEntry& Row)
{
    if (FHandedStale)
        return;
    // A window that is paused hands nothing over for a long time: beyond
    // as many changes as there are rows, copying them whole costs less.
    if (qsizetype(FChanges.size()) >= std::max<qsizetype>(FRows.size(), 64)) {
        FChanges.clear();
        FHandedStale = true;
        return;
    }
    FChanges.push_back({Kind, Index, Row});
}

void TBollingerRows::Note(TChange::TKind Kind, qsizetype Index)
{
    Note(Kind, Index, TBollingerEntry());
}

const TBollingerEntries& TBollingerRows::HandOver()
{
    if (FHandedStale) {
        FHanded.clear(); // keeps its storage
        FHanded.append(FRows);
        FHandedStale = false;
        return FHanded;
    }
    // Each recorded index refers to the list as it stood after the earlier changes, so replaying
    // them in order on FHanded, which matched FRows at the last hand-over, reproduces FRows.
    for (const TChange& change : FChanges) {
        switch (change.Kind) {
        case TChange::SetTime:
            FHanded[change.Index].Time = change.Row.Time;
            break;
        case TChange::Set:
            FHanded[change.Index] = change.Row;
            break;
        case TChange::Insert:
            FHanded.insert(change.Index, change.Row);
            break;
        case TChange::Append:
            FHanded.append(change.Row);
            break;
        case TChange::Remove:
            FHanded.removeAt(change.Index);
            break;
        case TChange::Expire: {
            const QDateTime& moment = change.Row.Time;
            const qint64 lifetime = change.Index;
            FHanded.removeIf([&](const TBollingerEntry& Row) { return Row.Time.addSecs(lifetime) <= moment; });
            break;
        }
        }
    }
    FChanges.clear();
    return FHanded;
}

// Recomputes FDistance, FMissing and FSorted from scratch after changes that may touch many rows.
void TBollingerRows::Rebuild()
{
    FDistance.clear();
    FMissing = 0;
    for (const TBollingerEntry& row : std::as_const(FRows)) {
        FDistance.insert(row.Symbol, row.DistFromBB);
        if (std::isnan(row.DistFromBB))
            ++FMissing;
    }
    FSorted = FMissing == 0
        && std::is_sorted(FRows.cbegin(), FRows.cend(),
                          [](const TBollingerEntry& A, const TBollingerEntry& B) { return ComesBefore(A, B); });
}
