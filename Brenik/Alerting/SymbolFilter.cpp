#include "SymbolFilter.h"

#include <QStringList>

#include <algorithm>

TSymbolFilter::TSymbolFilter(const QString& OnlySymbols, const QString& HideSymbols)
{
    FOnly = SymbolsOf(OnlySymbols);
    FHide = SymbolsOf(HideSymbols);
    std::sort(FOnly.begin(), FOnly.end());
    std::sort(FHide.begin(), FHide.end());
}

QList<QByteArray> TSymbolFilter::ItemsOf(const QString& Text)
{
    // Symbols travel as bytes (UTF-8 on the wire); only ASCII letters fold,
    // and only ASCII blanks separate (a UTF-8 byte of another character is
    // never one of these).
    const QByteArray bytes = Text.toUtf8();
    const auto separates = [](char C) { return C == ',' || C == ' ' || (C >= '\t' && C <= '\r'); };
    QList<QByteArray> items;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= bytes.size(); ++i) {
        const bool atEnd = i == bytes.size();
        if (!atEnd && !separates(bytes.at(i))) {
            if (start < 0)
                start = i;
            continue;
        }
        if (start >= 0)
            items.append(bytes.sliced(start, i - start).toUpper());
        start = -1;
    }
    return items;
}

QList<QByteArray> TSymbolFilter::SymbolsOf(const QString& Text)
{
    return WithoutRepeats(ItemsOf(Text));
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

QString TSymbolFilter::Description() const
{
    QStringList parts;
    if (!FOnly.isEmpty())
        parts << QStringLiteral("%1 shown only").arg(FOnly.size());
    if (!FHide.isEmpty())
        parts << QStringLiteral("%1 hidden").arg(FHide.size());
    return parts.join(QStringLiteral(", "));
}
