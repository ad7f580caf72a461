// TDrawGrid: the owner-drawn grid that the alert grids are built on.
//
// A grid of ColCount columns and RowCount rows whose first row is a fixed
// header that never scrolls; every cell is painted by the subclass through
// DrawCell. All rows share one height (DefaultRowHeight); every column has its
// own width, starting at DefaultColWidth. There are no grid lines (cells touch)
// and no selection or focus is ever shown. The area that no cell covers shows
// the grid colour.
//
// The data rows scroll vertically by whole rows; the thumb scrolls while it is
// dragged. There is never a horizontal scroll bar: columns that do not fit are
// cut at the right edge. When ColSizing is on, the user resizes a column by
// dragging its right edge in the header row.
//
// Coordinates given to and taken from the grid are those of its viewport (the
// area left of the vertical scroll bar), which is where cells are painted and
// where mouse events arrive.
//
// Repainting for a change of the data (RepaintSoon) goes by what each row
// shows (RowKey): the grid remembers the key of what every row band of the
// viewport shows on the screen. When rows moved - new rows at the top of a
// list, a row that changed place, the user scrolling - the pixels already
// drawn are moved (QWidget::scroll, a copy in the window's backing store) and
// only the bands that show something else after the move are painted, as a
// terminal scrolls a log. A grid whose cells change one at a time (the
// symbol-only grid) keys each cell instead (SetKeysPerCell) and repaints only
// the cells that changed. A frame in which every row is new paints each row
// once; a change of geometry, colour, palette or font repaints everything.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QRegion>

#include <memory>
#include <utility>
#include <vector>

class QPainter;
class TRepaintPacer;

class TDrawGrid : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Qt-parented to Owner when one is given; the parent then owns the grid.
    explicit TDrawGrid(QWidget* Owner = nullptr);
    ~TDrawGrid() override;
    TDrawGrid(const TDrawGrid&) = delete;
    TDrawGrid& operator=(const TDrawGrid&) = delete;

    // The one header row.
    static constexpr int FixedRows = 1;

    int ColCount() const { return FColWidths.size(); }
    // At least 1. New columns get DefaultColWidth; kept columns keep theirs.
    void SetColCount(int Count);

    int RowCount() const { return FRowCount; }
    // At least FixedRows + 1.
    void SetRowCount(int Count);

    int DefaultRowHeight() const { return FDefaultRowHeight; }
    void SetDefaultRowHeight(int Height); // at least 1

    int DefaultColWidth() const { return FDefaultColWidth; }
    // At least 1; gives every column this width.
    void SetDefaultColWidth(int Width);

    int ColWidth(int Col) const;
    void SetColWidth(int Col, int Width); // Width at least 1

    // Whether the user may resize columns by dragging header edges.
    bool ColSizing() const { return FColSizing; }
    void SetColSizing(bool On);

    // The background of the area that no cell covers.
    QColor Color() const { return FColor; }
    void SetColor(const QColor& Color);

    // Dimmed: every cell is drawn with its colours muted towards grey (text
    // stays readable), to say that what the grid shows may be stale.
    // Changing it repaints the whole grid.
    bool Dimmed() const { return FDimmed; }
    void SetDimmed(bool On);

    // Repaints for a change of the data, paced by the program's frame clock
    // (see Pipeline/RepaintPacer.h); a hidden grid does nothing.
    void RepaintSoon();

    // What the grid has painted so far (for measurements and tests): paint
    // events, row bands painted (wholly or in part), cells drawn, and moves
    // of pixels already drawn.
    struct TPaintCounts {
        qint64 Paints = 0;
        qint64 Rows = 0;
        qint64 Cells = 0;
        qint64 Scrolls = 0;
    };
    const TPaintCounts& PaintCounts() const { return FPaintCounts; }

    // The first data row shown under the header (FixedRows when not scrolled):
    // the scroll bar's value, counted in rows below the header.
    int TopRow() const;
    void SetTopRow(int Row); // clamped to the rows that can scroll into view

    // The cell's rectangle in viewport coordinates (even when it lies outside
    // the visible area); an empty rectangle for a data row scrolled out above.
    QRect CellRect(int Col, int Row) const;

    // The cell under Pos (viewport coordinates). False when Pos lies on no
    // cell (right of the last column, below the last row, outside the grid).
    bool MouseToCell(const QPoint& Pos, int& Col, int& Row) const;

    // The smallest width a user drag leaves a column.
    static constexpr int MinColWidth = 4;
    // How far from a column's right edge a press in the header starts a resize.
    static constexpr int ColSizingGrip = 3;

