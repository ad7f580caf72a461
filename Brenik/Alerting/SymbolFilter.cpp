#include "SymbolFilter.h"

#include <QRegularExpression>

TSymbolFilter::TSymbolFilter(const QString& OnlySymbols, const QString& HideSymbols)
{
    for (const QByteArray& symbol : SymbolsOf(OnlySymbols))
        FOnly.insert(symbol);
    for (const QByteArray& symbol : SymbolsOf(HideSymbols))
        FHide.insert(symbol);
}

QList<QByteArray> TSymbolFilter::SymbolsOf(const QString& Text)
{
    static const QRegularExpression Separators(QStringLiteral("[\\s,]+"));
    QList<QByteArray> result;
    for (const QString& item : Text.split(Separators, Qt::SkipEmptyParts)) {
        // Symbols travel as bytes (UTF-8 on the wire); only ASCII letters fold.
        const QByteArray symbol = item.toUtf8().toUpper();
        if (!result.contains(symbol))
            result.append(symbol);
    }
    return result;
}

bool TSymbolFilter::Shows(QByteArrayView Symbol) const
{
    if (!IsActive())
        return true;
    const QByteArray key = Symbol.toByteArray().toUpper();
    if (!FOnly.isEmpty() && !FOnly.contains(key))
        return false;
    return !FHide.contains(key);
}
