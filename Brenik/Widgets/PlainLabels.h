// Labels for text that comes from outside the program: the alert server, an
// alert or a settings file.
//
// QLabel guesses whether its text is rich text, so a server could otherwise
// render markup, make the label load resources it names, or lay out a huge
// text. Every label that can show such a string is made with one of these:
// the text is always shown as plain text, exactly as given.
//
// TElidedLabel also keeps one line of any length within the label's width:
// what does not fit ends in an ellipsis, and the label never asks its window
// for more room than a short text needs. Its cost follows the label's width,
// not the text's length.
#pragma once

#include <QLabel>
#include <QString>

// Makes Label show its text as plain text (also for texts set later).
void MakePlainText(QLabel* Label);

class TElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit TElidedLabel(QWidget* Parent = nullptr);

    // The whole text; text() is the part that is shown.
    void SetFullText(const QString& Text);
    const QString& FullText() const { return FFullText; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* Event) override;

private:
    void Elide();

    QString FFullText;
};
