#include "AlertGrid.h"

#include "ErrorBox.h"
#include "Painting/CellTextFont.h"
#include "SymbolHandOff.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <cmath>

namespace {

const QString Ellipsis = QStringLiteral("...");
// The text whose height gives the row height.
const QString RowHeightSample = QStringLiteral("Xy()");

} // namespace

TAlertGrid::TAlertGrid(QWidget* Owner, int ColCount, bool UserColSizing)
    : TDrawGrid(Owner), FHasOwner(Owner != nullptr)
{
    SetColor(ColorFromRef(GridColor));
    SetColCount(ColCount);
    SetRowCount(FixedRows + 1);
    SetColSizing(UserColSizing);
}

TAlertGrid::~TAlertGrid() = default;

QColor TAlertGrid::ColorFromRef(quint32 Color)
{
    return QColor(int(Color & 0xFF), int((Color >> 8) & 0xFF), int((Color >> 16) & 0xFF));
}

qsizetype TAlertGrid::TextLimit(int Width)
{
    return qsizetype(std::max(Width, 0)) * 4 + 16;
}

namespace {

// Width of a text and of one character, in QFontMetrics or in a TCellTextFont
// (which measures the same).
int Width(const QFontMetrics& Metrics, const QString& Text) { return Metrics.horizontalAdvance(Text); }
int Width(const QFontMetrics& Metrics, QChar Char) { return Metrics.horizontalAdvance(Char); }
int Width(const TCellTextFont& Font, const QString& Text) { return Font.Advance(Text); }
int Width(const TCellTextFont& Font, QChar Char) { return Font.Advance(Char); }

template <class TMeasure>
QString Fit(const QString& Text, int Width, const TMeasure& Measure)
{
    // Only a text no longer than the limit can fit; only such a text is
    // measured as a whole.
    const qsizetype limit = TAlertGrid::TextLimit(Width);
    if (Text.size() <= limit && ::Width(Measure, Text) <= Width)
        return Text;
    int budget = Width - ::Width(Measure, Ellipsis);
    qsizetype taken = 0;
    const qsizetype most = std::min(Text.size(), limit);
    while (taken < most) {
        budget -= ::Width(Measure, Text[taken]);
        if (budget < 0)
            break;
        ++taken;
    }
    return Text.first(taken) + Ellipsis;
}

template <class TMeasure>
QString Visible(const QString& Text, int Width, const TMeasure& Measure)
{
    const qsizetype most = std::min(Text.size(), TAlertGrid::TextLimit(Width));
    int used = 0;
    qsizetype taken = 0;
    while (taken < most && used <= Width)
        used += ::Width(Measure, Text[taken++]);
    // Two more characters, so that kerning can never pull a dropped one into
    // view.
    return Text.first(std::min(most, taken + 2));
}

template <class TMeasure>
QString FitFormatted(const QString& Text, int Width, const TMeasure& Measure)
{
    if (Text.isEmpty())
        return Text;
    if (::Width(Measure, Text) > Width)
        return Ellipsis;
    return Text;
}

} // namespace

QString TAlertGrid::FitText(const QString& Text, int Width, const QFontMetrics& Metrics)
{
    return Fit(Text, Width, Metrics);
}

QString TAlertGrid::FitText(const QString& Text, int Width, const TCellTextFont& Font)
{
    return Fit(Text, Width, Font);
}

QString TAlertGrid::VisibleText(const QString& Text, int Width, const QFontMetrics& Metrics)
{
    return Visible(Text, Width, Metrics);
}

QString TAlertGrid::VisibleText(const QString& Text, int Width, const TCellTextFont& Font)
{
    return Visible(Text, Width, Font);
}

QString TAlertGrid::FormatNumber(double Value, bool Percent)
{
    return FormatNumber(Value, Percent, QLocale::system());
}

QString TAlertGrid::FormatNumber(double Value, bool Percent, const QLocale& Locale)
{
    if (std::isnan(Value))
        return QString();
    // ASCII digits and "-" (the grid's font has them; a locale's own digits,
    // minus sign or direction marks it may lack); only the decimal separator
    // is the user's.
    QString text = QString::number(Value, 'f', 2);
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    if (point >= 0)
        text.replace(point, 1, Locale.decimalPoint());
    if (Percent)
        text += QLatin1Char('%');
    return text;
}

