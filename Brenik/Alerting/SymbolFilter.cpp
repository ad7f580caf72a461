#include "SymbolFilter.h"

#include <QRegularExpression>

#include <algorithm>

TSymbolFilter::TSymbolFilter(const QString& OnlySymbols, const QString& HideSymbols)
{
    FOnly = SymbolsOf(OnlySymbols);
    FHide = SymbolsOf(HideSymbols);
    std::sort(FOnly.begin(), FOnly.end());
    std::sort(FHide.begin(), FHide.end());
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
    // Symbols are nearly always upper case already: look them up in place,
    // and copy only one that has a lower-case letter.
    QByteArray key = QByteArray::fromRawData(Symbol.data(), Symbol.size());
    if (std::any_of(Symbol.begin(), Symbol.end(), [](char C) { return C >= 'a' && C <= 'z'; }))
        key = key.toUpper();
    if (!FOnly.isEmpty() && !std::binary_search(FOnly.cbegin(), FOnly.cend(), key))
        return false;
    return !std::binary_search(FHide.cbegin(), FHide.cend(), key);
}
