#include "DrawGrid.h"

#include "Exceptions.h"
#include "Pipeline/RepaintPacer.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>
#include <cstdlib>

namespace {
const char* const Unit = "DrawGrid";
}

TDrawGrid::TDrawGrid(QWidget* Owner)
    : QAbstractScrollArea(Owner)
{
    // Cells fill the viewport edge to edge; the grid draws no frame of its own.
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setTracking(true);
    verticalScrollBar()->setSingleStep(1);
    // Every pixel is painted in paintEvent, so Qt need not clear first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    FColWidths.fill(FDefaultColWidth, 5);
    FRepaintPacer = std::make_unique<TRepaintPacer>(viewport(), [this] { RepaintChangedRows(); });
    UpdateScrollBar();
}

void TDrawGrid::RepaintSoon()
{
    FRepaintPacer->Request();
}

TDrawGrid::~TDrawGrid() = default;

void TDrawGrid::SetColCount(int Count)
{
    Assert(Count >= 1, Unit);
    if (Count == ColCount())
        return;
    const int old = ColCount();
    FColWidths.resize(Count);
    for (int i = old; i < Count; ++i)
        FColWidths[i] = FDefaultColWidth;
    viewport()->update();
}

void TDrawGrid::SetRowCount(int Count)
{
    Assert(Count > FixedRows, Unit);
    if (Count == FRowCount)
        return;
    FRowCount = Count;
    // A visible scroll bar repaints at every change of its range, and rows
    // may come thousands of times a second: while the grid shows, the range
    // follows at the pace of the rows' repaint (RepaintChangedRows), unless
    // the bar must change at once - to appear or go, or because its value
    // lies beyond the new range.
    const QScrollBar* bar = verticalScrollBar();
    const int maximum = ScrollMaximum();
    if (isVisible() && bar->maximum() > 0 && maximum > 0 && bar->value() <= maximum)
        FScrollBarStale = true;
    else
        UpdateScrollBar();
    RepaintSoon();
}

void TDrawGrid::SetDefaultRowHeight(int Height)
{
    Assert(Height >= 1, Unit);
    FDefaultRowHeight = Height;
    UpdateScrollBar();
    viewport()->update();
}

void TDrawGrid::SetDefaultColWidth(int Width)
{
    Assert(Width >= 1, Unit);
    FDefaultColWidth = Width;
    std::fill(FColWidths.begin(), FColWidths.end(), Width);
    viewport()->update();
}

int TDrawGrid::ColWidth(int Col) const
{
    Assert(Col >= 0 && Col < ColCount(), Unit);
    return FColWidths[Col];
}

void TDrawGrid::SetColWidth(int Col, int Width)
{
    Assert(Col >= 0 && Col < ColCount() && Width >= 1, Unit);
    if (FColWidths[Col] == Width)
        return;
    FColWidths[Col] = Width;
    viewport()->update();
}

void TDrawGrid::SetColSizing(bool On)
{
    FColSizing = On;
    // The resize cursor needs to follow the pointer without a button down.
    viewport()->setMouseTracking(On);
    if (!On) {
        FSizingCol = -1;
        viewport()->unsetCursor();
    }
}

void TDrawGrid::SetColor(const QColor& Color)
{
    FColor = Color;
    viewport()->update();
}

void TDrawGrid::SetTopRow(int Row)
{
    if (FScrollBarStale)
        UpdateScrollBar();
    // The scroll bar clamps the value and calls scrollContentsBy on a change.
    verticalScrollBar()->setValue(Row - FixedRows);
    FTopRow = verticalScrollBar()->value() + FixedRows;
}

int TDrawGrid::FullyVisibleDataRows() const
{
    const int below = viewport()->height() - FixedRows * FDefaultRowHeight;
    return std::max(below / FDefaultRowHeight, 0);
}

int TDrawGrid::ScrollMaximum() const
{
    return std::max(FRowCount - FixedRows - FullyVisibleDataRows(), 0);
}

void TDrawGrid::UpdateScrollBar()
{
    FScrollBarStale = false;
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(std::max(FullyVisibleDataRows(), 1));
    bar->setRange(0, ScrollMaximum());
    FTopRow = bar->value() + FixedRows;
}

QRect TDrawGrid::CellRect(int Col, int Row) const
{
    Assert(Col >= 0 && Col < ColCount() && Row >= 0 && Row < FRowCount, Unit);
    int x = 0;
    for (int c = 0; c < Col; ++c)
        x += FColWidths[c];
    int y;
    if (Row < FixedRows)
        y = Row * FDefaultRowHeight;
    else if (Row >= FTopRow)
        y = (FixedRows + Row - FTopRow) * FDefaultRowHeight;
    else
        return QRect();
    return QRect(x, y, FColWidths[Col], FDefaultRowHeight);
}

