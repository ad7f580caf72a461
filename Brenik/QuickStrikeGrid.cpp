/*
 * Fills the cells of the quick strike grid from its entries. Chg and %Chg are derived from Last
 * and PrevClose at paint time, not stored. Most columns are right-aligned numbers, while Symbol
 * and Time are left-aligned text. Each entry's key hashes the stored fields the cells are derived
 * from.
 */
#include "QuickStrikeGrid.h"

#include "Painting/CellTextFont.h"
#include <array>
#include <cmath>

namespace {

enum { ColSymbol, ColLast, ColChg, ColPctChg, ColDivrg, ColTime, ColumnCount };

constexpr std::array<TGridColumn, ColumnCount> Columns{{
    {"Symbol", "Symbol"},
    {"Last", "100.00"},
    {"Chg", "-1.93"},
    {"%Chg", "-13.3%"},
    {"Divrg", "-0.12"},
    {"Time", "00:00:00"},
}};

} // namespace

TQuickStrikeGrid::TQuickStrikeGrid(QWidget* Owner)
    : TRowGrid(Owner, Columns)
{
}

TCellContent TQuickStrikeGrid::DataCell(int Col, int Row, int TextWidth) const
{
    TCellContent content;
    content.TextColor = ColorFromRef(FTextColor);
    const TQuickStrikeEntry* row = EntryAt(Row);
    if (!row)
        return content;
    const TQuickStrikeEntry& entry = *row;
    content.Inverse = Row == FixedRows; // the newest row
    const TCellTextFont& metrics = CellTextFont();
    // Right is the default; only the Symbol and Time cases switch it to Left.
    content.Align = TTextAlign::Right;
    switch (Col) {
    case ColSymbol:
        content.Align = TTextAlign::Left;
        content.Text = FitText(ByteText(entry.Symbol, TextWidth), TextWidth, metrics);
        break;
    case ColLast:
        content.Text = FitNumber(entry.Last, TextWidth, metrics);
        break;
    case ColChg:
        // Example: Last 101.5 and PrevClose 100 give 1.5. If either is missing (NaN), the
        // difference is NaN as well.
        content.Text = FitNumber(entry.Last - entry.PrevClose, TextWidth, metrics);
        break;
    case ColPctChg:
        // A zero PrevClose leaves the cell blank rather than dividing by zero; a NaN PrevClose
        // passes the test and yields NaN. Example: (101.5 - 100) / 100 * 100 = 1.5.
        if (entry.PrevClose != 0)
            content.Text = FitNumber((entry.Last - entry.PrevClose) / entry.PrevClose * 100,
                                     TextWidth, metrics, true);
        break;
    case ColDivrg:
        content.Text = FitNumber(entry.SmaDivergence, TextWidth, metrics);
        break;
    case ColTime:
        // Shown as it came, only clipped by the cell.
        content.Align = TTextAlign::Left;
        content.Text = ByteText(entry.Time, TextWidth);
        break;
    default:
        break;
    }
    return content;
}

size_t TQuickStrikeGrid::EntryKey(const TQuickStrikeEntry& Entry) const
{
    // PrevClose is hashed instead of Chg and %Chg, since both follow from it and Last; the Time
    // bytes are hashed because they are shown unchanged.
    return qHashMulti(FTextColor, KeyBytes(Entry.Symbol), NumberKey(Entry.Last), NumberKey(Entry.PrevClose),
                      NumberKey(Entry.SmaDivergence), KeyBytes(Entry.Time));
}
