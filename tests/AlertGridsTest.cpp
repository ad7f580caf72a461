// The four alert grids: what they show (texts, colours, pixels), the
// symbol-only wrap-around layout, and clicks handing symbols on.
#include "BollingerGrid.h"
#include "ErrorBox.h"
#include "Exceptions.h"
#include "PointsTopListGrid.h"
#include "QuickStrikeGrid.h"
#include "SymbolHandOff.h"
#include "SymbolOnlyGrid.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QTimer>
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

// NaN stands for a missing figure; the cases below expect an empty cell text wherever it appears.
const double NaN = std::nan("");

// Every figure left out is NaN and the time is empty, so a call with only a symbol gives a row
// that has nothing but the symbol.
TQuickStrikeEntry QuickStrike(const QByteArray& Symbol, double Last = NaN, double PrevClose = NaN,
                              double Divergence = NaN, const QByteArray& Time = {})
{
    TQuickStrikeEntry entry;
    entry.Symbol = Symbol;
    entry.Last = Last;
    entry.PrevClose = PrevClose;
    entry.SmaDivergence = Divergence;
    entry.Time = Time;
    return entry;
}

QImage Render(TDrawGrid& Grid)
{
    // Grabs what the viewport has painted and converts it to one fixed format, so pixels from
    // different grabs compare alike.
    return Grid.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QRgb Pixel(const QImage& Image, QPoint At)
{
    // Sets the alpha byte to 0xFF so the value compares equal to QColor::rgb() and qRgb(), which
    // both carry an opaque alpha.
    return Image.pixel(At) | 0xFF000000u;
}

// The distinct colours inside Area, less Except.
QSet<QRgb> ColorsIn(const QImage& Image, const QRect& Area, QColor Except)
{
    QSet<QRgb> colors;
    // The loops use <= because QRect's right() and bottom() are the last pixel inside the area,
    // not one past it.
    for (int y = Area.top(); y <= Area.bottom(); ++y)
        for (int x = Area.left(); x <= Area.right(); ++x) {
            const QRgb pixel = Image.pixel(x, y) | 0xFF000000u;
            if (pixel != Except.rgb())
                colors.insert(pixel);
        }
    return colors;
}

// The pixels inside Area that differ from Background, as a mask.
QImage TextMask(const QImage& Image, const QRect& Area, QColor Background)
{
    // The mask holds 1 where a pixel differs from the background, so comparing two masks compares
    // text shapes whatever colour the text was drawn in.
    QImage mask(Area.size(), QImage::Format_Mono);
    mask.fill(0);
    for (int y = 0; y < Area.height(); ++y)
        for (int x = 0; x < Area.width(); ++x)
            if ((Image.pixel(Area.left() + x, Area.top() + y) | 0xFF000000u) != Background.rgb())
                mask.setPixel(x, y, 1);
    return mask;
}

class AlertGridsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The alert window's font; without antialiasing every text pixel has
        // exactly the text colour.
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPixelSize(12);
        font.setStyleStrategy(QFont::NoAntialias);
        // The grids are made as children of Owner and take its font; the expected row heights and
        // column widths below are derived from this same font.
        Owner->setFont(font);
        Owner->resize(800, 600);
        Owner->show();
        // Clears any hand-off receiver left behind, so each test starts with none. TearDown clears
        // it again because CatchHandOffs installs a lambda that captures this fixture.
        SetSymbolHandOff({});
    }

    void TearDown() override { SetSymbolHandOff({}); }

    template <class TGrid>
    TGrid* Make(QSize Size = QSize(400, 300))
    {
        auto* grid = new TGrid(Owner.get()); // owned by Owner (Qt parent)
        // Every grid sits at Owner's origin. The default 400x300 leaves room for a few rows
        // without scrolling.
        grid->setGeometry(QRect(QPoint(0, 0), Size));
        grid->show();
        return grid;
    }

    // Records every symbol handed on.
    void CatchHandOffs()
    {
        SetSymbolHandOff([this](const QByteArray& Symbol) { HandedOff << Symbol; });
    }

    // Parent of every grid made by Make; destroying it at the end of the test deletes them all.
    std::unique_ptr<QWidget> Owner = std::make_unique<QWidget>();
    QList<QByteArray> HandedOff;
};

// ---- helpers ---------------------------------------------------------------

TEST_F(AlertGridsTest, ColorsAreReadAsBlueGreenRed)
{
    // The ref holds red in bits 0-7, green in bits 8-15 and blue in bits 16-23. For example,
    // 0x004B4BFF gives red FF, green 4B and blue 4B, which is (255, 75, 75).
    struct Case { quint32 Ref; QColor Expected; };
    const Case cases[] = {
        {0x000000FF, QColor(255, 0, 0)},
        {0x00FF0000, QColor(0, 0, 255)},
        {0x0064FF64, QColor(100, 255, 100)},
        {0x004B4BFF, QColor(255, 75, 75)},
        {0x0000FFFF, QColor(255, 255, 0)},
        {0xFF123456, QColor(0x56, 0x34, 0x12)}, // the top byte is not a channel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Ref);
        EXPECT_EQ(TAlertGrid::ColorFromRef(c.Ref), c.Expected);
    }
}

TEST_F(AlertGridsTest, FitTextCutsByCharacterBudget)
{
    const QFontMetrics m(Owner->font());
    const QString text = QStringLiteral("ABCDEFG");
    const int dots = m.horizontalAdvance(QStringLiteral("..."));
    const int ab = m.horizontalAdvance(QLatin1Char('A')) + m.horizontalAdvance(QLatin1Char('B'));
    struct Case { int Width; QString Expected; };
    // A text that fits comes back unchanged. Otherwise it keeps as many leading characters as fit
    // beside "...": at width dots + ab the room left after the dots is exactly A plus B, giving
    // "AB...", and one pixel less leaves room for A only. Below the width of the dots, the result
    // is still "..." and never empty.
    const Case cases[] = {
        {m.horizontalAdvance(text), text},          // exactly fits: unchanged
        {m.horizontalAdvance(text) + 50, text},
        {dots + ab, QStringLiteral("AB...")},       // the budget may reach 0
        {dots + ab - 1, QStringLiteral("A...")},    // but not below
        {dots, QStringLiteral("...")},
        {0, QStringLiteral("...")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Width);
        EXPECT_EQ(TAlertGrid::FitText(text, c.Width, m), c.Expected);
    }
}