protected:
    // Paints one cell into Rect (viewport coordinates). Called for every cell
    // that intersects the area being painted; the painter is clipped to the
    // viewport and carries the grid's font, and has no clip of its own. The
    // grid does not save the painter's state around each cell: DrawCell may
    // leave its pen, brush and background mode changed, but must leave its
    // font, transform and clip (none) as it found them.
    virtual void DrawCell(QPainter& Painter, int Col, int Row, const QRect& Rect) = 0;

    // What a row shows. A subclass that can name it returns true with Key, a
    // hash of everything DrawCell paints in that row apart from the grid's
    // geometry, colour, palette and font (which the grid adds itself) - and
    // apart from where the row stands: equal keys must mean equal pixels
    // wherever the row is painted. A data change then repaints only the rows
    // whose key changed, after moving those that moved. False (the default):
    // every data change repaints the whole grid.
    virtual bool RowKey(int Row, size_t& Key) const;
    // The same for one cell, used instead of RowKey while keys per cell are
    // on. False (the default): the whole grid is repainted.
    virtual bool CellKey(int Col, int Row, size_t& Key) const;
    // Whether changes are found and repainted cell by cell (CellKey) instead
    // of row by row; rows are then never moved.
    void SetKeysPerCell(bool On);

    // Called after the grid's own handling of a released mouse button (the end
    // of a column drag is not passed on: it is no click). Pos is in viewport
    // coordinates.
    virtual void MouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Modifiers, const QPoint& Pos);

    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    void scrollContentsBy(int Dx, int Dy) override;

private:
    // Data rows that fit wholly below the header.
    int FullyVisibleDataRows() const;
    // The scroll bar's maximum for the current rows and size.
    int ScrollMaximum() const;
    void UpdateScrollBar();
    // The column whose right edge is within ColSizingGrip of Pos in the header
    // row, or -1.
    int SizingColumnAt(const QPoint& Pos) const;

    QList<int> FColWidths;
    int FRowCount = 2;
    int FDefaultRowHeight = 24;
    int FDefaultColWidth = 64;
    bool FColSizing = false;
    QColor FColor = Qt::black;
    bool FDimmed = false;
    // The row count changed and the scroll bar's range has not followed yet
    // (it follows at the next frame; see SetRowCount).
    bool FScrollBarStale = false;

    std::unique_ptr<TRepaintPacer> FRepaintPacer;
    TPaintCounts FPaintCounts;

    // What the screen shows, by key: one entry per row band of the viewport
    // (header first; a band below the last row shows nothing, key 0), or per
    // cell of each band (band by band) while keys per cell are on, and the
    // geometry that was painted with. Unknown: not painted since the last
    // change of geometry, or asked to be repainted and not painted yet.
    // Kept true through moves: a move of pixels moves the keys with them.
    static constexpr size_t Unknown = size_t(-1);
    QList<size_t> FPaintedKeys;
    size_t FPaintedGeometry = 0;
    size_t FFontKey = 0; // a hash of font().key(), which builds a text at every call
    bool FKeysPerCell = false;
    // Storage that every repaint reuses.
    QList<size_t> FKeysNow;
    std::vector<std::pair<size_t, int>> FSourceBands; // painted key, band; sorted

    int BandCount() const;
    // The row that band Band of the viewport shows (RowCount() or beyond:
    // none).
    int RowOfBand(int Band) const;
    int KeyGroups() const { return FKeysPerCell ? ColCount() : 1; }
    // A hash of everything besides the rows' keys that decides the pixels:
    // sizes, colours, palette, font and how keys are grouped.
    size_t Geometry() const;
    // Whether FPaintedKeys describe the screen as the grid would paint it now:
    // one entry per band or cell (checked apart from the hash, so that no
    // collision can make an index run past the list), recorded with the
    // present geometry. When not, a data change repaints everything and a
    // paint starts them afresh. The one test for RepaintChangedRows and
    // paintEvent alike.
    bool PaintedKeysCurrent() const;
    // The key of what band Band (or its cell Col while keys per cell are on)
    // shows now; false when a row or cell has no key.
    bool BandKey(int Band, int Col, size_t& Key) const;
    void RepaintChangedRows();
    // Moves drawn rows to where the keys in FKeysNow find them again, as long
    // as a move saves painting; the painted keys follow.
    void MoveDrawnRows();
    // Moves the pixels of bands [First, Last) by Shift bands (down when
    // positive); the bands the move uncovers become Unknown.
    void MoveBands(int First, int Last, int Shift);

    // One paintEvent: the painter, the area asked for, the viewport's
    // rectangle, and whether the paint reaches the screen (then it is counted
    // and recorded in FPaintedKeys) or an image (QWidget::grab, render).
    struct TPaintPass {
        QPainter& Painter;
        const QRegion Region;
        const QRect View;
        const bool OnScreen;
    };
    bool PaintsOnScreen(QPainter& Painter) const;
    // Paints the cells of a band that shows Row, and the grid colour right of
    // the last column.
    void PaintRowBand(const TPaintPass& Pass, int Band, int Row, const QRect& BandRect);
    // Paints a band below the last row (grid colour).
    void PaintEmptyBand(const TPaintPass& Pass, int Band, const QRect& BandRect);
    // Records what band Band (or its cell Group) shows, when this paint
    // covered Rect in full on the screen.
    void RecordPaintedKey(const TPaintPass& Pass, int Band, int Group, const QRect& Rect);

    int FSizingCol = -1;    // the column being resized, -1 when none
    int FSizingOffset = 0;  // pointer x minus the column's right edge at press
};
