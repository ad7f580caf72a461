/*
 * Builds the shared bottom of a filter dialog: a wrapped plain-text hint, a hidden problem label
 * and OK/Cancel buttons. All of them are parented to the dialog, which deletes them.
 */
#include "FilterDialogEnd.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

QLabel* AddFilterDialogEnd(QDialog& Dialog, QVBoxLayout& Layout, const QString& Hint, std::function<void()> Ok)
{
    auto* hint = new QLabel(Hint, &Dialog);
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    Layout.addWidget(hint);
    auto* problem = new QLabel(&Dialog);
    problem->setObjectName(QStringLiteral("ProblemLabel"));
    problem->setTextFormat(Qt::PlainText);
    problem->setWordWrap(true);
    problem->setStyleSheet(QStringLiteral("color: #b00000"));
    problem->hide();
    Layout.addWidget(problem);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &Dialog);
    Layout.addWidget(buttons);
    // OK does not accept by itself. Ok runs with the dialog as context, so the connection ends
    // when the dialog is destroyed. Ok must call accept when the input is usable.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &Dialog, std::move(Ok));
    QObject::connect(buttons, &QDialogButtonBox::rejected, &Dialog, &QDialog::reject);
    return problem;
}
