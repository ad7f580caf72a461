/*
 * Shows the four bounds as editable fields, and on OK reads and checks all of them before emitting
 * Accepted; any fault keeps the dialog open, with every problem listed at once.
 */
#include "RangeFilterDialog.h"

#include "Alerting/FilterDialogEnd.h"

#include <algorithm>

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QVBoxLayout>

TRangeFilterDialog::TRangeFilterDialog(QWidget* Parent, const QString& WindowTitle, const TRangeBounds& Bounds)
    : QDialog(Parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    // The alert window's title comes from the settings file: it goes into the
    // caption only, which is never read as markup.
    setWindowTitle(QStringLiteral("Price and change filter - %1").arg(WindowTitle));
    // Wide enough for the caption, which names the window: a title bar cuts a
    // caption longer than the dialog short, and the four fields alone are narrow.
    setMinimumWidth(std::min(560, fontMetrics().horizontalAdvance(windowTitle()) + 140));

    auto* layout = new QVBoxLayout(this); // owned by the dialog
    auto* form = new QFormLayout;
    layout->addLayout(form);
    const auto edit = [this, form](const char* Name, const QString& Label, const std::optional<double>& Bound) {
        auto* line = new QLineEdit(this);
        line->setObjectName(QString::fromLatin1(Name));
        // An unset bound leaves the field blank, which ReadTypedBound reads back as no bound.
        if (Bound)
            line->setText(BoundDisplayText(*Bound));
        line->setPlaceholderText(QStringLiteral("no bound"));
        form->addRow(Label, line);
        return line;
    };
    PriceMinEdit = edit("PriceMinEdit", QStringLiteral("Minimum price"), Bounds.PriceMin);
    PriceMaxEdit = edit("PriceMaxEdit", QStringLiteral("Maximum price"), Bounds.PriceMax);
    ChangeMinEdit = edit("ChangeMinEdit", QStringLiteral("Minimum change %"), Bounds.ChangeMinPercent);
    ChangeMaxEdit = edit("ChangeMaxEdit", QStringLiteral("Maximum change %"), Bounds.ChangeMaxPercent);
    // The callback runs OkClicked, which calls accept() only after every field passes.
    ProblemLabel = AddFilterDialogEnd(*this, *layout,
        QStringLiteral("The price is the last price; the change is the change since the previous close, in percent. "
                       "Each bound includes its number; an empty field is no bound. New alerts follow the filter."),
        [this] { OkClicked(); });
}

void TRangeFilterDialog::OkClicked()
{
    TRangeBounds bounds;
    QStringList problems;
    // Every field is read even after a failure, so all faults are named together; a field that
    // fails leaves its bound unset.
    const auto read = [&problems](const QLineEdit* Edit, const char* Field, std::optional<double>& Bound) {
        if (!ReadTypedBound(Edit->text(), Bound))
            problems << QStringLiteral("%1: \"%2\" is not a number.").arg(QLatin1String(Field), Edit->text().trimmed());
    };
    read(PriceMinEdit, "Minimum price", bounds.PriceMin);
    read(PriceMaxEdit, "Maximum price", bounds.PriceMax);
    read(ChangeMinEdit, "Minimum change %", bounds.ChangeMinPercent);
    read(ChangeMaxEdit, "Maximum change %", bounds.ChangeMaxPercent);
    const auto ordered = [&problems](const char* What, const std::optional<double>& Min,
                                     const std::optional<double>& Max, const QString& Unit) {
        // Checked only when both bounds read as numbers; equal bounds pass, since each bound is
        // inclusive. For the change, the unit " %" follows each number.
        if (Min && Max && *Min > *Max)
            problems << QStringLiteral("The minimum %1 (%2%4) is above the maximum %1 (%3%4).")
                            .arg(QLatin1String(What), BoundDisplayText(*Min), BoundDisplayText(*Max), Unit);
    };
    ordered("price", bounds.PriceMin, bounds.PriceMax, QString());
    ordered("change", bounds.ChangeMinPercent, bounds.ChangeMaxPercent, QStringLiteral(" %"));
    if (!problems.isEmpty()) {
        // Nothing is emitted here, so the filter in use stays as it was.
        ProblemLabel->setText(problems.join(QLatin1Char(' ')) + QStringLiteral(" Nothing was changed."));
        ProblemLabel->show();
        return;
    }
    // Accepted is emitted before accept() ends the dialog, so receivers get the bounds while the
    // dialog still exists.
    emit Accepted(bounds);
    accept();
}
