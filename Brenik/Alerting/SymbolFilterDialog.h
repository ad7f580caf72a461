// TSymbolFilterDialog: edits an alert window's symbol filter - "Show only
// these symbols" and "Hide these symbols", each a list of symbols separated
// by blanks, line breaks or commas (see SymbolFilter.h). Plain-text fields
// with no length limit of their own, so a pasted list of a whole market
// arrives whole.
//
// OK takes the lists as typed, blanks and line breaks folded into single
// spaces. A list longer than TSymbolFilter::MaxListSize is refused: the
// dialog stays open, says which list and by how much (ProblemLabel), and
// nothing changes.
//
// Opened window-modal with open() (no nested event loop: alerts keep
// flowing); Accepted(Only, Hide) is emitted on OK. The dialog deletes itself
// when closed; its parent (the alert window) owns it until then.
#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;

class TSymbolFilterDialog : public QDialog {
    Q_OBJECT
public:
    TSymbolFilterDialog(QWidget* Parent, const QString& WindowTitle, const QString& Only, const QString& Hide);

    QPlainTextEdit* OnlyEdit = nullptr; // owned through the Qt parent (this)
    QPlainTextEdit* HideEdit = nullptr;
    QLabel* ProblemLabel = nullptr;     // hidden until a list is refused

Q_SIGNALS:
    void Accepted(const QString& Only, const QString& Hide);

private:
    void OkClicked();
};
