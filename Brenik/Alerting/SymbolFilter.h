// TSymbolFilter: which symbols an alert window shows.
//
// Rules:
//   - Two lists of symbols, each given as text: symbols separated by blanks
//     (line breaks included) and/or commas ("ABC, X&Y  qqq"); empty items are
//     skipped.
//   - Symbols compare without regard to ASCII letter case.
//   - Shows(Symbol): false when the "only" list is not empty and does not hold
//     Symbol (an empty symbol is never on it), or when the "hide" list holds
//     Symbol; true otherwise. Both lists empty: every symbol shows, and
//     IsActive() is false so that a window can skip the check altogether.
//   - A list's text is read in time proportional to its length (a list of a
//     whole market, 100,000 symbols, is read at every start), with one hash
//     look-up per symbol to drop repeats.
//   - MaxListSize bounds the text of a list that the user may save (the
//     editor refuses a longer one); the filter itself reads whatever it is
//     given.
//
// Pure logic: no widget, no settings file.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHashFunctions>
#include <QList>
#include <QString>

#include <functional>
#include <unordered_set>

class TSymbolFilter {
public:
    // Bytes of a list's text (UTF-8) as saved in the settings file: room for
    // about 150,000 symbols, and for every window's two lists in the file.
    static constexpr qsizetype MaxListSize = 1024 * 1024;

    TSymbolFilter() = default;
    TSymbolFilter(const QString& OnlySymbols, const QString& HideSymbols);

    bool IsActive() const { return !FOnly.isEmpty() || !FHide.isEmpty(); }
    bool Shows(QByteArrayView Symbol) const;
    // The filter in a few words, for a menu: "3 shown only", "2 hidden",
    // "3 shown only, 2 hidden"; empty while not active.
    QString Description() const;

    // The symbols of a list text, upper-cased, in order, without repeats.
    static QList<QByteArray> SymbolsOf(const QString& Text);
    // The same with repeats.
    static QList<QByteArray> ItemsOf(const QString& Text);
    // Items without repeats, each kept where it first stands: one hash
    // look-up per item, so Equal is called about once per item on average,
    // whatever their number (tests count its calls).
    template <typename TEqual = std::equal_to<QByteArray>>
    static QList<QByteArray> WithoutRepeats(const QList<QByteArray>& Items, TEqual Equal = {});

private:
    struct THash {
        size_t operator()(const QByteArray& Symbol) const noexcept { return qHash(Symbol); }
    };

    // Sorted, for a binary search: cheaper than hashing each alert's symbol
    // (Qt's byte-array hash is a keyed one).
    QList<QByteArray> FOnly;
    QList<QByteArray> FHide;
};

template <typename TEqual>
QList<QByteArray> TSymbolFilter::WithoutRepeats(const QList<QByteArray>& Items, TEqual Equal)
{
    std::unordered_set<QByteArray, THash, TEqual> seen(size_t(Items.size()), THash(), Equal);
    QList<QByteArray> result;
    result.reserve(Items.size());
    for (const QByteArray& item : Items)
        if (seen.insert(item).second)
            result.append(item);
    return result;
}