TEST_F(AlertGridsTest, NumbersHaveTwoDecimalsInTheUsersLocaleWithoutGroups)
{
    // Only the decimal point comes from the system locale; the minus sign stays ASCII.
    const QString point = QLocale::system().decimalPoint();
    const QString minus = QStringLiteral("-"); // ASCII whatever the locale
    struct Case { double Value; bool Percent; QString Expected; };
    // Each value is rounded to two decimals with no group separator, so 1234567.891 becomes
    // "1234567" point "89". Percent appends "%", and NaN gives an empty string with or without
    // percent.
    const Case cases[] = {
        {12.5, false, "12" + point + "50"},
        {-0.25, false, minus + "0" + point + "25"},
        {0, false, "0" + point + "00"},
        {1234567.891, false, "1234567" + point + "89"},
        {-13.333, true, minus + "13" + point + "33%"},
        {NaN, false, QString()},
        {NaN, true, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Value);
        EXPECT_EQ(TAlertGrid::FormatNumber(c.Value, c.Percent), c.Expected);
    }
}

// Other digit sets, the Unicode minus sign and direction marks may be missing
// from the grid's font: only the decimal separator comes from the locale.
TEST_F(AlertGridsTest, NumbersUseAsciiDigitsAndMinusInEveryLocale)
{
    struct Case {
        QLocale Locale;
        QString Point;
    };
    // The points for Arabic, Persian and Bangla are taken from the locale itself. The digits in
    // the expected strings stay ASCII in every case.
    const Case cases[] = {
        {QLocale::c(), "."},
        {QLocale(QLocale::German, QLocale::Germany), ","},
        {QLocale(QLocale::Arabic, QLocale::Egypt), QLocale(QLocale::Arabic, QLocale::Egypt).decimalPoint()},
        {QLocale(QLocale::Persian, QLocale::Iran), QLocale(QLocale::Persian, QLocale::Iran).decimalPoint()},
        {QLocale(QLocale::Bangla, QLocale::Bangladesh), QLocale(QLocale::Bangla, QLocale::Bangladesh).decimalPoint()},
        {QLocale(QLocale::Swedish, QLocale::Sweden), ","},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Locale.name().toStdString());
        // -1234.567 rounds to "57" in its decimals, and no group separator appears even in locales
        // that group thousands.
        EXPECT_EQ(TAlertGrid::FormatNumber(-1234.567, false, c.Locale), "-1234" + c.Point + "57");
        EXPECT_EQ(TAlertGrid::FormatNumber(-13.333, true, c.Locale), "-13" + c.Point + "33%");
        EXPECT_EQ(TAlertGrid::FormatNumber(0.5, false, c.Locale), "0" + c.Point + "50");
        EXPECT_EQ(TAlertGrid::FormatNumber(NaN, false, c.Locale), QString());
    }
    // The point of a locale with its own digits is what the test relies on.
    EXPECT_NE(QLocale(QLocale::Arabic, QLocale::Egypt).toString(1.5, 'f', 2).left(1), "1");
}

TEST_F(AlertGridsTest, FittingAndDrawingLookOnlyAtWhatTheCellCanShow)
{
    const QFontMetrics m(Owner->font());
    const QString start = QStringLiteral("ABCDEFGHIJ");
    // The symbol is the ten letters A to J followed by 2^20 W characters. The checks below expect
    // the cut and visible texts to depend only on a bounded prefix of it.
    const QString huge = start + QString(1 << 20, QLatin1Char('W'));
    for (int width : {0, 10, 40, 200}) {
        SCOPED_TRACE(width);
        // A long text fits as its start does, once both are cut.
        const QString fitted = TAlertGrid::FitText(huge, width, m);
        EXPECT_TRUE(fitted.endsWith(QStringLiteral("...")));
        // TextLimit(width) bounds how many characters a cell of that width needs; the cut text
        // plus its three dots stays within that bound.
        EXPECT_LE(fitted.size(), TAlertGrid::TextLimit(width) + 3);
        // Cutting the first TextLimit + 1 characters gives the same result as cutting the whole
        // text, so characters beyond that point cannot change it.
        EXPECT_EQ(fitted, TAlertGrid::FitText(huge.left(TAlertGrid::TextLimit(width) + 1), width, m));
        // What drawing keeps reaches across the cell and stops soon after.
        const QString visible = TAlertGrid::VisibleText(huge, width, m);
        EXPECT_TRUE(huge.startsWith(visible));
        // The visible text is wider than the cell, so drawing clips it at the cell edge instead of
        // ending it early.
        EXPECT_GT(m.horizontalAdvance(visible), width);
        EXPECT_LE(visible.size(), TAlertGrid::TextLimit(width));
    }
    // Short texts are untouched.
    EXPECT_EQ(TAlertGrid::VisibleText(start, m.horizontalAdvance(start), m), start);
    EXPECT_EQ(TAlertGrid::VisibleText(start, 1000, m), start);

    // In the grids: a megabyte of symbol and of time gives cell texts sized
    // by the cell; ordinary ones show as before.
    auto* grid = Make<TQuickStrikeGrid>();
    // Entries hold bytes, so the huge text is built again as Latin-1.
    const QByteArray hugeBytes = start.toLatin1() + QByteArray(1 << 20, 'W');
    // Row 1 has a huge symbol and a huge time; row 2 has ordinary ones to show they are
    // unaffected.
    grid->SetEntries({QuickStrike(hugeBytes, 1, 1, 0, hugeBytes), QuickStrike("ABC", 1, 1, 0, "09:31:05")});
    // Column 0 is the symbol and column 5 is the time; both cell texts are expected to be bounded
    // by their text rectangle's width.
    for (int col : {0, 5}) {
        SCOPED_TRACE(col);
        const int width = TAlertGrid::TextRect(grid->CellRect(col, 1), false).width();
        EXPECT_LE(grid->CellText(col, 1).size(), TAlertGrid::TextLimit(width) + 3);
        EXPECT_TRUE(grid->CellText(col, 1).startsWith(QStringLiteral("ABC")));
    }
    EXPECT_EQ(grid->CellText(0, 2), "ABC");
    EXPECT_EQ(grid->CellText(5, 2), "09:31:05");
    // It still paints: the time's first letters are in the cell.
    const QImage image = Render(*grid);
    // The time cell is painted from the bounded text; any colour other than the background inside
    // its text rectangle shows that something was drawn.
    EXPECT_FALSE(ColorsIn(image, TAlertGrid::TextRect(grid->CellRect(5, 1), false), grid->CellBackground(5, 1)).isEmpty());
}

