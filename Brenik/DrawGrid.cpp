#include "DrawGrid.h"

#include "Exceptions.h"
#include "Pipeline/RepaintPacer.h"

#include <QBackingStore>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>
#include <cstdlib>

namespace {

const char* const Unit = "DrawGrid";

// The grid's scroll bar. While alerts come its range follows the rows at
// every frame, and Qt repaints a scroll bar in full at every change of range,
// even when not a pixel of it changes (a handle moved by a fraction of a
// pixel) - and a scroll bar is the costliest thing in such a frame: its tall
// groove is filled in slices that the raster engine hands to Qt's thread
// pool, waking its threads each time. This one repaints for a change of
// range or steps only what changes: nothing while the handle stays where it is to the
// pixel, the handle's old and new place when only the handle moves (a short
// area, which the raster engine fills on this thread), the whole bar when an
// end is reached or left.
class TGridScrollBar : public QScrollBar {
public:
    TGridScrollBar() : QScrollBar(Qt::Vertical) {}

protected:
    void sliderChange(SliderChange Change) override
    {
        const TLook look = Look();
        // (The page step follows the grid's height, and so the handle.)
        const bool rangeOrSteps = Change == SliderRangeChange || Change == SliderStepsChange;
        if (rangeOrSteps && look.AtMinimum == FShown.AtMinimum && look.AtMaximum == FShown.AtMaximum) {
            // A style may draw the handle's edges and shadow a little outside
            // its rectangle (Fusion does, by a pixel): a margin as high as
            // the bar is wide.
            const int margin = width();
            if (look.Handle != FShown.Handle)
                update(QRegion(FShown.Handle.adjusted(0, -margin, 0, margin))
                       + look.Handle.adjusted(0, -margin, 0, margin));
            FShown = look;
            return;
        }
        FShown = look;
        QScrollBar::sliderChange(Change);
    }
    void paintEvent(QPaintEvent* Event) override
    {
        FShown = Look();
        QScrollBar::paintEvent(Event);
    }

private:
    struct TLook {
        QRect Handle;
        bool AtMinimum = false;
        bool AtMaximum = false;
        bool operator==(const TLook&) const = default;
    };
    TLook Look() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                value() == minimum(), value() == maximum()};
    }

    TLook FShown; // what it showed when last painted or asked to be
};

} // namespace

