// TAlertGrid: what the four alert grids share - construction from the owner's
// font, the painting of header and data cells, text fitting, number formatting
// and the click that hands a row's symbol on.
//
// Cell painting. A header cell has the palette's button colour as background,
// black text and a one-pixel raised bevel inside its rectangle; its text is
// the column's header, fitted and centred. A data cell has the grid colour
// (black) as background and the subclass's text colour; an inverse cell swaps
// the two. Text is drawn in the regular style of the grid's font, clipped to
// the text rectangle: the cell (less the bevel for a header) less 3 pixels on
// either side when it is wider than 14 pixels. Text is centred vertically.
//
// Clicks. A left button released over a cell whose row holds an entry hands
// that entry's symbol to HandOffSymbol (SymbolHandOff.h) with the grid's link
// colour (SetLinkColor; none until set), whatever the column; a failure of the
// hand-off is shown in the standard error box.
//
// Colours are held as 0x00BBGGRR (255 is red). Byte strings are shown as
// Latin-1. A missing number (NaN) shows as an empty cell.
#pragma once

#include "DrawGrid.h"

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QString>
#include <memory>
#include <span>

class QFontMetrics;
class QLocale;
class TCellTextFont;

enum class TTextAlign { Left, Right, Center };

// One column of a grid: its header text and the sample text its width is
// sized for (the widest text the column is meant to show).
struct TGridColumn {
    const char* Header;
    const char* Sample;
};

// What one data cell shows.
struct TCellContent {
    QString Text;                     // final text: already fitted or formatted
    TTextAlign Align = TTextAlign::Left;
    QColor TextColor = Qt::white;     // before an inverse swap
    bool Inverse = false;             // swap background and text colour
};

class TAlertGrid : public TDrawGrid {
    Q_OBJECT
public:
    ~TAlertGrid() override;

    static constexpr quint32 GridColor = 0x00000000;        // data cell background
    static constexpr quint32 DefaultTextColor = 0x00FFFFFF; // white
    static constexpr int CellMargin = 3;        // left and right, inside the text rectangle
    static constexpr int MarginMinWidth = 14;   // margins only for wider text rectangles
    static constexpr int ColumnPadding = 16;    // column width = sample width + this
    static constexpr int RowPadding = 4;        // row height = text height of "Xy()" + this
    static constexpr int BevelWidth = 1;        // raised edge of header cells

    // 0x00BBGGRR as a colour: R = c & 0xFF, G = (c >> 8) & 0xFF, B = (c >> 16) & 0xFF.
    static QColor ColorFromRef(quint32 Color);

    // Text itself when it is no wider than Width; otherwise the longest start
    // whose characters' own widths fit into Width less the width of "...",
    // followed by "..." (so possibly "..." alone).
    // Looks at no more than TextLimit(Width) characters, so its cost follows
    // the cell, not the text; a longer text never fits.
    static QString FitText(const QString& Text, int Width, const QFontMetrics& Metrics);
    // The same, measured in Font (which measures as its QFontMetrics does).
    static QString FitText(const QString& Text, int Width, const TCellTextFont& Font);

    // The most characters that fitting or drawing in a Width pixels wide
    // rectangle looks at: four per pixel and some, far beyond what any font
    // can show there.
    static qsizetype TextLimit(int Width);

    // The start of Text that reaches across Width pixels (and a little
    // more), which is all that a left-aligned, clipped drawing shows; Text
    // itself when it is that short.
    static QString VisibleText(const QString& Text, int Width, const QFontMetrics& Metrics);
    static QString VisibleText(const QString& Text, int Width, const TCellTextFont& Font);

    // Value in fixed-point notation with two decimals, the user's decimal
    // separator and no group separators, "%" appended when Percent is set;
    // empty for NaN.
    // ASCII digits and "-" whatever the locale, so the grid's font has
    // every character; only the decimal separator is the user's (the system
    // locale's, or Locale's).
    static QString FormatNumber(double Value, bool Percent = false);
    static QString FormatNumber(double Value, bool Percent, const QLocale& Locale);

