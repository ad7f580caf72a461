// A grid that has been repainted through many changes of its rows must show
// exactly what a new grid with the same rows shows, whichever way each frame
// drew its rows: moving the rows already drawn and painting the new ones,
// every row new, or only the bands (or cells) that changed. And the program's
// one frame clock, with a moved clock.
#include "AlertWindowFixture.h"
#include "AlertWindowUnit.h"
#include "BollingerGrid.h"
#include "MainConnectionUnit.h"
#include "QuickStrikeGrid.h"
#include "SymbolOnlyGrid.h"
#include "Pipeline/BollingerRows.h"
#include "Pipeline/RepaintPacer.h"

#include <QFontDatabase>
#include <QCoreApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <vector>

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

TBollingerEntry Bollinger(const QByteArray& Symbol, double Distance)
{
    TBollingerEntry entry;
    entry.Symbol = Symbol;
    entry.Last = 20 + Distance;
    entry.PrevClose = 20;
    entry.DistFromBB = Distance;
    entry.Time = QDateTime(QDate(2026, 1, 5), QTime(10, 0), Qt::UTC);
    return entry;
}

QImage Pixels(QWidget& Viewport)
{
    return Viewport.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// What the screen shows of Grid's viewport (its window's backing store: what
// the paced, partial repaints and the moves of drawn rows left there).
QImage OnScreen(QAbstractScrollArea& Grid)
{
    QWidget* window = Grid.window();
    const QRect area(Grid.viewport()->mapTo(window, QPoint(0, 0)), Grid.viewport()->size());
    return window->screen()
        ->grabWindow(window->winId(), area.x(), area.y(), area.width(), area.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Paint counts from a moment on.
class TPaintsSince {
public:
    explicit TPaintsSince(const TDrawGrid& Grid) : FGrid(Grid), FStart(Grid.PaintCounts()) {}
    qint64 Rows() const { return FGrid.PaintCounts().Rows - FStart.Rows; }
    qint64 Cells() const { return FGrid.PaintCounts().Cells - FStart.Cells; }
    qint64 Moves() const { return FGrid.PaintCounts().Scrolls - FStart.Scrolls; }

private:
    const TDrawGrid& FGrid;
    TDrawGrid::TPaintCounts FStart;
};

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

    template <class TGrid = TQuickStrikeGrid>
    TGrid* Make(int Left, QSize Size = QSize(400, 300))
    {
        auto* grid = new TGrid(Owner.get()); // owned by Owner
        grid->setGeometry(QRect(QPoint(Left, 0), Size));
        grid->show();
        return grid;
    }

    // Waits until Grid's screen shows what Fresh (a new grid given the same
    // rows, the same size and top row) shows, and tells whether it did.
    static bool ShowsAsFresh(TDrawGrid& Grid, TDrawGrid& Fresh)
    {
        Fresh.SetTopRow(Grid.TopRow());
        // Let the scroll bar appear as it does on the screen.
        QCoreApplication::processEvents();
        EXPECT_EQ(Fresh.viewport()->size(), Grid.viewport()->size());
        EXPECT_EQ(Fresh.TopRow(), Grid.TopRow());
        const QImage expected = Pixels(*Fresh.viewport());
        const bool shown = TestSupport::WaitFor([&] { return OnScreen(Grid) == expected; }, 2000);
        // A full paint (as after an expose) gives the same too.
        EXPECT_TRUE(Pixels(*Grid.viewport()) == expected);
        return shown;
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
    // What the screen shows is known by a key of what each row shows, which
    // looks only at the bytes a cell can show; a change there must still
    // reach the screen.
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

// New rows at the top move the rows already drawn down and paint only the new
// ones (and the row that lost the newest row's inverse colours); as many new
// rows as the screen holds, or more, paint every row once and move nothing.
TEST_F(GridRepaintTest, NewRowsMoveTheDrawnRowsAndOnlyTheNewOnesArePainted)
{
    TQuickStrikeGrid* probe = Make(0);
    const int screenful = probe->verticalScrollBar()->pageStep(); // data rows wholly shown
    const int bands = (probe->viewport()->height() + probe->DefaultRowHeight() - 1) / probe->DefaultRowHeight();
    delete probe;
    ASSERT_GT(screenful, 4);
    struct TCase {
        const char* Name;
        int NewRows;
        bool Moves;
    };
    const TCase cases[] = {
        {"one new row", 1, true},
        {"fewer new rows than a screenful", screenful - 2, true},
        {"a screenful of new rows", screenful, false},
        {"more new rows than a screenful", screenful + 3, false},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        TQuickStrikeGrid* grid = Make(0);
        TQuickStrikeEntries rows;
        int next = 0;
        for (; next < 2 * screenful; ++next)
            rows.PushFront(Row(next), 1000);
        grid->SetEntries(rows);
        {
            std::unique_ptr<TQuickStrikeGrid> fresh(Make(410));
            fresh->SetEntries(rows);
            ASSERT_TRUE(ShowsAsFresh(*grid, *fresh));
        }
        for (int step = 0; step < 3; ++step) {
            const TPaintsSince paints(*grid);
            for (int i = 0; i < test.NewRows; ++i)
                rows.PushFront(Row(next++), 1000);
            grid->SetEntries(rows);
            std::unique_ptr<TQuickStrikeGrid> fresh(Make(410));
            fresh->SetEntries(rows);
            EXPECT_TRUE(ShowsAsFresh(*grid, *fresh)) << "step " << step;
            if (test.Moves) {
                EXPECT_EQ(paints.Moves(), 1) << "step " << step;
                // The new rows, and the one that was the newest.
                EXPECT_EQ(paints.Rows(), test.NewRows + 1) << "step " << step;
            } else {
                EXPECT_EQ(paints.Moves(), 0) << "step " << step;
                EXPECT_LE(paints.Rows(), bands - 1) << "step " << step; // every data row once
            }
        }
        delete grid;
    }
}

// Bollinger rows change places: a new symbol between others, a row moving up
// or down, a row deleted. The rows between move; only the rows that show
// something new are painted.
TEST_F(GridRepaintTest, BollingerRowsThatChangePlaceMoveOnTheScreen)
{
    auto* grid = Make<TBollingerGrid>(0);
    TBollingerRows rows;
    for (int i = 0; i < 30; ++i)
        rows.Add(Bollinger("B" + QByteArray::number(100 + i), 60 - 2 * i)); // 60, 58, ... -> B100 first
    grid->ShowEntries(rows.List());
    const auto check = [&](const char* Step, qint64 MostRows) {
        SCOPED_TRACE(Step);
        const TPaintsSince paints(*grid);
        grid->ShowEntries(rows.List());
        std::unique_ptr<TBollingerGrid> fresh(Make<TBollingerGrid>(410));
        fresh->SetEntries(rows.List());
        EXPECT_TRUE(ShowsAsFresh(*grid, *fresh));
        if (MostRows >= 0) {
            EXPECT_GE(paints.Moves(), 1);
            EXPECT_LE(paints.Rows(), MostRows);
        }
    };
    check("first paint", -1);
    rows.Add(Bollinger("NEW", 55)); // between B102 (56) and B103 (54)
    check("a new symbol between others", 1);
    rows.Add(Bollinger("B108", 59)); // from below up to second place
    check("a row moving up", 2);
    rows.Add(Bollinger("B101", 31)); // down
    check("a row moving down", 2); // and rows coming into view at the bottom
    rows.Delete("B104");
    check("a row deleted", 2);
    for (int i = 0; i < 6; ++i)
        rows.Add(Bollinger("C" + QByteArray::number(i), 70 - 3 * i)); // shuffled in among the first rows
    check("several changes in one frame", -1);
    delete grid;
}

// The user resizing or scrolling the grid between changes: the moves still
// land where a fresh grid paints the rows, and a scroll by the user moves the
// drawn rows too.
TEST_F(GridRepaintTest, ResizedOrScrolledByTheUserInBetween)
{
    TQuickStrikeGrid* grid = Make(0);
    TQuickStrikeEntries rows;
    int next = 0;
    const auto add = [&](int Count) {
        for (int i = 0; i < Count; ++i)
            rows.PushFront(Row(next++), 1000);
        grid->SetEntries(rows);
    };
    const auto matches = [&](const char* Step) {
        SCOPED_TRACE(Step);
        std::unique_ptr<TQuickStrikeGrid> fresh(Make(410, grid->size()));
        fresh->SetEntries(rows);
        EXPECT_TRUE(ShowsAsFresh(*grid, *fresh));
    };
    add(40);
    matches("start");
    add(2);
    matches("two new rows");

    grid->resize(400, 220);
    matches("smaller");
    add(1);
    matches("a new row after the resize");
    grid->resize(400, 290);
    add(3);
    matches("larger, with new rows before the repaint");

    {
        const TPaintsSince paints(*grid);
        grid->verticalScrollBar()->setValue(1); // scrolled down by one row
        matches("scrolled by the user");
        EXPECT_EQ(paints.Moves(), 1);
        // The row coming into view, and the one partly shown below it.
        const bool partlyShown = grid->viewport()->height() % grid->DefaultRowHeight() != 0;
        EXPECT_EQ(paints.Rows(), partlyShown ? 2 : 1);
    }
    add(2); // while scrolled: the rows under the header change too
    matches("new rows while scrolled");
    grid->verticalScrollBar()->setValue(5);
    add(1);
    matches("scrolled further, then a new row");
    grid->verticalScrollBar()->setValue(0);
    matches("back to the top");
    add(1);
    matches("a new row at the top again");
    delete grid;
}

// The scroll bar follows every new row, but repaints only what that changes
// in what it shows, and shows what a fresh grid's bar shows.
TEST_F(GridRepaintTest, ScrollBarRepaintsOnlyWhenItLooksDifferent)
{
    TQuickStrikeGrid* grid = Make(0);
    int barPaints = 0;
    QRect painted; // the area of the last paint
    struct TPaintCounter : QObject {
        int* Count;
        QRect* Area;
        TPaintCounter(int* C, QRect* A) : Count(C), Area(A) {}
        bool eventFilter(QObject*, QEvent* E) override
        {
            if (E->type() == QEvent::Paint) {
                ++*Count;
                *Area = static_cast<QPaintEvent*>(E)->rect();
            }
            return false;
        }
    } counter(&barPaints, &painted);
    QScrollBar* bar = grid->verticalScrollBar();
    bar->installEventFilter(&counter);
    TQuickStrikeEntries rows;
    int next = 0;
    const auto add = [&](int Count) {
        for (int i = 0; i < Count; ++i)
            rows.PushFront(Row(next++), 1000);
        grid->SetEntries(rows);
        std::unique_ptr<TQuickStrikeGrid> fresh(Make(410));
        fresh->SetEntries(rows);
        EXPECT_TRUE(ShowsAsFresh(*grid, *fresh));
        // The bar as the screen shows it.
        QScrollBar* freshBar = fresh->verticalScrollBar();
        freshBar->setValue(bar->value());
        const QImage expected = freshBar->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect area(bar->mapTo(Owner.get(), QPoint(0, 0)), bar->size());
        EXPECT_TRUE(TestSupport::WaitFor(
            [&] {
                return Owner->screen()
                           ->grabWindow(Owner->winId(), area.x(), area.y(), area.width(), area.height())
                           .toImage()
                           .convertToFormat(QImage::Format_RGB32)
                    == expected;
            },
            2000));
    };
    add(60); // a short handle, which new rows shorten now and then
    ASSERT_TRUE(bar->isVisible());
    barPaints = 0;
    for (int i = 0; i < 10 && barPaints == 0; ++i)
        add(1);
    EXPECT_GE(barPaints, 1);
    EXPECT_LT(painted.height(), bar->height() / 2); // the handle's old and new place only

    add(500 - rows.size());
    ASSERT_TRUE(bar->isVisible());
    barPaints = 0;
    for (int step = 0; step < 5; ++step)
        add(1); // the handle stays where it is, to the pixel
    EXPECT_EQ(bar->maximum(), rows.size() - bar->pageStep());
    EXPECT_EQ(barPaints, 0);

    bar->setValue(bar->maximum()); // the end: a new row leaves it
    TestSupport::DrainEvents();
    barPaints = 0;
    add(1);
    EXPECT_GE(barPaints, 1);
    delete grid;
}

// The symbol-only grid writes each symbol into one cell: only that cell, and
// the one that was the newest, are painted.
TEST_F(GridRepaintTest, SymbolOnlyGridPaintsTheWrittenCellAlone)
{
    auto* grid = Make<TSymbolOnlyGrid>(0);
    TQuickStrikeEntries rows;
    const auto feed = [&](TSymbolOnlyGrid& Grid, TQuickStrikeEntries& List, int Count, int First) {
        for (int i = 0; i < Count; ++i) {
            List.PushFront(Row(First + i), 1000);
            Grid.SetEntries(List);
        }
    };
    feed(*grid, rows, 5, 0);
    int fed = 5;
    {
        auto* fresh = Make<TSymbolOnlyGrid>(410);
        TQuickStrikeEntries freshRows;
        feed(*fresh, freshRows, fed, 0);
        ASSERT_TRUE(ShowsAsFresh(*grid, *fresh));
        delete fresh;
    }
    for (int step = 0; step < 5; ++step) {
        SCOPED_TRACE(step);
        const TPaintsSince paints(*grid);
        const int count = step == 4 ? grid->DataCellCount() : 1; // at last a wrap-around of every cell
        feed(*grid, rows, count, fed);
        fed += count;
        auto* fresh = Make<TSymbolOnlyGrid>(410);
        TQuickStrikeEntries freshRows;
        feed(*fresh, freshRows, fed, 0);
        ASSERT_EQ(fresh->NewestCell(), grid->NewestCell());
        EXPECT_TRUE(ShowsAsFresh(*grid, *fresh));
        if (count == 1) {
            EXPECT_EQ(paints.Cells(), 2); // the new symbol's cell, the former newest
        }
        delete fresh;
    }
    delete grid;
}

namespace {

// An alert window of its own session manager (never logged in).
class PausedWindowTest : public ::testing::Test {
protected:
    PausedWindowTest() : Connection(Dir.filePath("ZVR.ini")) {}
    ~PausedWindowTest() override
    {
        for (auto& window : Windows)
            window->PermitDestruction();
    }

    TAlertForm& Window(int Kind)
    {
        Windows.push_back(std::make_unique<TAlertForm>(&Connection));
        TAlertForm& window = *Windows.back();
        window.SetKind(Kind);
        window.resize(400, 300);
        window.show();
        return window;
    }

    static void Send(TAlertForm& Window, int First, int Count)
    {
        for (int i = First; i < First + Count; ++i)
            Window.ApplyAlert("BRENIK-main\r\nw_id=" + QByteArray::number(Window.w_id) + "&symbol=P"
                              + QByteArray::number(i) + "&last=" + QByteArray::number(10 + i % 7)
                              + "&prev_close=10&sma_divergence=0.5&time=09%3A31%3A0" + QByteArray::number(i % 10)
                              + "&action=add&dist_from_bb=" + QByteArray::number(i % 13 - 6));
    }

    // A grid of the window's kind on its own, given the window's rows.
    std::unique_ptr<TDrawGrid> Fresh(TAlertForm& Window)
    {
        FreshOwner.setFont(Window.font());
        FreshOwner.show();
        std::unique_ptr<TDrawGrid> grid;
        if (Window.QuickStrikeGrid()) {
            auto* quick = new TQuickStrikeGrid(&FreshOwner);
            quick->FTextColor = Window.QuickStrikeGrid()->FTextColor;
            quick->SetEntries(Window.QuickStrikeList());
            grid.reset(quick);
        } else {
            auto* bollinger = new TBollingerGrid(&FreshOwner);
            bollinger->SetEntries(Window.BollingerList());
            grid.reset(bollinger);
        }
        const TDrawGrid& shown = Window.QuickStrikeGrid() ? static_cast<TDrawGrid&>(*Window.QuickStrikeGrid())
                                                          : static_cast<TDrawGrid&>(*Window.BollingerGrid());
        grid->setGeometry(QRect(QPoint(0, 0), shown.size()));
        grid->show();
        return grid;
    }

    QTemporaryDir Dir;
    TMainConnection Connection;
    QWidget FreshOwner;
    std::vector<std::unique_ptr<TAlertForm>> Windows;
};

} // namespace

// A paused window's grid keeps what it showed while the rows go on; resumed,
// its screen shows the rows as a fresh grid does, whether fewer rows than a
// screenful came meanwhile (they move in) or more.
TEST_F(PausedWindowTest, ResumedGridShowsAsAFreshGrid)
{
    for (const int kind : {1, 3}) { // quick strike, Bollinger
        for (const int meanwhile : {3, 40}) {
            SCOPED_TRACE(testing::Message() << "window " << kind << ", " << meanwhile << " alerts while paused");
            TAlertForm& window = Window(kind);
            TDrawGrid& grid = window.QuickStrikeGrid() ? static_cast<TDrawGrid&>(*window.QuickStrikeGrid())
                                                       : static_cast<TDrawGrid&>(*window.BollingerGrid());
            Send(window, 0, 30);
            const std::unique_ptr<TDrawGrid> before = Fresh(window);
            ASSERT_TRUE(TestSupport::WaitFor([&] { return OnScreen(grid) == Pixels(*before->viewport()); }, 2000));

            window.SetPaused(true);
            Send(window, 100, meanwhile);
            TestSupport::DrainEvents();
            EXPECT_TRUE(OnScreen(grid) == Pixels(*before->viewport())); // frozen

            window.SetPaused(false);
            const std::unique_ptr<TDrawGrid> after = Fresh(window);
            EXPECT_TRUE(TestSupport::WaitFor([&] { return OnScreen(grid) == Pixels(*after->viewport()); }, 2000));
            Send(window, 200, 1);
            // The Bollinger grid reads a list of its own, which never shares
            // the window's rows (the next change would copy them all).
            if (kind == 3) {
                EXPECT_TRUE(window.BollingerList().isDetached());
            }
            const std::unique_ptr<TDrawGrid> next = Fresh(window);
            EXPECT_TRUE(TestSupport::WaitFor([&] { return OnScreen(grid) == Pixels(*next->viewport()); }, 2000));
            window.hide();
        }
    }
}

// ------------------------------------------------------------ the frame clock

namespace {

// Widgets shown offscreen, each with a pacer on a clock of the test's own,
// counting repaints with the clock's tick count at each.
class FrameClockTest : public ::testing::Test {
protected:
    struct TTarget {
        QWidget Widget;
        std::vector<qint64> RepaintedAt; // the clock's time of each repaint
        std::unique_ptr<TRepaintPacer> Pacer;
    };

    TTarget& Target()
    {
        Targets.push_back(std::make_unique<TTarget>());
        TTarget& target = *Targets.back();
        target.Widget.resize(50, 50);
        target.Widget.show();
        target.Pacer = std::make_unique<TRepaintPacer>(
            &target.Widget, [this, &target] { target.RepaintedAt.push_back(Now); }, &Clock);
        return target;
    }

    // Moves the clock on, ticking where a tick falls due.
    void Advance(qint64 Ms)
    {
        const qint64 end = Now + Ms;
        while (Clock.TickPending() && Now + Clock.MsToTick() <= end) {
            Now += Clock.MsToTick();
            Clock.Tick();
        }
        Now = end;
    }

    qint64 Now = 1000;
    TFrameClock Clock{[this] { return Now; }};
    std::vector<std::unique_ptr<TTarget>> Targets;
};

} // namespace

TEST_F(FrameClockTest, FirstChangeAfterAQuietSpellIsPaintedAtOnce)
{
    TTarget& a = Target();
    TTarget& b = Target();
    a.Pacer->Request();
    EXPECT_EQ(a.RepaintedAt, std::vector<qint64>{1000});
    EXPECT_FALSE(Clock.TickPending());

    Advance(3 * TFrameClock::FrameMs); // quiet
    b.Pacer->Request();
    EXPECT_EQ(b.RepaintedAt, std::vector<qint64>{1000 + 3 * TFrameClock::FrameMs});

    // Hidden: never asked (it is painted in full when shown).
    b.Widget.hide();
    Advance(3 * TFrameClock::FrameMs);
    b.Pacer->Request();
    EXPECT_EQ(b.RepaintedAt.size(), 1u);
    EXPECT_FALSE(Clock.TickPending());
}

TEST_F(FrameClockTest, EveryWindowWaitingIsPaintedInTheSameTick)
{
    TTarget& a = Target();
    TTarget& b = Target();
    TTarget& c = Target();
    a.Pacer->Request(); // at once
    Advance(5);
    b.Pacer->Request();
    c.Pacer->Request();
    a.Pacer->Request();
    a.Pacer->Request(); // already waiting: nothing more
    EXPECT_TRUE(Clock.TickPending());
    EXPECT_EQ(Clock.MsToTick(), TFrameClock::FrameMs - 5);
    EXPECT_TRUE(b.RepaintedAt.empty());
    const qint64 ticks = Clock.Ticks();
    Advance(TFrameClock::FrameMs);
    EXPECT_EQ(Clock.Ticks(), ticks + 1); // one wake-up for all three
    const qint64 tick = 1000 + TFrameClock::FrameMs;
    EXPECT_EQ(a.RepaintedAt, (std::vector<qint64>{1000, tick}));
    EXPECT_EQ(b.RepaintedAt, std::vector<qint64>{tick});
    EXPECT_EQ(c.RepaintedAt, std::vector<qint64>{tick});

    // A pacer destroyed while it waits leaves the clock.
    b.Pacer->Request();
    b.Pacer.reset();
    EXPECT_FALSE(Clock.TickPending());
}

TEST_F(FrameClockTest, SustainedChangesRepaintAtABoundedRate)
{
    TTarget& a = Target();
    TTarget& b = Target();
    // Changes every millisecond for two seconds in one window, every third in
    // another.
    constexpr qint64 Span = 2000;
    const qint64 start = Now;
    for (qint64 t = 0; t < Span; ++t) {
        a.Pacer->Request();
        if (t % 3 == 0)
            b.Pacer->Request();
        Advance(1);
    }
    Advance(TFrameClock::FrameMs); // the last change shows too
    const auto bounded = [&](const std::vector<qint64>& At) {
        for (std::size_t i = 1; i < At.size(); ++i)
            EXPECT_GE(At[i] - At[i - 1], TFrameClock::FrameMs);
        EXPECT_LE(qint64(At.size()), Span / TFrameClock::FrameMs + 2);
        // Never more than a frame behind the newest change.
        EXPECT_GE(At.back(), start + Span - 1);
        EXPECT_LE(At.back(), start + Span - 1 + TFrameClock::FrameMs);
    };
    bounded(a.RepaintedAt);
    bounded(b.RepaintedAt);
    // After the first change (painted at once), both in the same ticks.
    EXPECT_EQ(std::vector<qint64>(a.RepaintedAt.begin() + 1, a.RepaintedAt.end()), b.RepaintedAt);
    EXPECT_GE(qint64(a.RepaintedAt.size()), Span / TFrameClock::FrameMs - 1);
}

// A grid is sized from its window's font when it is first shown, not when it
// is made (the font of a window that stays hidden is not loaded at start): a
// window that took alerts before it was ever shown then looks as one shown
// from the start.
class GridFirstShownTest : public TAlertWindowFixture {};

TEST_F(GridFirstShownTest, AWindowShownAfterItsFirstAlertsLooksAsOneShownFromTheStart)
{
    struct TCase {
        int Kind;
        const char* Fields; // %1: a number
    };
    const TCase cases[] = {
        {1, "symbol=Q%1&last=12.%1&prev_close=12.00&sma_divergence=0.12&time=09:31:05"}, // quick strike
        {3, "symbol=B%1&last=45.5&prev_close=44&dist_from_bb=0.%1&action=add"},         // Bollinger
        {7, "symbol=S%1&last=3.25&prev_close=3&time=09:31:05"},                          // symbol-only
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Kind);
        TAlertForm& early = Window(c.Kind);
        early.resize(420, 300);
        early.show();
        TAlertForm& late = Window(c.Kind);
        late.resize(420, 300);
        for (int i = 0; i < 30; ++i)
            Send("w_id=" + QByteArray::number(early.w_id) + "&" + QString::fromLatin1(c.Fields).arg(i).toLatin1());
        late.show();
        QCoreApplication::processEvents();
        auto* shownFirst = early.findChild<TAlertGrid*>();
        auto* shownLater = late.findChild<TAlertGrid*>();
        ASSERT_TRUE(shownFirst && shownLater);
        EXPECT_EQ(shownLater->DefaultRowHeight(), shownFirst->DefaultRowHeight());
        EXPECT_NE(shownLater->DefaultRowHeight(), TQuickStrikeGrid(nullptr).DefaultRowHeight()); // sized at all
        EXPECT_TRUE(Pixels(*shownLater->viewport()) == Pixels(*shownFirst->viewport()));
    }
}
