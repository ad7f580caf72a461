// TRangeFilterDialog: edits an alert window's range filter (see
// RangeFilter.h) - "Minimum price", "Maximum price", "Minimum change %" and
// "Maximum change %", each a line edit; an empty one is no bound.
//
// A number is typed with "." or with the user's locale's decimal separator
// (ReadTypedBound) and shown in the user's locale when the dialog opens.
// OK takes the four bounds when every field is empty or a number and no
// minimum is above its maximum. Otherwise the dialog stays open, names each
// field at fault in ProblemLabel ("Minimum price: "abc" is not a number.",
// "The minimum price (50) is above the maximum price (5).") and nothing
// changes.
//
// Opened window-modal with open() (no nested event loop: alerts keep
// flowing); Accepted(Bounds) is emitted on OK. The dialog deletes itself
// when closed; its parent (the alert window) owns it until then.
#pragma once

#include "Alerting/RangeFilter.h"

#include <QDialog>

class QLabel;
class QLineEdit;

class TRangeFilterDialog : public QDialog {
    Q_OBJECT
public:
    TRangeFilterDialog(QWidget* Parent, const QString& WindowTitle, const TRangeBounds& Bounds);

    QLineEdit* PriceMinEdit = nullptr; // owned through the Qt parent (this)
    QLineEdit* PriceMaxEdit = nullptr;
    QLineEdit* ChangeMinEdit = nullptr;
    QLineEdit* ChangeMaxEdit = nullptr;
    QLabel* ProblemLabel = nullptr;    // hidden until an entry is refused

Q_SIGNALS:
    void Accepted(const TRangeBounds& Bounds);

private:
    void OkClicked();
};
