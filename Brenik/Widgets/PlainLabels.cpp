#include "Widgets/PlainLabels.h"

#include <QFontMetrics>
#include <QResizeEvent>
#include <QSizePolicy>

#include <algorithm>

namespace {

// No more characters than a line of this many pixels can hold is ever
// measured: even a character one pixel wide would end the line there.
qsizetype VisibleCharacterLimit(int Width)
{
    return qsizetype(std::max(Width, 0)) + 2;
}

} // namespace

void MakePlainText(QLabel* Label)
{
    Label->setTextFormat(Qt::PlainText);
}

TElidedLabel::TElidedLabel(QWidget* Parent)
    : QLabel(Parent)
{
    MakePlainText(this);
    setWordWrap(false);
    // The window's width decides; the text never widens the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void TElidedLabel::SetFullText(const QString& Text)
{
    FFullText = Text;
    Elide();
}

QSize TElidedLabel::sizeHint() const
{
    return QSize(0, QLabel::minimumSizeHint().height());
}

QSize TElidedLabel::minimumSizeHint() const
{
    return sizeHint();
}

void TElidedLabel::resizeEvent(QResizeEvent* Event)
{
    QLabel::resizeEvent(Event);
    Elide();
}

void TElidedLabel::Elide()
{
    const int width = contentsRect().width();
    const QString head = FFullText.left(VisibleCharacterLimit(width));
    QString shown = fontMetrics().elidedText(head, Qt::ElideRight, width);
    // A cut that elidedText could not see still needs its ellipsis.
    if (head.size() < FFullText.size() && shown == head)
        shown = fontMetrics().elidedText(head + QChar(0x2026) + QChar(0x2026), Qt::ElideRight, width);
    if (shown != text())
        setText(shown);
}