TDrawGrid::TDrawGrid(QWidget* Owner)
    : QAbstractScrollArea(Owner)
{
    // Cells fill the viewport edge to edge; the grid draws no frame of its own.
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBar(new TGridScrollBar); // owned by the grid (Qt child)
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setTracking(true);
    verticalScrollBar()->setSingleStep(1);
    // Every pixel is painted in paintEvent, so Qt need not clear first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    FColWidths.fill(FDefaultColWidth, 5);
    FFontKey = qHash(font().key());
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

void TDrawGrid::SetDimmed(bool On)
{
    if (On == FDimmed)
        return;
    FDimmed = On;
    viewport()->update();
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
}

int TDrawGrid::TopRow() const
{
    return verticalScrollBar()->value() + FixedRows;
}

int TDrawGrid::RowOfBand(int Band) const
{
    return Band < FixedRows ? Band : TopRow() + Band - FixedRows;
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
    if (const int page = std::max(FullyVisibleDataRows(), 1); bar->pageStep() != page)
        bar->setPageStep(page);
    bar->setRange(0, ScrollMaximum());
}

QRect TDrawGrid::CellRect(int Col, int Row) const
{
    Assert(Col >= 0 && Col < ColCount() && Row >= 0 && Row < FRowCount, Unit);
    int x = 0;
    for (int c = 0; c < Col; ++c)
        x += FColWidths[c];
    const int top = TopRow();
    int y;
    if (Row < FixedRows)
        y = Row * FDefaultRowHeight;
    else if (Row >= top)
        y = (FixedRows + Row - top) * FDefaultRowHeight;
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
    const int row = RowOfBand(Pos.y() / FDefaultRowHeight);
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

bool TDrawGrid::CellKey(int, int, size_t&) const
{
    return false;
}

void TDrawGrid::SetKeysPerCell(bool On)
{
    if (FKeysPerCell == On)
        return;
    FKeysPerCell = On;
    viewport()->update();
}

namespace {

// Whether Region covers all of Rect (Qt's region rectangles never overlap).
bool Covers(const QRegion& Region, const QRect& Rect)
{
    if (Rect.isEmpty())
        return true;
    qint64 covered = 0;
    for (const QRect& part : Region)
        if (const QRect common = part & Rect; !common.isEmpty())
            covered += qint64(common.width()) * common.height();
    return covered == qint64(Rect.width()) * Rect.height();
}

// Blends every colour about 45% of the way towards a middle grey: black on
// white and white on black both stay legible, colours lose their strength.
const QColor DimVeil(128, 128, 128, 115);

// How often one repaint moves drawn rows at most (each move after the first
// serves rows that moved by a different distance).
constexpr int MaxMovesPerRepaint = 4;
// How many earlier places of one key a repaint looks at (rows that show the
// same, such as empty ones, share a key).
constexpr int MaxPlacesPerKey = 4;

} // namespace

int TDrawGrid::BandCount() const
{
    return (viewport()->height() + FDefaultRowHeight - 1) / FDefaultRowHeight;
}

size_t TDrawGrid::Geometry() const
{
    size_t geometry = qHashMulti(0, viewport()->width(), viewport()->height(), FDefaultRowHeight, FColor.rgba(),
                                 FDimmed, palette().cacheKey(), FFontKey, viewport()->devicePixelRatioF(), FKeysPerCell);
    for (int w : FColWidths)
        geometry = qHashMulti(geometry, w);
    return geometry;
}

bool TDrawGrid::PaintedKeysCurrent() const
{
    return FPaintedKeys.size() == qsizetype(BandCount()) * KeyGroups() && FPaintedGeometry == Geometry();
}

bool TDrawGrid::BandKey(int Band, int Col, size_t& Key) const
{
    const int row = RowOfBand(Band);
    if (row >= FRowCount) {
        Key = 0;
        return true;
    }
    if (!(FKeysPerCell ? CellKey(Col, row, Key) : RowKey(row, Key)))
        return false;
    Key = qHashMulti(Key, 1); // never 0 (nothing)
    return true;
}

void TDrawGrid::RepaintChangedRows()
{
    if (FScrollBarStale)
        UpdateScrollBar();
    if (!PaintedKeysCurrent()) {
        viewport()->update();
        return;
    }
    const int bands = BandCount();
    const int groups = KeyGroups();
    FKeysNow.resize(FPaintedKeys.size());
    for (int band = 0; band < bands; ++band)
        for (int group = 0; group < groups; ++group)
            if (!BandKey(band, group, FKeysNow[band * groups + group])) {
                viewport()->update();
                return;
            }
    if (!FKeysPerCell)
        MoveDrawnRows();

    // What shows something else is asked for, and unknown until painted.
    const int width = viewport()->width();
    QRegion changed;
    if (!FKeysPerCell) {
        for (int band = 0; band < bands;) {
            if (FKeysNow[band] == FPaintedKeys[band]) {
                ++band;
                continue;
            }
            const int first = band;
            for (; band < bands && FKeysNow[band] != FPaintedKeys[band]; ++band)
                FPaintedKeys[band] = Unknown;
            changed += QRect(0, first * FDefaultRowHeight, width, (band - first) * FDefaultRowHeight);
        }
    } else {
        for (int band = 0; band < bands; ++band) {
            int x = 0;
            for (int col = 0; col < groups && x < width; x += FColWidths[col], ++col) {
                const qsizetype at = qsizetype(band) * groups + col;
                if (FKeysNow[at] == FPaintedKeys[at])
                    continue;
                FPaintedKeys[at] = Unknown;
                changed += QRect(x, band * FDefaultRowHeight, FColWidths[col], FDefaultRowHeight);
            }
        }
    }
    if (!changed.isEmpty())
        viewport()->update(changed);
}

void TDrawGrid::MoveDrawnRows()
{
    const int bands = BandCount();
    // Only rows drawn in full are moved: a band cut by the bottom edge has
    // only its top on the screen.
    const int whole = std::min(bands, viewport()->height() / FDefaultRowHeight);
    const auto& now = FKeysNow;
    const auto& painted = FPaintedKeys;
    // Whether band Band shows after a move by Shift what it should show now.
    auto matches = [&](int Band, int Shift) {
        const int source = Band - Shift;
        return source >= FixedRows && source < whole && painted[source] != Unknown && now[Band] == painted[source];
    };
    for (int move = 0; move < MaxMovesPerRepaint; ++move) {
        FSourceBands.clear();
        for (int band = FixedRows; band < whole; ++band)
            if (painted[band] != Unknown)
                FSourceBands.emplace_back(painted[band], band);
        std::sort(FSourceBands.begin(), FSourceBands.end());

        // For every band that shows something else now, the distance to where
        // its row is drawn gives a move; the move counts by the bands it
        // serves, less those it uncovers that showed the right thing already.
        int bestShift = 0;
        int bestFirst = 0;
        int bestLast = 0;
        int bestGain = 0;
        int runShift = 0;
        int runEnd = 0;
        for (int band = FixedRows; band < bands; ++band) {
            if (now[band] == painted[band])
                continue;
            auto place = std::lower_bound(FSourceBands.begin(), FSourceBands.end(), std::make_pair(now[band], 0));
            for (int tried = 0; place != FSourceBands.end() && place->first == now[band] && tried < MaxPlacesPerKey;
                 ++place, ++tried) {
                const int shift = band - place->second;
                if (shift == runShift && band < runEnd)
                    continue; // inside the run already weighed
                int first = band;
                int last = band + 1;
                while (first - 1 >= FixedRows && matches(first - 1, shift))
                    --first;
                while (last < bands && matches(last, shift))
                    ++last;
                runShift = shift;
                runEnd = last;
                int gain = 0;
                for (int b = first; b < last; ++b)
                    gain += now[b] != painted[b];
                const int uncoveredFirst = shift > 0 ? first - shift : last;
                const int uncoveredLast = shift > 0 ? first : last - shift;
                for (int b = uncoveredFirst; b < uncoveredLast; ++b)
                    gain -= now[b] == painted[b];
                if (gain > bestGain) {
                    bestGain = gain;
                    bestShift = shift;
                    bestFirst = first;
                    bestLast = last;
                }
            }
        }
        if (bestGain <= 0)
            return;
        MoveBands(bestFirst, bestLast, bestShift);
    }
}

void TDrawGrid::MoveBands(int First, int Last, int Shift)
{
    const int top = std::min(First, First - Shift);
    const int bottom = std::max(Last, Last - Shift);
    const QRect area = QRect(0, top * FDefaultRowHeight, viewport()->width(), (bottom - top) * FDefaultRowHeight)
        & viewport()->rect();
    if (area.isEmpty())
        return;
    // Qt moves the pixels in the window's backing store, moves what is still
    // to be repainted along, and repaints what the move uncovers.
    viewport()->scroll(0, Shift * FDefaultRowHeight, area);
    ++FPaintCounts.Scrolls;
    if (Shift > 0)
        for (int band = Last - 1; band >= First; --band)
            FPaintedKeys[band] = FPaintedKeys[band - Shift];
    else
        for (int band = First; band < Last; ++band)
            FPaintedKeys[band] = FPaintedKeys[band - Shift];
    for (int band = top; band < bottom; ++band)
        if (band < First || band >= Last)
            FPaintedKeys[band] = Unknown;
}

bool TDrawGrid::PaintsOnScreen(QPainter& Painter) const
{
    // Only a paint into the window's backing store changes what the screen
    // shows; QWidget::grab and render paint the same elsewhere.
    QBackingStore* store = viewport()->backingStore();
    return store && Painter.paintEngine() && Painter.paintEngine()->paintDevice() == store->paintDevice();
}

void TDrawGrid::paintEvent(QPaintEvent* Event)
{
    QPainter painter(viewport());
    painter.setFont(font());
    const TPaintPass pass{painter, Event->region(), viewport()->rect(), PaintsOnScreen(painter)};
    if (pass.OnScreen) {
        ++FPaintCounts.Paints;
        // What was recorded belongs to another geometry: every band unknown
        // until painted again (see RepaintChangedRows).
        if (!PaintedKeysCurrent()) {
            FPaintedKeys.fill(Unknown, qsizetype(BandCount()) * KeyGroups());
            FPaintedGeometry = Geometry();
        }
    }
    const int bands = BandCount();
    for (int band = 0; band < bands; ++band) {
        const QRect bandRect(0, band * FDefaultRowHeight, pass.View.width(), FDefaultRowHeight);
        if (!pass.Region.intersects(bandRect))
            continue;
        if (const int row = RowOfBand(band); row < FRowCount)
            PaintRowBand(pass, band, row, bandRect);
        else
            PaintEmptyBand(pass, band, bandRect);
    }
    // Dimmed: a grey veil over everything just painted (each pixel of the
    // region is painted afresh above, so it is veiled exactly once).
    if (FDimmed)
        for (const QRect& rect : pass.Region)
            painter.fillRect(rect & pass.View, DimVeil);
}

void TDrawGrid::PaintRowBand(const TPaintPass& Pass, int Band, int Row, const QRect& BandRect)
{
    const int width = BandRect.width();
    const int y = BandRect.y();
    int x = 0;
    bool drawn = false;
    for (int col = 0; col < ColCount() && x < width; ++col) {
        const QRect cell(x, y, FColWidths[col], FDefaultRowHeight);
        x += FColWidths[col];
        if (!Pass.Region.intersects(cell))
            continue;
        DrawCell(Pass.Painter, col, Row, cell);
        FPaintCounts.Cells += Pass.OnScreen;
        drawn = true;
        if (FKeysPerCell)
            RecordPaintedKey(Pass, Band, col, cell);
    }
    // Right of the last column.
    if (x < width) {
        const QRect rest(x, y, width - x, FDefaultRowHeight);
        if (Pass.Region.intersects(rest))
            Pass.Painter.fillRect(rest, FColor);
    }
    if (drawn && Pass.OnScreen)
        ++FPaintCounts.Rows;
    if (!FKeysPerCell)
        RecordPaintedKey(Pass, Band, 0, BandRect);
}

void TDrawGrid::PaintEmptyBand(const TPaintPass& Pass, int Band, const QRect& BandRect)
{
    Pass.Painter.fillRect(BandRect, FColor);
    if (!FKeysPerCell) {
        RecordPaintedKey(Pass, Band, 0, BandRect);
        return;
    }
    int x = 0;
    for (int col = 0; col < ColCount(); x += FColWidths[col], ++col)
        RecordPaintedKey(Pass, Band, col, QRect(x, BandRect.y(), FColWidths[col], FDefaultRowHeight));
}

void TDrawGrid::RecordPaintedKey(const TPaintPass& Pass, int Band, int Group, const QRect& Rect)
{
    // Only what this paint covered in full shows its key now.
    if (!Pass.OnScreen || !Covers(Pass.Region, Rect & Pass.View))
        return;
    size_t key = 0;
    FPaintedKeys[qsizetype(Band) * KeyGroups() + Group] = BandKey(Band, Group, key) ? key : Unknown;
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

void TDrawGrid::changeEvent(QEvent* Event)
{
    if (Event->type() == QEvent::FontChange)
        FFontKey = qHash(font().key());
    QAbstractScrollArea::changeEvent(Event);
}

void TDrawGrid::showEvent(QShowEvent* Event)
{
    QAbstractScrollArea::showEvent(Event);
    if (FScrollBarStale)
        UpdateScrollBar();
}

void TDrawGrid::scrollContentsBy(int, int)
{
    // At once, not paced: the rows still on the screen move, the others are
    // painted. (TopRow() has followed already: it is the scroll bar's value.)
    RepaintChangedRows();
}
