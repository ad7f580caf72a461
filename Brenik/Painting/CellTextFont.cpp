/*
 * Builds, for one font, tables of glyph indexes and advances for the characters 0x20 to 0x7E, and
 * turns on the fast path only when shaping test texts shows that the tables reproduce Qt's own
 * layout exactly. Advance and Draw then use the tables for texts made only of those characters,
 * and QFontMetrics or QPainter::drawText for anything else. Shared keeps one instance per font
 * key, so each font pays for the shaping check once. FFast is the single switch: every table read
 * on the fast path sits behind it.
 */
#include "CellTextFont.h"

#include <QGlyphRun>
#include <QHash>
#include <QPainter>
#include <QTextLayout>
#include <QVarLengthArray>
#include <cmath>

const std::array<const char*, 6> TCellTextFont::Probes{
    "...", "-0.00%", "100.00", "00:00:00", "www", "fi fl ffi -> <= != == === ::"};

TCellTextFont::TCellTextFont(const QFont& Font)
    : FFont(Font), FMetrics(Font), FRaw(QRawFont::fromFont(Font))
{
    // Filled before any early return, so Advance(QChar) has these widths even when the fast path
    // stays off.
    for (char16_t c = First; c <= Last; ++c)
        FCharAdvances[c - First] = FMetrics.horizontalAdvance(QChar(c));
    // A size in points would follow each paint device's resolution.
    if (!FRaw.isValid() || Font.pixelSize() <= 0)
        return;
    QString all;
    for (char16_t c = First; c <= Last; ++c)
        all += QChar(c);
    const QList<quint32> glyphs = FRaw.glyphIndexesForString(all);
    // A length mismatch means the raw font did not give one glyph per character. The tables stay
    // zero and FFast stays false.
    if (glyphs.size() != all.size())
        return;
    const QList<QPointF> advances = FRaw.advancesForGlyphIndexes(glyphs);
    for (qsizetype i = 0; i < glyphs.size(); ++i) {
        if (glyphs[i] == 0 || advances[i].y() != 0) // missing glyph: fallback font
            return;
        // An early return in this loop leaves the tables partly filled; they are never read,
        // because FFast stays false.
        FGlyphs[i] = glyphs[i];
        FAdvances[i] = advances[i].x();
    }
    // This is the only place FFast can become true.
    FFast = CheckShaping();
}

std::shared_ptr<const TCellTextFont> TCellTextFont::Shared(const QFont& Font)
{
    static QHash<QString, std::shared_ptr<const TCellTextFont>> fonts;
    const QString key = Font.key();
    auto found = fonts.constFind(key);
    if (found != fonts.constEnd())
        return *found;
    auto made = std::make_shared<const TCellTextFont>(Font);
    fonts.insert(key, made);
    return made;
}

bool TCellTextFont::CheckShaping()
{
    // Every ordered pair of table characters, each line "a b a c a ... a".
    QStringList texts;
    // There are 95 table characters, so this builds 95 lines of 2*95+1 = 191 characters. Each "a b
    // a" meets both the pair a-b and the pair b-a.
    for (char16_t a = First; a <= Last; ++a) {
        QString text;
        for (char16_t b = First; b <= Last; ++b) {
            text += QChar(a);
            text += QChar(b);
        }
        text += QChar(a);
        texts << text;
    }
    for (const char* probe : Probes)
        texts << QString::fromLatin1(probe);

    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    for (const QString& text : texts) {
        QTextLayout layout(text, FFont);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (!line.isValid())
            return false;
        // The width is far beyond any test text, so with NoWrap the whole text falls on the one
        // line created.
        line.setLineWidth(1e6);
        layout.endLayout();
        qsizetype at = 0;
        qreal x = 0;
        qreal y = 0;
        for (const QGlyphRun& run : line.glyphRuns()) {
            // A run in another raw font means a fallback font was substituted for some character.
            if (run.rawFont() != FRaw)
                return false;
            const QList<quint32> indexes = run.glyphIndexes();
            const QList<QPointF> positions = run.positions();
            for (qsizetype i = 0; i < indexes.size(); ++i, ++at) {
                // More glyphs than characters fail here; fewer glyphs, as from a ligature, fail at
                // the final size check.
                if (at >= text.size())
                    return false;
                // Every character of these texts, the probes included, is printable ASCII, so c
                // always indexes inside the tables.
                const int c = text[at].unicode() - First;
                // The first glyph fixes the origin. Each later glyph must sit exactly at the
                // previous x plus the table advance, with the same y. With an advance of 7.0,
                // glyphs must land at x0, x0+7 and x0+14.
                if (at == 0) {
                    x = positions[i].x();
                    y = positions[i].y();
                }
                if (indexes[i] != FGlyphs[c] || positions[i].x() != x || positions[i].y() != y)
                    return false;
                x += FAdvances[c];
            }
        }
        if (at != text.size())
            return false;
    }
    return true;
}

bool TCellTextFont::Simple(QStringView Text) const
{
    for (QChar c : Text)
        if (!InTable(c.unicode()))
            return false;
    return true;
}

int TCellTextFont::Advance(QStringView Text) const
{
    if (!FFast || !Simple(Text))
        return FMetrics.horizontalAdvance(Text.toString());
    qreal width = 0;
    for (QChar c : Text)
        width += FAdvances[c.unicode() - First];
    // As QFontMetrics rounds the shaped width (a sum of 1/64 pixels).
    return int(std::floor(width + 0.5));
}

int TCellTextFont::Advance(QChar Char) const
{
    // This holds QFontMetrics' own per-character result, so the answer does not depend on FFast.
    if (InTable(Char.unicode()))
        return FCharAdvances[Char.unicode() - First];
    return FMetrics.horizontalAdvance(Char);
}

void TCellTextFont::Draw(QPainter& Painter, const QPoint& Baseline, const QString& Text) const
{
    if (Text.isEmpty())
        return;
    if (!FFast || !Simple(Text) || Painter.transform().type() > QTransform::TxTranslate) {
        // The painter's font is saved and restored, so the caller's font is unchanged after
        // drawing.
        const QFont was = Painter.font();
        Painter.setFont(FFont);
        Painter.drawText(Baseline, Text);
        Painter.setFont(was);
        return;
    }
    // Positions start at x = 0 relative to Baseline. With an inline capacity of 64, short cell
    // texts need no heap allocation.
    QVarLengthArray<quint32, 64> glyphs(Text.size());
    QVarLengthArray<QPointF, 64> positions(Text.size());
    qreal x = 0;
    for (qsizetype i = 0; i < Text.size(); ++i) {
        const int c = Text[i].unicode() - First;
        glyphs[i] = FGlyphs[c];
        positions[i] = QPointF(x, 0);
        x += FAdvances[c];
    }
    // FRun belongs to this instance and keeps its raw font between calls, so it is set only on the
    // first Draw.
    if (FRun.rawFont() != FRaw)
        FRun.setRawFont(FRaw);
    FRun.setRawData(glyphs.constData(), positions.constData(), int(Text.size()));
    Painter.drawGlyphRun(QPointF(Baseline), FRun);
    FRun.setRawData(nullptr, nullptr, 0); // the arrays go now
}
