/*
 * Fills the cells of the points top list grid from its entries: the symbol is left-aligned, the
 * two numbers are right-aligned, and the first data row is drawn inverse. Each entry's key hashes
 * everything a cell shows.
 */
#include "PointsTopListGrid.h"

#include "Painting/CellTextFont.h"
#include <array>

namespace {

enum { ColSymbol, ColLast, ColChg, ColumnCount };

constexpr std::array<TGridColumn, ColumnCount> Columns{{
    {"Symbol", "Symbol"},
    {"Last", "100.00"},
    {"Chg", "-1.93"},
}};

} // namespace

TPointsTopListGrid::TPointsTopListGrid(QWidget* Owner)
    : TRowGrid(Owner, Columns)
{
}

TCellContent TPointsTopListGrid::DataCell(int Col, int Row, int TextWidth) const
{
    TCellContent content;
    content.TextColor = ColorFromRef(FTextColor);
    const TPointsTopListEntry* row = EntryAt(Row);
    // A row past the entries gets an empty cell that still carries the text colour.
    if (!row)
        return content;
    const TPointsTopListEntry& entry = *row;
    content.Inverse = Row == FixedRows; // the top of the list
    const TCellTextFont& metrics = CellTextFont();
    switch (Col) {
    case ColSymbol:
        content.Align = TTextAlign::Left;
        content.Text = FitText(ByteText(entry.Symbol, TextWidth), TextWidth, metrics);
        break;
    case ColLast:
        content.Align = TTextAlign::Right;
        content.Text = FitNumber(entry.Last, TextWidth, metrics);
        break;
    case ColChg:
        content.Align = TTextAlign::Right;
        content.Text = FitNumber(entry.Change, TextWidth, metrics);
        break;
    default:
        break;
    }
    return content;
}

size_t TPointsTopListGrid::EntryKey(const TPointsTopListEntry& Entry) const
{
    // The key changes whenever the colour or any shown value changes; NaN numbers go through
    // NumberKey like any other value.
    return qHashMulti(FTextColor, KeyBytes(Entry.Symbol), NumberKey(Entry.Last), NumberKey(Entry.Change));
}
