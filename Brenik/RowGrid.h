// TRowGrid: what the grids that show one entry per data row share (quick
// strike, Bollinger, points top list): entry i stands in row i + 1, a table of
// columns gives the headers and the column widths, and a click on a row hands
// that entry's symbol on.
#pragma once

#include "AlertGrid.h"

#include <QByteArray>
#include <QList>
#include <QHashFunctions>
#include <algorithm>
#include <bit>
#include <span>

// A number's bits, for row keys (every NaN alike is fine: all show nothing).
inline quint64 NumberKey(double Value)
{
    return Value != Value ? 0x7FF8000000000000ull : std::bit_cast<quint64>(Value);
}

// TList: the list type of the rows - a QList, or TNewestFirstRows for the
// quick strike grid; either way a copy costs no copy of the rows.
template <typename TEntry, typename TList = QList<TEntry>>
class TRowGrid : public TAlertGrid {
public:
    using TEntries = TList;

    // Keeps a private copy of Entries (sharing the rows, which the window's
    // later changes never reach) and repaints within a frame. The grid shows
    // one data row even for an empty list.
    void SetEntries(const TEntries& Entries)
    {
        FEntries = Entries;
        FShown = &FEntries;
        RowsChanged();
    }
    // Shows Entries itself, as it is whenever the grid paints, instead of a
    // copy (and drops its own copy): changes of the list then cost no copy
    // of it, however many. The owner keeps Entries alive while the grid shows
    // it, calls ShowEntries again after every change (the grid repaints
    // within a frame), and hands a copy with SetEntries where the grid is to
    // keep showing rows that the owner goes on changing.
    void ShowEntries(const TEntries& Entries)
    {
        if (FShown != &Entries) {
            FShown = &Entries;
            FEntries = TEntries();
        }
        RowsChanged();
    }
    const TEntries& Entries() const { return *FShown; }

protected:
    // Columns is a static table of the subclass; the grid keeps a view of it.
    TRowGrid(QWidget* Owner, std::span<const TGridColumn> Columns)
        : TAlertGrid(Owner, static_cast<int>(Columns.size()), true), FColumns(Columns)
    {
        SizeToColumns(Columns);
    }

    // The entry that row Row shows, or null for the header and empty rows.
    const TEntry* EntryAt(int Row) const
    {
        const int index = Row - FixedRows;
        return index >= 0 && index < FShown->size() ? &(*FShown)[index] : nullptr;
    }

    QString HeaderText(int Col) const override { return QString::fromLatin1(FColumns[Col].Header); }

    // A hash of everything the subclass shows of Entry, in the colours it
    // would use (for the row cache).
    virtual size_t EntryKey(const TEntry& Entry) const = 0;

    // The header never changes; a data row shows its entry, the first one
    // possibly inverse.
    bool RowKey(int Row, size_t& Key) const override
    {
        if (Row < FixedRows) {
            Key = 1;
            return true;
        }
        const TEntry* entry = EntryAt(Row);
        Key = entry ? qHashMulti(3, EntryKey(*entry), Row == FixedRows) : 2;
        return true;
    }

    bool EntrySymbol(int /*Col*/, int Row, QByteArray& Symbol) const override
    {
        const TEntry* entry = EntryAt(Row);
        if (entry)
            Symbol = entry->Symbol;
        return entry != nullptr;
    }

private:
    void RowsChanged()
    {
        SetRowCount(FixedRows + std::max<int>(FShown->size(), 1));
        RepaintSoon();
    }

    std::span<const TGridColumn> FColumns;
    TEntries FEntries;                 // the grid's own copy
    const TEntries* FShown = &FEntries; // what it shows: FEntries or the owner's list
};