TEST_F(AlertGridsTest, TooWideNumberBecomesDotsNeverCut)
{
    const QFontMetrics m(Owner->font());
    const QString text = TAlertGrid::FormatNumber(123456.78);
    // A number exactly as wide as the room is shown whole. One pixel less turns it into "..." with
    // no digits kept, unlike FitText, which keeps a leading part.
    EXPECT_EQ(TAlertGrid::FitNumber(123456.78, m.horizontalAdvance(text), m), text);
    EXPECT_EQ(TAlertGrid::FitNumber(123456.78, m.horizontalAdvance(text) - 1, m), "...");
    EXPECT_EQ(TAlertGrid::FitNumber(NaN, 0, m), QString()); // missing stays empty
}

TEST_F(AlertGridsTest, MarginsOnlyForTextRectanglesWiderThan14)
{
    // Margins of 3 pixels on each side apply only when the width is over 14: 20 gives x 3 and
    // width 14, 15 gives width 9, and 14 keeps all of its width. A header first loses a 1-pixel
    // bevel all round: 16 leaves 14, so there are no margins; 17 leaves 15, so x = 1 + 3 = 4,
    // width 15 - 6 = 9 and height 20 - 2 = 18.
    struct Case { int Width; bool Header; QRect Expected; };
    const Case cases[] = {
        {20, false, QRect(3, 0, 14, 20)},
        {15, false, QRect(3, 0, 9, 20)},
        {14, false, QRect(0, 0, 14, 20)},
        {16, true, QRect(1, 1, 14, 18)}, // bevel leaves 14: no margins
        {17, true, QRect(4, 1, 9, 18)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Width);
        EXPECT_EQ(TAlertGrid::TextRect(QRect(0, 0, c.Width, 20), c.Header), c.Expected);
    }
}

// ---- construction ----------------------------------------------------------