    // FormatNumber, or "..." when that is wider than Width: numbers are never cut.
    static QString FitNumber(double Value, int Width, const QFontMetrics& Metrics,
                             bool Percent = false);
    static QString FitNumber(double Value, int Width, const TCellTextFont& Font, bool Percent = false);

    // A byte string from an alert as shown: Latin-1.
    static QString ByteText(const QByteArray& Bytes);
    // The same for a cell Width pixels wide: only the bytes that fitting and
    // drawing look at (TextLimit(Width) and one more) are converted.
    static QString ByteText(const QByteArray& Bytes, int Width);

    // What a row key (TDrawGrid::RowKey) hashes of a byte string shown in a
    // cell: the bytes that any cell of this grid can show (ByteText of its
    // widest column), so that the key's cost too follows the cells, not the
    // data, and still changes with everything shown.
    QByteArrayView KeyBytes(const QByteArray& Bytes) const;

    // The grid's font in regular style, which every cell is drawn and measured in.
    QFont CellFont() const;
    // CellFont() as the cells are measured and drawn in it (shared by every
    // grid with the same font; looked up again after a font change).
    const TCellTextFont& CellTextFont() const;

    // The text rectangle inside a cell rectangle (bevel and margins taken off).
    static QRect TextRect(const QRect& CellRect, bool Header);

    // What a cell shows and in which colours, as DrawCell paints it; for any
    // cell, scrolled into view or not.
    QString CellText(int Col, int Row) const;
    QColor CellTextColor(int Col, int Row) const;
    QColor CellBackground(int Col, int Row) const;

    // The link colour its clicks carry (a name of LinkColorNames, or empty):
    // its window's (Linking/WindowLinkColor.h).
    void SetLinkColor(const QString& Color) { FLinkColor = Color; }
    const QString& LinkColor() const { return FLinkColor; }

protected:
    // Sets up the grid as every alert grid starts: grid colour, ColCount
    // columns, header plus one data row, the user's column sizing, no
    // horizontal scroll bar. Owner may be null (the grid then keeps the
    // default row height and column widths); with an owner the grid is its
    // Qt child and takes its font.
    TAlertGrid(QWidget* Owner, int ColCount, bool UserColSizing);

    bool HasOwner() const { return FHasOwner; }

    // Text width of Sample in the cell font plus ColumnPadding.
    int SampleColumnWidth(const QString& Sample) const;
    // With an owner only: the default row height from "Xy()" and each
    // column's width from its sample, when the grid is first shown (the
    // cell font of a window that stays hidden at start is not loaded then;
    // until shown, the grid keeps the default sizes).
    void SizeToColumns(std::span<const TGridColumn> Columns);
    // With an owner only: the row height from "Xy()".
    void SizeRows();
    // With an owner only: SizeFromFont() when the grid is next shown, or
    // now when it is visible.
    void SizeWhenShown();
    // What SizeWhenShown does: by default SizeRows() and the widths of
    // SizeToColumns' columns.
    virtual void SizeFromFont();

    // The header text of a column.
    virtual QString HeaderText(int Col) const = 0;
    // The content of data cell (Col, Row >= FixedRows) for a text rectangle
    // TextWidth pixels wide; an empty text for a cell without an entry.
    virtual TCellContent DataCell(int Col, int Row, int TextWidth) const = 0;
    // The symbol of the entry that data cell (Col, Row) shows; false when the
    // cell shows none.
    virtual bool EntrySymbol(int Col, int Row, QByteArray& Symbol) const = 0;

    void DrawCell(QPainter& Painter, int Col, int Row, const QRect& Rect) final;
    void MouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Modifiers, const QPoint& Pos) override;
    void changeEvent(QEvent* Event) override;
    bool event(QEvent* Event) override;

private:
    // The cell's rectangle as DrawCell would get it, placed at the origin.
    QRect LogicalCellRect(int Col, int Row) const;

    bool FHasOwner = false;
    bool FSizePending = false;
    std::span<const TGridColumn> FSizedColumns; // SizeToColumns' table
    QString FLinkColor;
    mutable std::shared_ptr<const TCellTextFont> FCellTextFont; // null until used after a font change
};
