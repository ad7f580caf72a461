/*
 * Fills the whole widget with equal cells and writes each new quick strike symbol into the next
 * one, wrapping round. Relayout takes the column and row counts from the widget size and the
 * font-sized cell, and resets FNewestCell. SetEntries moves FNewestCell on by one for each new
 * list. CellToEntry maps a cell to its entry, and painting, row keys and clicks all go through it.
 */
#include "SymbolOnlyGrid.h"

#include "Painting/CellTextFont.h"
#include <QResizeEvent>
#include <algorithm>

namespace {
// Every header, and the sample that sizes every column.
const QString SymbolHeader = QStringLiteral("Symbol");
// The column count before the first layout.
constexpr int InitialColCount = 6;
}

TSymbolOnlyGrid::TSymbolOnlyGrid(QWidget* Owner)
    : TAlertGrid(Owner, InitialColCount, false)
{
    // The cells always fill the grid; nothing is ever scrolled.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    SetKeysPerCell(true);
    SizeWhenShown();
}

void TSymbolOnlyGrid::SizeFromFont()
{
    SizeRows();
    SetDefaultColWidth(SampleColumnWidth(SymbolHeader));
    Relayout(true);
}

int TSymbolOnlyGrid::DataCellCount() const
{
    // At least 1, so the modulo in SetEntries never divides by zero.
    return std::max((RowCount() - FixedRows) * ColCount(), 1);
}

void TSymbolOnlyGrid::Relayout(bool Force)
{
    const int oldCols = ColCount();
    const int oldRows = RowCount();
    SetColCount(std::max(width() / DefaultColWidth(), 1));
    SetRowCount(std::max(height() / DefaultRowHeight(), FixedRows + 1));
    if (Force || ColCount() != oldCols || RowCount() != oldRows) {
        // Puts the newest visible entry in the last filled cell and the oldest in cell 0. With 3
        // entries and N = 10 this gives 2, so cell 0 shows entry 2; with no entries it gives -1.
        FNewestCell = std::min<int>(FEntries.size(), DataCellCount()) - 1;
        viewport()->update();
    }
}

bool TSymbolOnlyGrid::CellToEntry(int Col, int Row, int& Index) const
{
    Index = -1;
    if (Row < FixedRows)
        return false;
    const int position = (Row - FixedRows) + (RowCount() - FixedRows) * Col;
    int index = FNewestCell - position;
    // Wraps round: with N = 6 and FNewestCell = 1, position 4 gives -3 + 6, which is entry 3.
    if (index < 0)
        index += DataCellCount();
    if (index < 0 || index >= FEntries.size())
        return false;
    Index = index;
    return true;
}

void TSymbolOnlyGrid::SetEntries(const TQuickStrikeEntries& Entries)
{
    if (Entries.isEmpty()) {
        FEntries.clear();
        Relayout(true);
        return;
    }
    // FEntries is still empty here, so the forced layout sets FNewestCell to -1 and the step below
    // puts the first symbol in cell 0.
    if (!FLaidOut) {
        Relayout(true);
        FLaidOut = true;
    }
    FEntries = Entries;
    // Each new list moves the newest cell on by one, wrapping: with N = 6, cell 5 is followed by
    // cell 0, which overwrites the oldest symbol shown.
    FNewestCell = (FNewestCell + 1) % DataCellCount();
    RepaintSoon();
}

QString TSymbolOnlyGrid::HeaderText(int) const
{
    return SymbolHeader;
}

TCellContent TSymbolOnlyGrid::DataCell(int Col, int Row, int TextWidth) const
{
    TCellContent content;
    content.TextColor = ColorFromRef(FTextColor);
    int index = -1;
    if (!CellToEntry(Col, Row, index))
        return content;
    content.Inverse = index == 0; // the newest symbol
    content.Text = FitText(ByteText(FEntries[index].Symbol, TextWidth), TextWidth, CellTextFont());
    return content;
}

bool TSymbolOnlyGrid::EntrySymbol(int Col, int Row, QByteArray& Symbol) const
{
    int index = -1;
    if (!CellToEntry(Col, Row, index))
        return false;
    Symbol = FEntries[index].Symbol;
    return true;
}

void TSymbolOnlyGrid::resizeEvent(QResizeEvent* Event)
{
    TAlertGrid::resizeEvent(Event);
    Relayout(false);
}

bool TSymbolOnlyGrid::CellKey(int Col, int Row, size_t& Key) const
{
    // Every header cell shows the same; a data cell its symbol, the newest
    // inverse, or nothing.
    int index = -1;
    if (Row < FixedRows)
        Key = 1;
    else if (CellToEntry(Col, Row, index))
        Key = qHashMulti(3, FTextColor, KeyBytes(FEntries[index].Symbol), index == 0);
    else
        Key = 2;
    return true;
}