TEST_F(AlertGridsTest, RowsAndColumnsAreSizedFromTheOwnersFont)
{
    const QFontMetrics m(Owner->font());
    // A row is the font height plus 4. A column is the advance of a sample of its widest expected
    // content plus 16.
    const int rowHeight = m.height() + 4;
    auto widthOf = [&](const char* sample) { return m.horizontalAdvance(QLatin1String(sample)) + 16; };

    auto* quick = Make<TQuickStrikeGrid>();
    EXPECT_EQ(quick->DefaultRowHeight(), rowHeight);
    ASSERT_EQ(quick->ColCount(), 6);
    const char* quickSamples[] = {"Symbol", "100.00", "-1.93", "-13.3%", "-0.12", "00:00:00"};
    for (int col = 0; col < 6; ++col)
        EXPECT_EQ(quick->ColWidth(col), widthOf(quickSamples[col])) << col;

    auto* bollinger = Make<TBollingerGrid>();
    ASSERT_EQ(bollinger->ColCount(), 4);
    EXPECT_EQ(bollinger->ColWidth(3), widthOf("-13.3%"));
    auto* points = Make<TPointsTopListGrid>();
    ASSERT_EQ(points->ColCount(), 3);
    EXPECT_EQ(points->ColWidth(2), widthOf("-1.93"));
    auto* symbols = Make<TSymbolOnlyGrid>();
    EXPECT_EQ(symbols->DefaultColWidth(), widthOf("Symbol"));

    // The three list grids start with a header and one empty data row, and never show a horizontal
    // scroll bar.
    for (TAlertGrid* grid : std::initializer_list<TAlertGrid*>{quick, bollinger, points}) {
        EXPECT_EQ(grid->RowCount(), 2);
        EXPECT_EQ(grid->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }
    EXPECT_EQ(symbols->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(quick->ColSizing());
    EXPECT_FALSE(symbols->ColSizing());
    // The default text colour is expected to be 0x00FFFFFF, which ColorFromRef reads as white.
    EXPECT_EQ(quick->FTextColor, 0x00FFFFFFu);
}

TEST_F(AlertGridsTest, WithoutOwnerTheGridKeepsDefaultSizes)
{
    // Without an owner there is no font to size from, so the test expects the defaults of 24 and
    // 64. Cell text still works.
    TQuickStrikeGrid grid(nullptr);
    EXPECT_EQ(grid.DefaultRowHeight(), 24);
    EXPECT_EQ(grid.ColWidth(0), 64);
    grid.SetEntries({QuickStrike("ABC", 1)});
    EXPECT_EQ(grid.CellText(0, 1), "ABC");
}

// ---- painting --------------------------------------------------------------

TEST_F(AlertGridsTest, EmptyListShowsHeaderAndOneEmptyDataRow)
{
    auto* grid = Make<TQuickStrikeGrid>();
    grid->SetEntries({QuickStrike("AAA", 1), QuickStrike("BBB", 2)});
    // Row count is the header plus one row per entry.
    EXPECT_EQ(grid->RowCount(), 3);
    grid->SetEntries({});
    // An empty list keeps one empty data row instead of dropping to just the header.
    EXPECT_EQ(grid->RowCount(), 2);
    EXPECT_TRUE(grid->Entries().isEmpty());

    const QImage image = Render(*grid);
    QRect row1;
    for (int col = 0; col < grid->ColCount(); ++col)
        row1 |= grid->CellRect(col, 1);
    // Row 1 is entirely black: no text and no inverse highlight, even though it is the newest
    // slot.
    EXPECT_TRUE(ColorsIn(image, row1, Qt::black).isEmpty());
    EXPECT_EQ(grid->CellText(0, 0), "Symbol");
    EXPECT_EQ(grid->CellText(0, 1), QString());
}

TEST_F(AlertGridsTest, HeaderCellHasButtonFaceRaisedEdgeAndBlackText)
{
    auto* grid = Make<TQuickStrikeGrid>();
    const QImage image = Render(*grid);
    const QRect cell = grid->CellRect(1, 0);
    const QPalette palette = grid->palette();
    const QRgb light = palette.color(QPalette::Light).rgb();
    const QRgb dark = palette.color(QPalette::Dark).rgb();
    // If the palette's Light and Dark colours were equal, the edge checks below could not tell the
    // raised bevel's sides apart.
    ASSERT_NE(light, dark);
    // Expects a 1-pixel raised bevel: Light on the top and left edges, Dark on the bottom and
    // right, and the Button colour inside.
    EXPECT_EQ(Pixel(image, cell.topLeft()), light);
    EXPECT_EQ(Pixel(image, QPoint(cell.left(), cell.center().y())), light);
    EXPECT_EQ(Pixel(image, QPoint(cell.center().x(), cell.top())), light);
    EXPECT_EQ(Pixel(image, cell.bottomRight()), dark);
    EXPECT_EQ(Pixel(image, QPoint(cell.right(), cell.center().y())), dark);
    EXPECT_EQ(Pixel(image, QPoint(cell.center().x(), cell.bottom())), dark);
    EXPECT_EQ(Pixel(image, QPoint(cell.left() + 2, cell.top() + 2)), palette.color(QPalette::Button).rgb());
    const QRect text = TAlertGrid::TextRect(cell, true);
    // Header text is black only; with antialiasing off, no other shade appears.
    EXPECT_EQ(ColorsIn(image, text, palette.color(QPalette::Button)), QSet<QRgb>{qRgb(0, 0, 0)});
}

TEST_F(AlertGridsTest, NewestRowIsInverse)
{
    struct Case {
        const char* Name;
        std::function<TAlertGrid*()> Make;
        quint32 TextColor;
        bool Inverse;
    };
    // Entries are given newest first, so row 1 holds the newest. The quick strike and points grids
    // show that row inverted (background in the text colour, black text); the Bollinger grid does
    // not.
    const Case cases[] = {
        {"quick strike",
         [this] {
             auto* grid = Make<TQuickStrikeGrid>();
             grid->FTextColor = 0x004B4BFF;
             grid->SetEntries({QuickStrike("NEW", 1.5), QuickStrike("OLD", 2.5)});
             return grid;
         },
         0x004B4BFF, true},
        {"points top list",
         [this] {
             auto* grid = Make<TPointsTopListGrid>();
             grid->FTextColor = 0x00FFFF00;
             grid->SetEntries({{"NEW", 1.5, 0.5}, {"OLD", 2.5, 0.5}});
             return grid;
         },
         0x00FFFF00, true},
        {"bollinger",
         [this] {
             auto* grid = Make<TBollingerGrid>();
             // The Bollinger entries have every figure missing, so only the symbol is drawn.
             grid->SetEntries({{"NEW", NaN, NaN, NaN, {}}, {"OLD", NaN, NaN, NaN, {}}});
             return grid;
         },
         0x00FFFFFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TAlertGrid* grid = c.Make();
        const QImage image = Render(*grid);
        // For example, 0x004B4BFF gives (255, 75, 75), used as the text colour or as the inverse
        // background.
        const QColor text = TAlertGrid::ColorFromRef(c.TextColor);
        const QRect newest = grid->CellRect(0, 1);
        const QRect older = grid->CellRect(0, 2);
        const QColor newestBackground = c.Inverse ? text : QColor(Qt::black);
        const QColor newestText = c.Inverse ? QColor(Qt::black) : text;
        EXPECT_EQ(Pixel(image, newest.topLeft()), newestBackground.rgb());
        EXPECT_EQ(ColorsIn(image, TAlertGrid::TextRect(newest, false), newestBackground),
                  QSet<QRgb>{newestText.rgb()});
        // Older rows always have a black background with text in the text colour.
        EXPECT_EQ(Pixel(image, older.topLeft()), qRgb(0, 0, 0));
        EXPECT_EQ(ColorsIn(image, TAlertGrid::TextRect(older, false), Qt::black), QSet<QRgb>{text.rgb()});
        EXPECT_EQ(grid->CellBackground(0, 1), newestBackground);
    }
}

TEST_F(AlertGridsTest, QuickStrikeColumns)
{
    auto* grid = Make<TQuickStrikeGrid>();
    const QString p = QLocale::system().decimalPoint();
    const QString m = QStringLiteral("-");
    struct Case {
        const char* Name;
        TQuickStrikeEntry Entry;
        QStringList Expected; // Symbol, Last, Chg, %Chg, Divrg, Time
    };
    // Chg is Last minus PrevClose, %Chg is Chg divided by PrevClose times 100, and Divrg is the
    // divergence as given. In "falling", 8.67 - 10 = -1.33 and -1.33 / 10 * 100 = -13.30%. A
    // previous close of 0 still gives Chg 10.50 but leaves %Chg empty. A missing Last or PrevClose
    // empties only the figures derived from it. Too-wide numbers become "...", while the time is
    // kept whole. Symbol bytes are read as Latin-1, so the expected string holds the same
    // characters written as UTF-8.
    const Case cases[] = {
        {"full row", QuickStrike("ABC", 10.5, 10, 0.2, "09:31:05"),
         {"ABC", "10" + p + "50", "0" + p + "50", "5" + p + "00%", "0" + p + "20", "09:31:05"}},
        {"previous close 0", QuickStrike("ABC", 10.5, 0, NaN, "t"),
         {"ABC", "10" + p + "50", "10" + p + "50", "", "", "t"}},
        {"last missing", QuickStrike("ABC", NaN, 10, 1, ""),
         {"ABC", "", "", "", "1" + p + "00", ""}},
        {"previous close missing", QuickStrike("ABC", 3, NaN, NaN, ""),
         {"ABC", "3" + p + "00", "", "", "", ""}},
        {"falling", QuickStrike("X", 8.67, 10, -0.12, ""),
         {"X", "8" + p + "67", m + "1" + p + "33", m + "13" + p + "30%", m + "0" + p + "12", ""}},
        {"latin-1 symbol", QuickStrike("\xC4\xDF", 1, 1, 0, ""),
         {QString::fromUtf8("\xC3\x84\xC3\x9F"), "1" + p + "00", "0" + p + "00", "0" + p + "00%",
          "0" + p + "00", ""}},
        {"too wide", QuickStrike("VERYLONGSYMBOL", 123456789, 1, 0, "09:31:05.123456"),
         {"", "...", "...", "...", "0" + p + "00", "09:31:05.123456"}},
    };
    // These are the metrics of the font the cells are drawn with, used to check that the cut
    // symbol fits.
    const QFontMetrics metrics(grid->CellFont());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        grid->SetEntries({c.Entry});
        for (int col = 1; col < 6; ++col)
            EXPECT_EQ(grid->CellText(col, 1), c.Expected[col]) << "column " << col;
        const QString symbol = grid->CellText(0, 1);
        if (c.Expected[0].isEmpty()) {
            // Cut to the column and ended with "...".
            EXPECT_TRUE(symbol.endsWith("..."));
            // chopped(3) drops the dots; what remains must be a leading part of the symbol.
            EXPECT_TRUE(QString::fromLatin1(c.Entry.Symbol).startsWith(symbol.chopped(3)));
            EXPECT_LE(metrics.horizontalAdvance(symbol),
                      TAlertGrid::TextRect(grid->CellRect(0, 1), false).width());
        } else {
            EXPECT_EQ(symbol, c.Expected[0]);
        }
    }
    const QStringList headers{"Symbol", "Last", "Chg", "%Chg", "Divrg", "Time"};
    for (int col = 0; col < 6; ++col)
        EXPECT_EQ(grid->CellText(col, 0), headers[col]);
}

TEST_F(AlertGridsTest, RenderedSymbolIsCutWithDotsAndTimeOnlyClipped)
{
    auto* grid = Make<TQuickStrikeGrid>();
    // The long symbol goes in row 2, an older row, so it is drawn white on black with the default
    // colour.
    grid->SetEntries({QuickStrike("NEW"), QuickStrike("VERYLONGSYMBOL", 1, 1, 1, "09:31:05.123456")});
    const QImage image = Render(*grid);

    // The symbol cell looks exactly like its fitted text drawn where the grid
    // places left-aligned text.
    const QRect cell = grid->CellRect(0, 2);
    const QRect text = TAlertGrid::TextRect(cell, false);
    const QString fitted = grid->CellText(0, 2);
    ASSERT_TRUE(fitted.endsWith("..."));
    QImage expected(image.size(), QImage::Format_RGB32);
    expected.fill(Qt::black);
    {
        QPainter painter(&expected);
        painter.setFont(grid->CellFont());
        painter.setPen(Qt::white);
        const QFontMetrics metrics(grid->CellFont());
        // The text goes at the text rectangle's left edge, centred vertically: the baseline is the
        // top plus half the spare height, plus the ascent.
        painter.drawText(QPoint(text.left(), text.top() + (text.height() - metrics.height()) / 2
                                                 + metrics.ascent()),
                         fitted);
    }
    // Comparing masks over the whole cell means any stray pixel outside the fitted text also
    // counts as a difference.
    EXPECT_EQ(TextMask(image, cell, Qt::black), TextMask(expected, cell, Qt::black));

    // The time runs to the edge of its text rectangle and no further.
    const QRect time = grid->CellRect(5, 2);
    const QRect timeText = TAlertGrid::TextRect(time, false);
    EXPECT_FALSE(ColorsIn(image, timeText, Qt::black).isEmpty());
    // The strip from just past the text rectangle to the cell's right edge must hold no text
    // pixels; the time is clipped there rather than cut with dots.
    EXPECT_TRUE(ColorsIn(image, QRect(timeText.right() + 1, time.top(), time.right() - timeText.right(),
                                      time.height()),
                         Qt::black)
                    .isEmpty());
}

TEST_F(AlertGridsTest, BollingerColoursFiguresBySign)
{
    auto* grid = Make<TBollingerGrid>();
    grid->SetEntries({{"ABC", 12.5, 12.75, 0, QDateTime::currentDateTime()}});
    const QString p = QLocale::system().decimalPoint();
    const QImage image = Render(*grid);
    struct Case { int Col; QString Text; QColor Color; };
    // Figures are coloured by sign: above zero green (100, 255, 100), below zero red (255, 75,
    // 75), zero white like the symbol. Chg here is 12.5 - 12.75 = -0.25.
    const Case cases[] = {
        {0, "ABC", QColor(255, 255, 255)},
        {1, "12" + p + "50", QColor(100, 255, 100)},
        {2, "-0" + p + "25", QColor(255, 75, 75)},
        {3, "0" + p + "00", QColor(255, 255, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Col);
        EXPECT_EQ(grid->CellText(c.Col, 1), c.Text);
        const QRect text = TAlertGrid::TextRect(grid->CellRect(c.Col, 1), false);
        EXPECT_EQ(ColorsIn(image, text, Qt::black), QSet<QRgb>{c.Color.rgb()});
    }
    const QStringList headers{"Symbol", "Last", "Chg", "BBand"};
    for (int col = 0; col < 4; ++col)
        EXPECT_EQ(grid->CellText(col, 0), headers[col]);
    grid->SetEntries({{"ABC", 12.5, NaN, -1, {}}});
    EXPECT_EQ(grid->CellText(2, 1), QString()); // Chg needs both
}

TEST_F(AlertGridsTest, PointsTopListColumns)
{
    auto* grid = Make<TPointsTopListGrid>();
    // The points fields are symbol, last and change. A missing last gives an empty cell, and the
    // change is shown as given.
    grid->SetEntries({{"A", 1, 0.5}, {"B", NaN, -1}});
    const QString p = QLocale::system().decimalPoint();
    EXPECT_EQ(grid->RowCount(), 3);
    const QStringList row1{"A", "1" + p + "00", "0" + p + "50"};
    const QStringList row2{"B", "", "-1" + p + "00"};
    const QStringList headers{"Symbol", "Last", "Chg"};
    for (int col = 0; col < 3; ++col) {
        EXPECT_EQ(grid->CellText(col, 0), headers[col]);
        EXPECT_EQ(grid->CellText(col, 1), row1[col]);
        EXPECT_EQ(grid->CellText(col, 2), row2[col]);
    }
}

TEST_F(AlertGridsTest, ManyRowsScrollVerticallyNeverHorizontally)
{
    // 200 pixels high holds only about ten rows, while 50 entries make 51 rows, so a vertical
    // scroll bar must appear.
    auto* grid = Make<TQuickStrikeGrid>(QSize(120, 10 * 20));
    TQuickStrikeEntries entries;
    for (int i = 0; i < 50; ++i)
        entries << QuickStrike("S" + QByteArray::number(i), i);
    grid->SetEntries(entries);
    EXPECT_TRUE(grid->verticalScrollBar()->isVisible());
    EXPECT_FALSE(grid->horizontalScrollBar()->isVisible());
    // With tracking on, rows move while the bar is being dragged, not only when it is released.
    EXPECT_TRUE(grid->verticalScrollBar()->hasTracking());

    grid->verticalScrollBar()->setValue(10);
    // The header row stays fixed, so scroll value 10 puts row 11 at the top. Entry i is in row i +
    // 1, so row 11 holds S10.
    EXPECT_EQ(grid->TopRow(), 11);
    // The first slot under the header now shows row 11, entry 10.
    const QRect first = grid->CellRect(0, 11);
    EXPECT_EQ(first.top(), grid->DefaultRowHeight());
    CatchHandOffs();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, first.center());
    EXPECT_EQ(HandedOff, QList<QByteArray>{"S10"});
    // The header stays.
    EXPECT_EQ(grid->CellRect(0, 0).top(), 0);
}

// ---- clicks ----------------------------------------------------------------

TEST_F(AlertGridsTest, ClickHandsOnTheRowsSymbolOnlyForLeftButtonOnDataRows)
{
    auto* grid = Make<TQuickStrikeGrid>();
    grid->SetEntries({QuickStrike("AAA", 1), QuickStrike("BBB", 2)});
    struct Case {
        const char* Name;
        Qt::MouseButton Button;
        int Col, Row;
        QList<QByteArray> Expected;
    };
    // A left click anywhere on a data row hands on that row's symbol. Header clicks and clicks
    // with other buttons hand on nothing.
    const Case cases[] = {
        {"symbol cell", Qt::LeftButton, 0, 1, {"AAA"}},
        {"any column", Qt::LeftButton, 4, 2, {"BBB"}},
        {"header", Qt::LeftButton, 0, 0, {}},
        {"right button", Qt::RightButton, 0, 1, {}},
        {"middle button", Qt::MiddleButton, 0, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        HandedOff.clear();
        CatchHandOffs();
        QTest::mouseClick(grid->viewport(), c.Button, {}, grid->CellRect(c.Col, c.Row).center());
        EXPECT_EQ(HandedOff, c.Expected);
    }
    // Below the last row lies no cell.
    HandedOff.clear();
    // This point is 10 pixels below row 2, still inside the 300-pixel viewport but not on any
    // cell.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(5, grid->CellRect(0, 2).bottom() + 10));
    EXPECT_TRUE(HandedOff.isEmpty());

    // The empty row of an empty list.
    grid->SetEntries({});
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->CellRect(0, 1).center());
    EXPECT_TRUE(HandedOff.isEmpty());
}

TEST_F(AlertGridsTest, HandOffReachesOnlyTheInstalledReceiver)
{
    ASSERT_FALSE(HasSymbolHandOff());
    // With no receiver, the symbol is dropped rather than kept: "LOST" never reaches the receiver
    // installed later.
    HandOffSymbol("LOST"); // nobody to receive it: nothing happens
    CatchHandOffs();
    EXPECT_TRUE(HasSymbolHandOff());
    HandOffSymbol("A");
    HandOffSymbol(""); // empty and repeated symbols pass like any other
    HandOffSymbol("A");
    // An empty function removes the receiver.
    SetSymbolHandOff({});
    EXPECT_FALSE(HasSymbolHandOff());
    HandOffSymbol("B");
    EXPECT_EQ(HandedOff, (QList<QByteArray>{"A", "", "A"}));
}

TEST_F(AlertGridsTest, FailingHandOffIsShownInTheErrorBox)
{
    auto* grid = Make<TPointsTopListGrid>();
    grid->SetEntries({{"AAA", 1, 1}});
    // The receiver throws, so the click is expected to show one box with the exception's text
    // instead of letting it escape the event handler.
    SetSymbolHandOff([](const QByteArray& Symbol) {
        throw Exception("Linking " + QString::fromLatin1(Symbol) + " failed");
    });
    {
        // The catcher records boxes only while it exists; leaving the block ends the recording.
        TestSupport::TModalBoxCatcher boxes;
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->CellRect(1, 1).center());
        EXPECT_EQ(boxes.Captions, QStringList{"Brenik Trading Alerts"});
        EXPECT_EQ(boxes.Texts, QStringList{"Linking AAA failed"});
    }
    // The grid goes on working.
    CatchHandOffs();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->CellRect(0, 1).center());
    EXPECT_EQ(HandedOff, QList<QByteArray>{"AAA"});
}

