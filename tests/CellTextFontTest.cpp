// TCellTextFont: measuring and drawing cell texts without shaping them must
// give exactly what QFontMetrics and QPainter::drawText give, pixel for pixel,
// for the fast path and for every text that falls back to the ordinary one.
#include "Painting/CellTextFont.h"

#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

QFont FixedFont(int PixelSize, bool Antialias)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(PixelSize);
    if (!Antialias)
        font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

QFont ProportionalFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    return font;
}

// Text drawn at Baseline in Color over a dark background, clipped to Clip,
// either through QPainter::drawText or through Font.Draw.
QImage Drawn(const TCellTextFont& Font, const QString& Text, QPoint Baseline, const QRect& Clip, bool Ordinary)
{
    QImage image(160, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(10, 20, 30));
    QPainter painter(&image);
    painter.translate(2, 1); // as a cell painter inside a row picture may be
    painter.setClipRect(Clip);
    painter.setPen(QColor(255, 200, 0));
    if (Ordinary) {
        painter.setFont(Font.Font());
        painter.drawText(Baseline, Text);
    } else {
        Font.Draw(painter, Baseline, Text);
    }
    return image;
}

const QString Texts[] = {
    QString(),
    QStringLiteral("AAPL"),
    QStringLiteral("100.00"),
    QStringLiteral("-13.3%"),
    QStringLiteral("00:00:00"),
    QStringLiteral("..."),
    QStringLiteral("BRK.B..."),
    QStringLiteral(" ~!@#$%^&*()_+{}|:\"<>?`-=[]\\;',./"),
    QStringLiteral("The quick brown fox jumps over the lazy dog WAVE fi ffl"),
    QString::fromUtf8("Caf\xc3\xa9"),             // Latin-1 beyond ASCII
    QString::fromUtf8("\xc3\x9c" "ber 12,50"),
    QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac"), // from a fallback font
    QString::fromUtf8("ab\xd7\xa9\xd7\x9c"),       // right to left
    QStringLiteral("a\tb"),
};

} // namespace

TEST(CellTextFontTest, TheGridsFixedFontTakesTheFastPath)
{
    // DejaVu Sans Mono (installed with the program's dependencies) has no
    // kerning and no ligatures among the ASCII characters.
    EXPECT_TRUE(TCellTextFont(FixedFont(12, true)).Fast());
    EXPECT_TRUE(TCellTextFont(FixedFont(12, false)).Fast());
}

TEST(CellTextFontTest, MeasuresAndDrawsExactlyAsQtDoes)
{
    const QFont fonts[] = {FixedFont(12, true), FixedFont(12, false), FixedFont(17, true), ProportionalFont()};
    for (const QFont& font : fonts) {
        const TCellTextFont cellFont(font);
        const QFontMetrics metrics(font);
        for (const QString& text : Texts) {
            SCOPED_TRACE(font.key().toStdString() + " / " + text.toStdString());
            EXPECT_EQ(cellFont.Advance(text), metrics.horizontalAdvance(text));
            for (QChar c : text)
                EXPECT_EQ(cellFont.Advance(c), metrics.horizontalAdvance(c));
            // Whole, and clipped through the middle of a glyph.
            for (const QRect& clip : {QRect(0, 0, 160, 40), QRect(3, 4, 23, 12)}) {
                const QPoint baseline(4, 3 + metrics.ascent());
                const QImage expected = Drawn(cellFont, text, baseline, clip, true);
                const QImage got = Drawn(cellFont, text, baseline, clip, false);
                EXPECT_TRUE(got == expected);
            }
        }
    }
}

TEST(CellTextFontTest, SharedIsOnePerFont)
{
    const auto a = TCellTextFont::Shared(FixedFont(12, true));
    EXPECT_EQ(a.get(), TCellTextFont::Shared(FixedFont(12, true)).get());
    EXPECT_NE(a.get(), TCellTextFont::Shared(FixedFont(12, false)).get());
    EXPECT_EQ(TCellTextFont::Shared(FixedFont(12, false))->Font().styleStrategy(), QFont::NoAntialias);
}