bool TDrawGrid::MouseToCell(const QPoint& Pos, int& Col, int& Row) const
{
    Col = -1;
    Row = -1;
    if (!viewport()->rect().contains(Pos))
        return false;
    int x = 0;
    for (int c = 0; c < ColCount(); ++c) {
        if (Pos.x() < x + FColWidths[c]) {
            Col = c;
            break;
        }
        x += FColWidths[c];
    }
    const int slot = Pos.y() / FDefaultRowHeight;
    const int row = slot < FixedRows ? slot : FTopRow + slot - FixedRows;
    if (Col < 0 || row >= FRowCount) {
        Col = -1;
        return false;
    }
    Row = row;
    return true;
}

void TDrawGrid::MouseUp(Qt::MouseButton, Qt::KeyboardModifiers, const QPoint&)
{
}

bool TDrawGrid::RowKey(int, size_t&) const
{
    return false;
}

size_t TDrawGrid::Geometry() const
{
    size_t geometry = qHashMulti(0, viewport()->width(), viewport()->height(), FDefaultRowHeight, FColor.rgba(),
                                 palette().cacheKey(), font().key(), viewport()->devicePixelRatioF(), FTopRow);
    for (int w : FColWidths)
        geometry = qHashMulti(geometry, w);
    return geometry;
}

bool TDrawGrid::BandKey(int Band, size_t& Key) const
{
    const int row = Band < FixedRows ? Band : FTopRow + Band - FixedRows;
    if (row >= FRowCount) {
        Key = 0;
        return true;
    }
    if (!RowKey(row, Key))
        return false;
    Key = qHashMulti(Key, 1); // never 0
    return true;
}

void TDrawGrid::RepaintChangedRows()
{
    if (FScrollBarStale)
        UpdateScrollBar();
    const int bands = (viewport()->height() + FDefaultRowHeight - 1) / FDefaultRowHeight;
    if (FPaintedKeys.size() != bands || FPaintedGeometry != Geometry()) {
        viewport()->update();
        return;
    }
    QRegion changed;
    for (int band = 0; band < bands; ++band) {
        size_t key = 0;
        if (!BandKey(band, key)) {
            viewport()->update();
            return;
        }
        if (key != FPaintedKeys[band])
            changed += QRect(0, band * FDefaultRowHeight, viewport()->width(), FDefaultRowHeight);
    }
    if (!changed.isEmpty())
        viewport()->update(changed);
}

void TDrawGrid::paintEvent(QPaintEvent* Event)
{
    QPainter painter(viewport());
    const QRect area = Event->rect();
    const QRegion region = Event->region();
    // Whether the paint covers all of Rect (a band it only touches is not
    // repainted outside the region, so it must not count as painted).
    const QRect viewRect = viewport()->rect();
    auto covers = [&region, &viewRect](const QRect& Rect) {
        return QRegion(Rect & viewRect).subtracted(region).isEmpty();
    };
    painter.setFont(font());

    const int width = viewport()->width();
    const int height = viewport()->height();
    const qreal ratio = viewport()->devicePixelRatioF();
    // Everything a cached row picture depends on besides its own key.
    size_t geometry = qHashMulti(0, width, FDefaultRowHeight, FColor.rgba(), palette().cacheKey(),
                                 font().key(), ratio);
    for (int w : FColWidths)
        geometry = qHashMulti(geometry, w);
    QHash<size_t, QPixmap> kept; // the pictures of the rows on screen after this paint
    // Record what each band shows as it is painted (see RepaintChangedRows).
    const int bands = (height + FDefaultRowHeight - 1) / FDefaultRowHeight;
    const size_t paintedGeometry = Geometry();
    if (FPaintedKeys.size() != bands || FPaintedGeometry != paintedGeometry) {
        FPaintedKeys.fill(size_t(-1), bands); // unknown until painted
        FPaintedGeometry = paintedGeometry;
    }
    auto record = [&](int y) {
        const int band = y / FDefaultRowHeight;
        size_t key = size_t(-1);
        if (band < bands && !BandKey(band, key))
            key = size_t(-1);
        if (band < bands)
            FPaintedKeys[band] = key;
    };

    auto drawCells = [&](QPainter& target, int row, int y, const QRect& clip) {
        int x = 0;
        for (int col = 0; col < ColCount() && x < width; ++col) {
            const QRect cell(x, y, FColWidths[col], FDefaultRowHeight);
            x += FColWidths[col];
            if (cell.isEmpty() || !cell.intersects(clip))
                continue;
            DrawCell(target, col, row, cell);
        }
    };
    QList<size_t> shown; // the keys of the rows on screen after this paint
    int shownAgain = 0;  // repainted rows that were on screen before this paint
    auto drawRow = [&](int row, int y) {
        const QRect band(0, y, width, FDefaultRowHeight);
        size_t key = 0;
        const bool cached = RowKey(row, key);
        key = qHashMulti(geometry, key);
        if (cached)
            shown.append(key);
        if (!region.intersects(band)) {
            if (cached && FRowCache.contains(key))
                kept.insert(key, FRowCache.value(key)); // still on screen
            return;
        }
        if (covers(band))
            record(y);
        if (cached && FShownKeys.contains(key))
            ++shownAgain;
        QPixmap picture = cached ? FRowCache.value(key) : QPixmap();
        if (!cached || (picture.isNull() && !FPicturesPay)) {
            painter.fillRect(band & area, FColor); // right of the last column
            drawCells(painter, row, y, area);
            return;
        }
        if (picture.isNull()) {
            const QSize size = QSize(width, FDefaultRowHeight) * ratio;
            while (!FSparePictures.isEmpty() && picture.isNull()) {
                picture = FSparePictures.takeLast();
                if (picture.size() != size || picture.devicePixelRatio() != ratio)
                    picture = QPixmap();
            }
            if (picture.isNull()) {
                picture = QPixmap(size);
                picture.setDevicePixelRatio(ratio);
            }
            picture.fill(FColor);
            QPainter rowPainter(&picture);
            rowPainter.setFont(font());
            drawCells(rowPainter, row, 0, QRect(0, 0, width, FDefaultRowHeight));
        }
        painter.drawPixmap(0, y, picture);
        kept.insert(key, picture);
    };

    int y = 0;
    for (int row = 0; row < FixedRows; ++row, y += FDefaultRowHeight)
        drawRow(row, y);
    for (int row = FTopRow; row < FRowCount && y < height; ++row, y += FDefaultRowHeight)
        drawRow(row, y);
    // Rows cover their whole band; only what lies below them is left.
    if (y < height)
        painter.fillRect(QRect(0, y, width, height - y) & area, FColor);
    for (; y < height; y += FDefaultRowHeight)
        if (covers(QRect(0, y, width, FDefaultRowHeight)))
            record(y);

    // Keep the pictures of what is on screen now, and no more; the others
    // are painted over for the rows of later frames (as many as the screen
    // holds rows, so memory follows the viewport).
    FPicturesPay = shownAgain > 0;
    FShownKeys.swap(shown);
    FRowCache.swap(kept);
    for (auto it = kept.begin(); it != kept.end(); ++it)
        if (!FRowCache.contains(it.key()) && FSparePictures.size() < bands)
            FSparePictures.append(std::move(it.value()));
    kept.clear();
}

