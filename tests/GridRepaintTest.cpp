// A grid that has been repainted through many changes of its rows must show
// exactly what a new grid with the same rows shows, whichever way each frame
// drew its rows: from row pictures (rows that moved down), straight onto the
// screen (every row new), or only the bands that changed.
#include "QuickStrikeGrid.h"

#include <QFontDatabase>
#include <QCoreApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <functional>
#include <memory>

namespace {

TQuickStrikeEntry Row(int N)
{
    TQuickStrikeEntry entry;
    entry.Symbol = "S" + QByteArray::number(N);
    entry.Last = 10 + N * 0.25;
    entry.PrevClose = 10;
    entry.SmaDivergence = N % 3 - 1;
    entry.Time = "09:30:" + QByteArray::number(10 + N % 50);
    return entry;
}

class GridRepaintTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPixelSize(12); // antialiased, as the alert windows draw
        Owner->setFont(font);
        Owner->resize(820, 300);
        Owner->show();
    }

    TQuickStrikeGrid* Make(int Left)
    {
        auto* grid = new TQuickStrikeGrid(Owner.get()); // owned by Owner
        grid->setGeometry(Left, 0, 400, 300);
        grid->show();
        return grid;
    }

    // What the screen shows of Grid's viewport (the window's backing store:
    // what the paced, partial repaints left there).
    QImage OnScreen(TQuickStrikeGrid& Grid)
    {
        const QRect area(Grid.viewport()->mapTo(Owner.get(), QPoint(0, 0)), Grid.viewport()->size());
        return Owner->screen()
            ->grabWindow(Owner->winId(), area.x(), area.y(), area.width(), area.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    std::unique_ptr<QWidget> Owner = std::make_unique<QWidget>();
};

} // namespace

TEST_F(GridRepaintTest, ScreenMatchesAFreshGridAfterEveryKindOfChange)
{
    struct TCase {
        const char* Name;
        // The rows after step Step (0-based), given those before.
        std::function<void(TQuickStrikeEntries&, int Step)> Change;
    };
    const TCase cases[] = {
        {"one new row per frame (rows move down)",
         [](TQuickStrikeEntries& Rows, int Step) { Rows.PushFront(Row(Step), 1000); }},
        {"every row new in every frame",
         [](TQuickStrikeEntries& Rows, int Step) {
             for (int i = 0; i < 20; ++i)
                 Rows.PushFront(Row(1000 + Step * 20 + i), 1000);
         }},
        {"all new, then one new row, by turns",
         [](TQuickStrikeEntries& Rows, int Step) {
             for (int i = 0; i < (Step % 2 ? 1 : 20); ++i)
                 Rows.PushFront(Row(5000 + Step * 20 + i), 1000);
         }},
        {"nothing new (repaint of the same rows)", [](TQuickStrikeEntries&, int) {}},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        TQuickStrikeGrid* grid = Make(0);
        TQuickStrikeEntries rows;
        for (int n = 0; n < 8; ++n)
            rows.PushFront(Row(900 + n), 1000);
        for (int step = 0; step < 8; ++step) {
            test.Change(rows, step);
            grid->SetEntries(rows);
            std::unique_ptr<TQuickStrikeGrid> fresh(Make(410));
            fresh->SetEntries(rows);
            // Let the scroll bar appear as it does on the screen.
            QCoreApplication::processEvents();
            ASSERT_EQ(fresh->viewport()->size(), grid->viewport()->size());
            const QImage expected = fresh->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            // Paced: within a few frames the screen must show the same.
            EXPECT_TRUE(TestSupport::WaitFor([&] { return OnScreen(*grid) == expected; }, 2000))
                << "step " << step;
            // A full paint (as after an expose) gives the same too.
            const QImage full = grid->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            EXPECT_TRUE(full == expected) << "step " << step;

        }
        delete grid;
    }
}

TEST_F(GridRepaintTest, RowPicturesFollowChangesOfLongTextsWhereverTheyShow)
{
    // Row pictures are found by a key of what the row shows, which looks only
    // at the bytes a cell can show; a change there must still reach the screen.
    TQuickStrikeGrid* grid = Make(0);
    TQuickStrikeEntries rows;
    for (int n = 0; n < 3; ++n) {
        TQuickStrikeEntry entry = Row(n);
        entry.Symbol = QByteArray(100000, 'A' + n);
        entry.Time = QByteArray(100000, '1' + n);
        rows.PushFront(entry, 1000);
    }
    // Where a byte changes: the first, one a column could still show (cut
    // with "..." or clipped), and one far beyond.
    for (const qsizetype at : {qsizetype(0), qsizetype(5), qsizetype(99999)}) {
        for (int round = 0; round < 2; ++round) {
            TQuickStrikeEntries changed;
            for (qsizetype i = rows.size() - 1; i >= 0; --i) {
                TQuickStrikeEntry entry = rows[i];
                entry.Symbol[at] = char('a' + round);
                entry.Time[at] = char('5' + round);
                changed.PushFront(entry, 1000);
            }
            rows = changed;
            grid->SetEntries(rows);
            std::unique_ptr<TQuickStrikeGrid> fresh(Make(410));
            fresh->SetEntries(rows);
            QCoreApplication::processEvents();
            const QImage expected = fresh->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            EXPECT_TRUE(TestSupport::WaitFor([&] { return OnScreen(*grid) == expected; }, 2000))
                << "byte " << at << ", round " << round;
        }
    }
    delete grid;
}

// A showing grid's scroll bar follows new rows at the pace of the repaint, but
// at once where waiting would be wrong: appearing, or a range that no longer
// holds the bar's value. A hidden grid's bar is always current.
TEST_F(GridRepaintTest, ScrollBarFollowsTheRows)
{
    TQuickStrikeGrid* grid = Make(0);
    const auto entries = [](int Count) {
        TQuickStrikeEntries rows;
        for (int n = 0; n < Count; ++n)
            rows.PushFront(Row(n), 1000);
        return rows;
    };
    const auto maximumFor = [&](int Count) {
        std::unique_ptr<TQuickStrikeGrid> fresh(Make(410));
        fresh->SetEntries(entries(Count));
        return fresh->verticalScrollBar()->maximum();
    };
    QScrollBar* bar = grid->verticalScrollBar();

    grid->SetEntries(entries(5)); // fits: no scroll bar
    EXPECT_EQ(bar->maximum(), 0);
    grid->SetEntries(entries(50)); // the bar appears at once
    EXPECT_EQ(bar->maximum(), maximumFor(50));
    for (int count = 51; count <= 60; ++count)
        grid->SetEntries(entries(count));
    EXPECT_TRUE(TestSupport::WaitFor([&] { return bar->maximum() == maximumFor(60); }, 2000));

    bar->setValue(bar->maximum());
    EXPECT_EQ(grid->TopRow(), bar->maximum() + 1);
    grid->SetEntries(entries(30)); // the value is beyond the new range: at once
    EXPECT_EQ(bar->maximum(), maximumFor(30));
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(grid->TopRow(), bar->value() + 1);

    grid->hide();
    grid->SetEntries(entries(80));
    EXPECT_EQ(bar->maximum(), maximumFor(80));
    delete grid;
}
