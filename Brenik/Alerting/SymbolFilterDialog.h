// TSymbolFilterDialog: edits an alert window's symbol filter - "Show only
// these symbols" and "Hide these symbols", each a line of symbols separated
// by blanks or commas (see SymbolFilter.h). Plain-text fields.
//
// Opened window-modal with open() (no nested event loop: alerts keep
// flowing); Accepted(Only, Hide) is emitted on OK. The dialog deletes itself
// when closed; its parent (the alert window) owns it until then.
#pragma once

#include <QDialog>

class QLineEdit;

class TSymbolFilterDialog : public QDialog {
    Q_OBJECT
public:
    TSymbolFilterDialog(QWidget* Parent, const QString& WindowTitle, const QString& Only, const QString& Hide);

    QLineEdit* OnlyEdit = nullptr; // owned through the Qt parent (this)
    QLineEdit* HideEdit = nullptr;

Q_SIGNALS:
    void Accepted(const QString& Only, const QString& Hide);
};