int TDrawGrid::SizingColumnAt(const QPoint& Pos) const
{
    if (Pos.y() < 0 || Pos.y() >= FixedRows * FDefaultRowHeight)
        return -1;
    // The last matching edge wins, so a column shrunk to the minimum can still
    // be widened again from its own edge.
    int found = -1;
    int edge = 0;
    for (int c = 0; c < ColCount(); ++c) {
        edge += FColWidths[c];
        if (std::abs(Pos.x() - edge) <= ColSizingGrip)
            found = c;
        if (edge > Pos.x() + ColSizingGrip)
            break;
    }
    return found;
}

void TDrawGrid::mousePressEvent(QMouseEvent* Event)
{
    if (FColSizing && Event->button() == Qt::LeftButton) {
        const QPoint pos = Event->position().toPoint();
        const int col = SizingColumnAt(pos);
        if (col >= 0) {
            const QRect cell = CellRect(col, 0);
            FSizingCol = col;
            FSizingOffset = pos.x() - (cell.left() + cell.width());
            Event->accept();
            return;
        }
    }
    QAbstractScrollArea::mousePressEvent(Event);
}

void TDrawGrid::mouseMoveEvent(QMouseEvent* Event)
{
    const QPoint pos = Event->position().toPoint();
    if (FSizingCol >= 0) {
        const int left = CellRect(FSizingCol, 0).left();
        SetColWidth(FSizingCol, std::max(pos.x() - FSizingOffset - left, int(MinColWidth)));
        Event->accept();
        return;
    }
    if (FColSizing) {
        if (SizingColumnAt(pos) >= 0)
            viewport()->setCursor(Qt::SplitHCursor);
        else
            viewport()->unsetCursor();
    }
    QAbstractScrollArea::mouseMoveEvent(Event);
}

void TDrawGrid::mouseReleaseEvent(QMouseEvent* Event)
{
    if (FSizingCol >= 0 && Event->button() == Qt::LeftButton) {
        // The end of a column drag is no click on the cell it ends over.
        FSizingCol = -1;
        Event->accept();
        return;
    }
    QAbstractScrollArea::mouseReleaseEvent(Event);
    MouseUp(Event->button(), Event->modifiers(), Event->position().toPoint());
    Event->accept();
}

void TDrawGrid::resizeEvent(QResizeEvent* Event)
{
    QAbstractScrollArea::resizeEvent(Event);
    UpdateScrollBar();
}

void TDrawGrid::showEvent(QShowEvent* Event)
{
    QAbstractScrollArea::showEvent(Event);
    if (FScrollBarStale)
        UpdateScrollBar();
}

void TDrawGrid::scrollContentsBy(int, int)
{
    FTopRow = verticalScrollBar()->value() + FixedRows;
    viewport()->update();
}
