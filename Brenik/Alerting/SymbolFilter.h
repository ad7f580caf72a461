// TSymbolFilter: which symbols an alert window shows.
//
// Rules:
//   - Two lists of symbols, each given as text: symbols separated by blanks
//     and/or commas ("ABC, X&Y  qqq"); empty items are skipped.
//   - Symbols compare without regard to ASCII letter case.
//   - Shows(Symbol): false when the "only" list is not empty and does not hold
//     Symbol (an empty symbol is never on it), or when the "hide" list holds
//     Symbol; true otherwise. Both lists empty: every symbol shows, and
//     IsActive() is false so that a window can skip the check altogether.
//
// Pure logic: no widget, no settings file.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

class TSymbolFilter {
public:
    TSymbolFilter() = default;
    TSymbolFilter(const QString& OnlySymbols, const QString& HideSymbols);

    bool IsActive() const { return !FOnly.isEmpty() || !FHide.isEmpty(); }
    bool Shows(QByteArrayView Symbol) const;

    // The symbols of a list text, upper-cased, in order, without repeats.
    static QList<QByteArray> SymbolsOf(const QString& Text);

private:
    // Sorted, for a binary search: cheaper than hashing each alert's symbol
    // (Qt's byte-array hash is a keyed one).
    QList<QByteArray> FOnly;
    QList<QByteArray> FHide;
};