TEST_F(AlertGridsTest, RunShowingErrorsShowsEveryKindOfException)
{
    struct Case {
        const char* Name;
        std::function<void()> Handler;
        QString Shown; // empty: no box
    };
    // RunShowingErrors returns true when the handler finishes. Otherwise it shows one box: the
    // message of the program's own exception or of a standard exception, "Exception" when the
    // message is empty, and "Unknown error" for anything else thrown.
    const Case cases[] = {
        {"own exception", [] { throw EAssertionFailed("Unit", "Assertion failure"); }, "Assertion failure"},
        {"standard exception", [] { throw std::runtime_error("disk full"); }, "disk full"},
        {"no message", [] { throw Exception(QString()); }, "Exception"},
        {"not an exception", [] { throw 42; }, "Unknown error"},
        {"no failure", [] {}, QString()},
        // Messages carry server and alert texts: shown as they are, never as markup.
        {"markup in the message", [] { throw std::runtime_error("<b>AAPL</b><img src=\"/dev/zero\">"); },
         "<b>AAPL</b><img src=\"/dev/zero\">"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TestSupport::TModalBoxCatcher boxes;
        const bool finished = RunShowingErrors(c.Handler);
        EXPECT_EQ(finished, c.Shown.isEmpty());
        EXPECT_EQ(boxes.Texts, c.Shown.isEmpty() ? QStringList() : QStringList{c.Shown});
        EXPECT_EQ(boxes.Captions,
                  c.Shown.isEmpty() ? QStringList() : QStringList{"Brenik Trading Alerts"});
        // Plain text format shows HTML in a message literally instead of rendering it.
        for (Qt::TextFormat format : boxes.Formats)
            EXPECT_EQ(format, Qt::PlainText);
    }
}

TEST_F(AlertGridsTest, DraggingAHeaderEdgeResizesTheColumnAndIsNoClick)
{
    auto* grid = Make<TQuickStrikeGrid>();
    grid->SetEntries({QuickStrike("AAA", 1), QuickStrike("BBB", 2)});
    CatchHandOffs();
    const int before = grid->ColWidth(1);
    const QRect header = grid->CellRect(1, 0);
    // The press lands on the first pixel right of column 1, on the boundary with column 2.
    const QPoint edge(header.right() + 1, header.center().y());
    // The drag moves 20 pixels right and one row down, so the release lands over row 1. The
    // release still must not count as a click.
    const QPoint end = edge + QPoint(20, grid->DefaultRowHeight()); // ends over row 1
    QWidget* viewport = grid->viewport();
    auto send = [&](QEvent::Type type, QPoint pos, Qt::MouseButtons buttons) {
        // A move event's button is Qt::NoButton while the buttons mask still holds the pressed
        // left button; this lambda passes LeftButton as the button for all three events.
        QMouseEvent event(type, pos, viewport->mapToGlobal(pos), Qt::LeftButton, buttons, {});
        QApplication::sendEvent(viewport, &event);
    };
    send(QEvent::MouseButtonPress, edge, Qt::LeftButton);
    send(QEvent::MouseMove, end, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, end, Qt::NoButton);
    EXPECT_EQ(grid->ColWidth(1), before + 20);
    EXPECT_TRUE(HandedOff.isEmpty());
    // Column 2 moves right by the same 20 pixels.
    EXPECT_EQ(grid->CellRect(2, 0).left(), header.left() + before + 20);

    // A symbol-only grid's columns cannot be dragged.
    auto* symbols = Make<TSymbolOnlyGrid>();
    const int width = symbols->ColWidth(0);
    const QPoint symbolEdge(width, 5);
    QWidget* symbolViewport = symbols->viewport();
    QMouseEvent press(QEvent::MouseButtonPress, symbolEdge, symbolViewport->mapToGlobal(symbolEdge),
                      Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(symbolViewport, &press);
    QMouseEvent move(QEvent::MouseMove, symbolEdge + QPoint(20, 0),
                     symbolViewport->mapToGlobal(symbolEdge + QPoint(20, 0)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(symbolViewport, &move);
    // ColSizing is off for the symbol-only grid, so the same press and move leave the width
    // unchanged.
    EXPECT_EQ(symbols->ColWidth(0), width);
}

// ---- symbol-only layout ----------------------------------------------------

class SymbolOnlyGridTest : public AlertGridsTest {
protected:
    // A grid whose layout gives Cols columns and Rows rows (header included).
    TSymbolOnlyGrid* MakeLayout(int Cols, int Rows)
    {
        auto* grid = Make<TSymbolOnlyGrid>();
        // 0x0000FFFF is read as (255, 255, 0), yellow.
        grid->FTextColor = 0x0000FFFF;
        Resize(*grid, Cols, Rows);
        return grid;
    }

    static void Resize(TSymbolOnlyGrid& Grid, int Cols, int Rows)
    {
        // Half a cell to spare: the layout divides with truncation.
        Grid.resize(Cols * Grid.DefaultColWidth() + Grid.DefaultColWidth() / 2,
                    Rows * Grid.DefaultRowHeight() + Grid.DefaultRowHeight() / 2);
    }

    // Feeds symbols as the alert window does: each new one at the front.
    void Feed(TSymbolOnlyGrid& Grid, const QByteArray& Symbols)
    {
        // The list is kept newest first, and SetEntries is called after each symbol, so the grid
        // sees one new entry at a time.
        for (char symbol : Symbols) {
            List.prepend(QuickStrike(QByteArray(1, symbol)));
            Grid.SetEntries(List);
        }
    }

    // What each data cell shows, column after column, "." for nothing.
    static QByteArray Shown(const TSymbolOnlyGrid& Grid)
    {
        QByteArray shown;
        for (int col = 0; col < Grid.ColCount(); ++col)
            for (int row = 1; row < Grid.RowCount(); ++row) {
                int index = -1;
                // The outer loop is columns and the inner loop is rows, so the string reads down
                // column 0 and then down column 1. A false result from CellToEntry means the cell
                // is empty.
                shown += Grid.CellToEntry(col, row, index) ? Grid.Entries()[index].Symbol : QByteArray(".");
            }
        return shown;
    }

    TQuickStrikeEntries List;
};

TEST_F(SymbolOnlyGridTest, LayoutFollowsTheSize)
{
    auto* grid = MakeLayout(2, 4);
    EXPECT_EQ(grid->ColCount(), 2);
    EXPECT_EQ(grid->RowCount(), 4);
    // 2 columns by 3 data rows is 6 data cells.
    EXPECT_EQ(grid->DataCellCount(), 6);
    EXPECT_EQ(grid->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    // Half a cell in each direction still keeps one column and one data row. NewestCell -1 means
    // no entry is shown.
    Resize(*grid, 0, 0); // smaller than one cell: still one column and one data row
    EXPECT_EQ(grid->ColCount(), 1);
    EXPECT_EQ(grid->RowCount(), 2);
    EXPECT_EQ(grid->NewestCell(), -1);
}

TEST_F(SymbolOnlyGridTest, SymbolsWrapRoundAndTheNewestIsInverse)
{
    auto* grid = MakeLayout(2, 4);
    // Cells fill in column order. The seventh symbol, G, replaces A in cell 0, the oldest, and
    // NewestCell wraps as i % 6.
    const QByteArray progress[] = {"A.....", "AB....", "ABC...", "ABCD..", "ABCDE.", "ABCDEF", "GBCDEF"};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        Feed(*grid, QByteArray(1, char('A' + i)));
        EXPECT_EQ(Shown(*grid), progress[i]);
        EXPECT_EQ(grid->NewestCell(), i % 6);
    }
    EXPECT_TRUE(grid->LaidOut());

    const QImage image = Render(*grid);
    const QColor yellow(255, 255, 0);
    for (int col = 0; col < 2; ++col)
        for (int row = 1; row < 4; ++row) {
            SCOPED_TRACE(QString("cell %1,%2").arg(col).arg(row).toStdString());
            // Only cell (0, 1), which holds G, is inverse: yellow background with black text.
            // Every other cell is black with yellow text.
            const bool newest = col == 0 && row == 1;
            const QRect cell = grid->CellRect(col, row);
            const QColor background = newest ? yellow : QColor(Qt::black);
            EXPECT_EQ(Pixel(image, cell.topLeft()), background.rgb());
            EXPECT_EQ(ColorsIn(image, TAlertGrid::TextRect(cell, false), background),
                      QSet<QRgb>{(newest ? QColor(Qt::black) : yellow).rgb()});
        }
    for (int col = 0; col < 2; ++col)
        EXPECT_EQ(grid->CellText(col, 0), "Symbol");

    CatchHandOffs();
    // Cell (1, 2) is data cell 4 in column order (column 1 starts at index 3), which holds E.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->CellRect(1, 2).center());
    EXPECT_EQ(HandedOff, QList<QByteArray>{"E"});
}

TEST_F(SymbolOnlyGridTest, ClearStartsAgainFromTheFirstCell)
{
    auto* grid = MakeLayout(2, 4);
    Feed(*grid, "ABCD");
    List.clear();
    grid->SetEntries(List);
    // Clearing the list empties every cell and resets NewestCell, so the next symbol starts again
    // at cell 0.
    EXPECT_EQ(grid->NewestCell(), -1);
    EXPECT_EQ(Shown(*grid), "......");
    CatchHandOffs();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->CellRect(0, 1).center());
    EXPECT_TRUE(HandedOff.isEmpty());

    Feed(*grid, "H");
    EXPECT_EQ(Shown(*grid), "H.....");
    EXPECT_EQ(grid->CellBackground(0, 1), QColor(255, 255, 0));
}

TEST_F(SymbolOnlyGridTest, ResizingLaysTheVisibleEntriesOutAgain)
{
    auto* grid = MakeLayout(2, 4);
    Feed(*grid, "ABCDEFGHIJ"); // 10 entries, 6 cells
    // A to F fill the 6 cells, then G to J replace cells 0 to 3.
    EXPECT_EQ(Shown(*grid), "GHIJEF");

    Resize(*grid, 3, 4); // 9 cells: more of the older entries, from the first cell
    // The nine newest entries, B to J, are laid out oldest first from cell 0, which puts J in cell
    // 8.
    EXPECT_EQ(Shown(*grid), "BCDEFGHIJ");
    EXPECT_EQ(grid->NewestCell(), 8);
    Feed(*grid, "K");
    // K wraps to cell 0, replacing B, the oldest shown.
    EXPECT_EQ(Shown(*grid), "KCDEFGHIJ");

    Resize(*grid, 2, 5); // 8 cells: the oldest visible go
    // 2 columns by 4 data rows is 8 cells. D to K fill them from cell 0, with K in cell 7.
    EXPECT_EQ(Shown(*grid), "DEFGHIJK");
    EXPECT_EQ(grid->NewestCell(), 7);
}

TEST_F(SymbolOnlyGridTest, EmptyGridAndFirstSymbolBeforeAnyResize)
{
    // Without an owner there is no layout until the first symbol arrives.
    TSymbolOnlyGrid grid(nullptr);
    // Before the first layout the grid keeps its default 6 columns.
    EXPECT_EQ(grid.ColCount(), 6);
    EXPECT_FALSE(grid.LaidOut());
    // An exact 2 by 3 cell size gives 2 columns and 2 data rows, 4 cells in all. The first symbol
    // triggers the layout, so A is in cell 0 and the other three cells are empty.
    grid.resize(2 * grid.DefaultColWidth(), 3 * grid.DefaultRowHeight());
    Feed(grid, "A");
    EXPECT_TRUE(grid.LaidOut());
    EXPECT_EQ(grid.ColCount(), 2);
    EXPECT_EQ(grid.RowCount(), 3);
    EXPECT_EQ(Shown(grid), "A...");
}

} // namespace
