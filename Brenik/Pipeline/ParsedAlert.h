// TParsedAlert: one alert message cut into its fields once, for every window
// that it concerns.
//
// Message: a category line (unused), CR LF, the field line, and anything
// after the next CR LF (ignored). The field line is split exactly as
// ParseAlertFields does it: pairs at "&", each pair at its first "=", pairs
// without "=" skipped, key and value percent-decoded after splitting, and a
// later pair with the same key replacing the earlier one. Field() therefore
// gives what tHashTable::Get gives after ParseAlertFields: the value, or an
// empty text for an absent key.
//
// Cost: no copy of keys or values that need no decoding - they are views of
// the message, which the parsed alert keeps (a shallow, implicitly shared copy
// of the bytes it was given). Only fields holding "%" are decoded, into one
// buffer of the parsed alert reserved for the whole line at once (so views
// into it stay valid), which lives in the object for lines of up to
// InlineDecoded bytes: an ordinary alert allocates nothing.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QVarLengthArray>

class TParsedAlert {
public:
    explicit TParsedAlert(const QByteArray& Data);
    TParsedAlert(const TParsedAlert&) = delete; // views point into this object
    TParsedAlert& operator=(const TParsedAlert&) = delete;

    // The alert's "w_id": its integer value, or -1 when absent or no integer.
    qint32 WindowId() const { return FWindowId; }

    // The value of Key (the last pair with that key); empty when absent. Valid
    // as long as this object.
    QByteArrayView Field(QByteArrayView Key) const;
    QByteArray FieldBytes(QByteArrayView Key) const { return Field(Key).toByteArray(); }
    // Field(Key) as AlertNumber reads it: NaN when empty, unparseable or not
    // finite.
    double Number(QByteArrayView Key) const;

    // The message as received.
    const QByteArray& Data() const { return FData; }
    qsizetype FieldCount() const { return FPairs.size(); }

private:
    struct TPair {
        QByteArrayView Key;
        QByteArrayView Value;
    };
    QByteArrayView Decoded(QByteArrayView Text);

    QByteArray FData;
    QVarLengthArray<TPair, 16> FPairs;
    static constexpr qsizetype InlineDecoded = 256;
    QVarLengthArray<char, InlineDecoded> FDecoded; // decoded keys and values, one after the other
    qint32 FWindowId = -1;
};

// Cuts a message into its category line (before the first CR LF; the whole
// message when there is none) and its field line (from there to the next
// CR LF or the end; empty when there is no CR LF). A lone CR or LF is data.
void SplitAlertMessage(QByteArrayView Message, QByteArrayView& Category, QByteArrayView& FieldLine);

// Calls Pair(Key, Value) for every pair of a field line, not yet decoded:
// pairs split at "&", each pair at its first "="; pairs without "=" (empty
// ones included) are skipped. Walks the line in place.
template <typename F>
void ForEachFieldPair(QByteArrayView Line, F&& Pair)
{
    qsizetype start = 0;
    while (start < Line.size()) {
        qsizetype end = Line.indexOf('&', start);
        if (end < 0)
            end = Line.size();
        const QByteArrayView pair = Line.sliced(start, end - start);
        start = end + 1;
        const qsizetype equals = pair.indexOf('=');
        if (equals >= 0)
            Pair(pair.first(equals), pair.sliced(equals + 1));
    }
}

// AlertNumber of a view, without its detour through QString for the plain
// forms ("-12.34") that alerts carry; the same result for every input.
double AlertNumberView(QByteArrayView Text);
