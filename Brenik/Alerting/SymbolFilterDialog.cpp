#include "SymbolFilterDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

TSymbolFilterDialog::TSymbolFilterDialog(QWidget* Parent, const QString& WindowTitle, const QString& Only,
                                         const QString& Hide)
    : QDialog(Parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    // The alert window's title comes from the settings file: it goes into the
    // caption only, which is never read as markup.
    setWindowTitle(QStringLiteral("Symbol filter - %1").arg(WindowTitle));

    auto* layout = new QVBoxLayout(this); // owned by the dialog
    auto* form = new QFormLayout;
    layout->addLayout(form);
    OnlyEdit = new QLineEdit(Only, this);
    HideEdit = new QLineEdit(Hide, this);
    OnlyEdit->setObjectName(QStringLiteral("OnlyEdit"));
    HideEdit->setObjectName(QStringLiteral("HideEdit"));
    form->addRow(QStringLiteral("Show only these symbols"), OnlyEdit);
    form->addRow(QStringLiteral("Hide these symbols"), HideEdit);
    auto* hint = new QLabel(QStringLiteral("Separate symbols with spaces or commas; letter case does not matter. "
                                           "Empty lists show everything. New alerts follow the filter."),
                            this);
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        emit Accepted(OnlyEdit->text(), HideEdit->text());
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}