QString TAlertGrid::FitNumber(double Value, int Width, const QFontMetrics& Metrics, bool Percent)
{
    return FitFormatted(FormatNumber(Value, Percent), Width, Metrics);
}

QString TAlertGrid::FitNumber(double Value, int Width, const TCellTextFont& Font, bool Percent)
{
    return FitFormatted(FormatNumber(Value, Percent), Width, Font);
}

QString TAlertGrid::ByteText(const QByteArray& Bytes)
{
    return QString::fromLatin1(Bytes);
}

QString TAlertGrid::ByteText(const QByteArray& Bytes, int Width)
{
    // One more than the limit, so that fitting still sees that it was cut.
    return QString::fromLatin1(Bytes.first(std::min(Bytes.size(), TextLimit(Width) + 1)));
}

QByteArrayView TAlertGrid::KeyBytes(const QByteArray& Bytes) const
{
    int widest = 0;
    for (int col = 0; col < ColCount(); ++col)
        widest = std::max(widest, ColWidth(col));
    // As ByteText(Bytes, Width) for the widest text rectangle.
    return QByteArrayView(Bytes).first(std::min(Bytes.size(), TextLimit(widest) + 1));
}

QFont TAlertGrid::CellFont() const
{
    QFont regular = font();
    regular.setBold(false);
    regular.setItalic(false);
    regular.setUnderline(false);
    regular.setStrikeOut(false);
    return regular;
}

const TCellTextFont& TAlertGrid::CellTextFont() const
{
    if (!FCellTextFont)
        FCellTextFont = TCellTextFont::Shared(CellFont());
    return *FCellTextFont;
}

void TAlertGrid::changeEvent(QEvent* Event)
{
    if (Event->type() == QEvent::FontChange)
        FCellTextFont.reset();
    TDrawGrid::changeEvent(Event);
}

QRect TAlertGrid::TextRect(const QRect& CellRect, bool Header)
{
    QRect text = CellRect;
    if (Header)
        text.adjust(BevelWidth, BevelWidth, -BevelWidth, -BevelWidth);
    if (text.width() > MarginMinWidth)
        text.adjust(CellMargin, 0, -CellMargin, 0);
    return text;
}

int TAlertGrid::SampleColumnWidth(const QString& Sample) const
{
    return QFontMetrics(CellFont()).horizontalAdvance(Sample) + ColumnPadding;
}

void TAlertGrid::SizeRows()
{
    if (!FHasOwner)
        return;
    const QFontMetrics metrics(CellFont());
    SetDefaultRowHeight(metrics.size(Qt::TextSingleLine, RowHeightSample).height() + RowPadding);
}

void TAlertGrid::SizeToColumns(std::span<const TGridColumn> Columns)
{
    FSizedColumns = Columns;
    SizeWhenShown();
}

void TAlertGrid::SizeWhenShown()
{
    if (!FHasOwner)
        return;
    FSizePending = true;
    if (isVisible()) {
        FSizePending = false;
        SizeFromFont();
    }
}

void TAlertGrid::SizeFromFont()
{
    SizeRows();
    const int count = std::min<int>(static_cast<int>(FSizedColumns.size()), ColCount());
    for (int col = 0; col < count; ++col)
        SetColWidth(col, SampleColumnWidth(QString::fromLatin1(FSizedColumns[col].Sample)));
}

bool TAlertGrid::event(QEvent* Event)
{
    // At the first show, not at polishing: Qt polishes every widget at the
    // first turn of the event loop, shown or not.
    if (Event->type() == QEvent::Show && FSizePending) {
        FSizePending = false;
        SizeFromFont();
    }
    return TDrawGrid::event(Event);
}

QRect TAlertGrid::LogicalCellRect(int Col, int /*Row*/) const
{
    return QRect(0, 0, ColWidth(Col), DefaultRowHeight());
}

QString TAlertGrid::CellText(int Col, int Row) const
{
    const QRect text = TextRect(LogicalCellRect(Col, Row), Row < FixedRows);
    if (Row < FixedRows)
        return FitText(HeaderText(Col), text.width(), CellTextFont());
    return DataCell(Col, Row, text.width()).Text;
}

