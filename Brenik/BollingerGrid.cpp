/*
 * Turns TBollingerEntry rows into grid cells. DataCell picks each column's text, alignment and
 * sign colour, and EntryKey hashes only the fields the grid shows.
 */
#include "BollingerGrid.h"

#include "Painting/CellTextFont.h"
#include <array>
#include <cmath>

namespace {

enum { ColSymbol, ColLast, ColChg, ColBBand, ColumnCount };

constexpr std::array<TGridColumn, ColumnCount> Columns{{
    {"Symbol", "Symbol"},
    {"Last", "100.00"},
    {"Chg", "-1.93"},
    {"BBand", "-13.3%"},
}};

// NaN compares false both ways, so a missing figure gets ZeroColor (white).
quint32 SignColor(double Value)
{
    if (Value > 0)
        return TBollingerGrid::PositiveColor;
    if (Value < 0)
        return TBollingerGrid::NegativeColor;
    return TBollingerGrid::ZeroColor;
}

} // namespace

TBollingerGrid::TBollingerGrid(QWidget* Owner)
    : TRowGrid(Owner, Columns)
{
}

TCellContent TBollingerGrid::DataCell(int Col, int Row, int TextWidth) const
{
    TCellContent content;
    // White and left as default, which is returned unchanged for an absent row or an unknown
    // column.
    content.TextColor = ColorFromRef(ZeroColor);
    const TBollingerEntry* row = EntryAt(Row);
    if (!row)
        return content;
    const TBollingerEntry& entry = *row;
    const TCellTextFont& metrics = CellTextFont();
    // Every numeric case below overwrites this NaN.
    double value = std::nan("");
    switch (Col) {
    case ColSymbol:
        content.Align = TTextAlign::Left;
        content.Text = FitText(ByteText(entry.Symbol, TextWidth), TextWidth, metrics);
        return content;
    case ColLast:
        value = entry.Last;
        break;
    case ColChg:
        // Last 98.07 and PrevClose 100.00 give -1.93, coloured red; NaN in either gives NaN.
        value = entry.Last - entry.PrevClose;
        break;
    case ColBBand:
        value = entry.DistFromBB;
        break;
    default:
        return content;
    }
    content.Align = TTextAlign::Right;
    content.TextColor = ColorFromRef(SignColor(value));
    content.Text = FitNumber(value, TextWidth, metrics);
    return content;
}

size_t TBollingerGrid::EntryKey(const TBollingerEntry& Entry) const
{
    // The time is not shown; the colours follow the figures.
    return qHashMulti(0, KeyBytes(Entry.Symbol), NumberKey(Entry.Last), NumberKey(Entry.PrevClose), NumberKey(Entry.DistFromBB));
}
