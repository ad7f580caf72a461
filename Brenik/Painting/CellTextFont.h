// TCellTextFont: one font as the grids measure and draw cell texts in it, the
// same to the pixel as QFontMetrics and QPainter::drawText, without shaping
// every text anew.
//
// The grids draw short texts (symbols, numbers, times) in a fixed-pitch font
// many thousand times a second; shaping each text (twice: to fit it and to
// draw it) was most of what a frame cost. Here every printable ASCII
// character's glyph and advance is looked up once per font, and a text made
// only of such characters is measured by adding advances and drawn as a glyph
// run at the positions shaping would have given it. That equality is checked
// when the font is set up: every ordered pair of those characters (and the
// texts in Probes below) is shaped once and must come out as one glyph per
// character, the table's glyph, at the table's advances (no kerning, no
// ligature, no fallback font). A font sized in points (not pixels), a font
// that fails the check, a text with any
// other character, and a painter that is more than translated all take the
// ordinary path (QFontMetrics, QPainter::drawText).
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QRawFont>
#include <QString>
#include <QStringView>

#include <array>
#include <memory>

class QPainter;
class QPoint;

class TCellTextFont {
public:
    // Builds the tables for Font (a few milliseconds); see Shared() for the
    // usual way to get one.
    explicit TCellTextFont(const QFont& Font);

    // One instance per distinct font (by QFont::key()), built on first use and
    // kept for the program's life; the grids of every window share it. GUI
    // thread only.
    static std::shared_ptr<const TCellTextFont> Shared(const QFont& Font);

    const QFont& Font() const { return FFont; }
    const QFontMetrics& Metrics() const { return FMetrics; }

    // Whether the fast path is in use for this font (false: every call below
    // takes the ordinary path).
    bool Fast() const { return FFast; }

    // Metrics().horizontalAdvance(Text).
    int Advance(QStringView Text) const;
    // Metrics().horizontalAdvance(Char).
    int Advance(QChar Char) const;

    // Painter.drawText(Baseline, Text) with Painter's font set to Font(): the
    // same pixels; Painter's pen and clip apply. The painter's font is left as
    // it was.
    void Draw(QPainter& Painter, const QPoint& Baseline, const QString& Text) const;

    // Texts checked along with every character pair: the ellipsis and other
    // runs that a font could join into a ligature.
    static const std::array<const char*, 6> Probes;

private:
    static constexpr char16_t First = 0x20; // space
    static constexpr char16_t Last = 0x7E;  // '~'
    static bool InTable(char16_t C) { return C >= First && C <= Last; }
    bool Simple(QStringView Text) const;
    bool CheckShaping();

    QFont FFont;
    QFontMetrics FMetrics;
    QRawFont FRaw;
    // The run every Draw fills in (a new one costs two allocations). GUI
    // thread only, as the instances are.
    mutable QGlyphRun FRun;
    bool FFast = false;
    std::array<quint32, Last - First + 1> FGlyphs{};
    std::array<qreal, Last - First + 1> FAdvances{};    // exact, as shaping adds them
    std::array<int, Last - First + 1> FCharAdvances{};  // QFontMetrics' per-character widths
};