QColor TAlertGrid::CellTextColor(int Col, int Row) const
{
    if (Row < FixedRows)
        return Qt::black;
    const QRect text = TextRect(LogicalCellRect(Col, Row), false);
    const TCellContent content = DataCell(Col, Row, text.width());
    return content.Inverse ? ColorFromRef(GridColor) : content.TextColor;
}

QColor TAlertGrid::CellBackground(int Col, int Row) const
{
    if (Row < FixedRows)
        return palette().color(QPalette::Button);
    const QRect text = TextRect(LogicalCellRect(Col, Row), false);
    const TCellContent content = DataCell(Col, Row, text.width());
    return content.Inverse ? content.TextColor : ColorFromRef(GridColor);
}

void TAlertGrid::DrawCell(QPainter& Painter, int Col, int Row, const QRect& Rect)
{
    const bool header = Row < FixedRows;
    const TCellTextFont& cellFont = CellTextFont();
    const QFontMetrics& metrics = cellFont.Metrics();

    const QRect text = TextRect(Rect, header);
    QColor background;
    QColor foreground;
    QString shown;
    TTextAlign align;
    if (header) {
        background = palette().color(QPalette::Button);
        foreground = Qt::black;
        shown = FitText(HeaderText(Col), text.width(), cellFont);
        align = TTextAlign::Center;
    } else {
        const TCellContent content = DataCell(Col, Row, text.width());
        background = ColorFromRef(GridColor);
        foreground = content.TextColor;
        if (content.Inverse)
            std::swap(background, foreground);
        shown = content.Text;
        align = content.Align;
    }

    Painter.fillRect(Rect, background);
    if (header) {
        // A raised inner edge: light on the top and left, dark on the bottom
        // and right.
        const QColor light = palette().color(QPalette::Light);
        const QColor dark = palette().color(QPalette::Dark);
        Painter.fillRect(QRect(Rect.left(), Rect.top(), Rect.width(), BevelWidth), light);
        Painter.fillRect(QRect(Rect.left(), Rect.top(), BevelWidth, Rect.height()), light);
        Painter.fillRect(QRect(Rect.left(), Rect.bottom() - BevelWidth + 1, Rect.width(), BevelWidth), dark);
        Painter.fillRect(QRect(Rect.right() - BevelWidth + 1, Rect.top(), BevelWidth, Rect.height()), dark);
    }
    if (shown.isEmpty() || text.width() <= 0 || text.height() <= 0)
        return;
    // Only what can show is measured and drawn: painting costs follow the
    // cell, not the text (a text wider than the cell starts at its left edge
    // whatever its alignment, so its visible part is a start).
    shown = VisibleText(shown, text.width(), cellFont);

    const int textWidth = cellFont.Advance(shown);
    const int spare = std::max(text.width() - textWidth, 0);
    int x = text.left();
    if (align == TTextAlign::Right)
        x += spare;
    else if (align == TTextAlign::Center)
        x += spare / 2;
    const int y = text.top() + std::max(text.height() - metrics.height(), 0) / 2;

    // The painter has no clip of its own (see TDrawGrid::DrawCell) and is left
    // without one.
    Painter.setClipRect(text);
    // A pen made from a colour allocates: only when the colour changes.
    if (Painter.pen().color() != foreground || Painter.pen().style() != Qt::SolidLine)
        Painter.setPen(foreground);
    Painter.setBackgroundMode(Qt::TransparentMode);
    cellFont.Draw(Painter, QPoint(x, y + metrics.ascent()), shown);
    Painter.setClipping(false);
}

void TAlertGrid::MouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Modifiers, const QPoint& Pos)
{
    TDrawGrid::MouseUp(Button, Modifiers, Pos);
    if (Button != Qt::LeftButton)
        return;
    int col = -1;
    int row = -1;
    if (!MouseToCell(Pos, col, row) || row < FixedRows)
        return;
    QByteArray symbol;
    if (!EntrySymbol(col, row, symbol))
        return;
    // Qt cannot carry an exception out of an event handler: show it here.
    RunShowingErrors([&] { HandOffSymbol(symbol, FLinkColor); });
}
