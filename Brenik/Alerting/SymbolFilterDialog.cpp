/*
 * Builds the window-modal dialog that edits a window's two symbol lists and checks them before
 * they are kept. The constructor makes the two plain-text fields through MakeListEdit and passes
 * the OK handling to AddFilterDialogEnd, which returns the label used to report problems. On OK,
 * OkClicked folds blanks and line breaks in both lists and measures each in UTF-8 bytes against
 * TSymbolFilter::MaxListSize. It then either names every list that is too long and stays open, or
 * emits Accepted and closes.
 */
#include "SymbolFilterDialog.h"

#include "Alerting/FilterDialogEnd.h"
#include "Alerting/SymbolFilter.h"

#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

QPlainTextEdit* MakeListEdit(QWidget* Parent, const char* Name, const QString& Text)
{
    auto* edit = new QPlainTextEdit(Parent);
    edit->setObjectName(QString::fromLatin1(Name));
    edit->setTabChangesFocus(true);
    // A list is long: wrapped anywhere, it never needs scrolling sideways.
    edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    edit->setPlainText(Text);
    // A few lines high; the dialog grows with its window.
    edit->setMinimumHeight(edit->fontMetrics().lineSpacing() * 4);
    return edit;
}

} // namespace

TSymbolFilterDialog::TSymbolFilterDialog(QWidget* Parent, const QString& WindowTitle, const QString& Only,
                                         const QString& Hide)
    : QDialog(Parent)
{
    // The dialog frees itself when closed, so no pointer to it may be kept past that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    // The alert window's title comes from the settings file: it goes into the
    // caption only, which is never read as markup.
    setWindowTitle(QStringLiteral("Symbol filter - %1").arg(WindowTitle));

    auto* layout = new QVBoxLayout(this); // owned by the dialog
    auto* form = new QFormLayout;
    layout->addLayout(form);
    OnlyEdit = MakeListEdit(this, "OnlyEdit", Only);
    HideEdit = MakeListEdit(this, "HideEdit", Hide);
    form->addRow(QStringLiteral("Show only these symbols"), OnlyEdit);
    form->addRow(QStringLiteral("Hide these symbols"), HideEdit);
    ProblemLabel = AddFilterDialogEnd(*this, *layout,
        QStringLiteral("Separate symbols with spaces, commas or line breaks; letter case does not matter. Empty lists "
                       "show everything. New alerts follow the filter."),
        [this] { OkClicked(); });
}

void TSymbolFilterDialog::OkClicked()
{
    const QString only = OnlyEdit->toPlainText().simplified();
    const QString hide = HideEdit->toPlainText().simplified();
    QStringList tooLong;
    // Both lists are checked before either one is refused, so one message can name each list that
    // is too long.
    for (const auto& [name, text] : {std::pair{QStringLiteral("\"Show only\""), &only},
                                     std::pair{QStringLiteral("\"Hide\""), &hide}}) {
        // The size is in UTF-8 bytes, not characters: 1000 characters of two bytes each count as
        // 2000.
        const qsizetype size = text->toUtf8().size();
        if (size > TSymbolFilter::MaxListSize)
            tooLong << QStringLiteral("The %1 list is too long to keep: %2 KB of text, at most %3 KB.")
                           .arg(name)
                           .arg((size + 1023) / 1024)
                           .arg(TSymbolFilter::MaxListSize / 1024);
    }
    if (!tooLong.isEmpty()) {
        ProblemLabel->setText(tooLong.join(QLatin1Char(' ')) + QStringLiteral(" Nothing was changed."));
        ProblemLabel->show();
        return;
    }
    emit Accepted(only, hide);
    accept();
}
