#include "ParsedAlert.h"

#include "AlertWindowUnit.h" // AlertNumber, TryParseInteger
#include "UrlEncode.h"

#include <charconv>
#include <cmath>
#include <limits>

TParsedAlert::TParsedAlert(const QByteArray& Data)
    : FData(Data)
{
    const QByteArrayView text(FData);
    // The field line: between the first and the second CR LF (or the end).
    const qsizetype firstEnd = text.indexOf("\r\n");
    if (firstEnd < 0)
        return; // no field line: no fields, "w_id" -1
    QByteArrayView line = text.sliced(firstEnd + 2);
    const qsizetype secondEnd = line.indexOf("\r\n");
    if (secondEnd >= 0)
        line = line.first(secondEnd);

    ForEachFieldPair(line, [this](QByteArrayView Key, QByteArrayView Value) {
        FPairs.append({Decoded(Key), Decoded(Value)});
    });
    qint32 id = -1;
    const QByteArrayView wid = Field("w_id");
    FWindowId = TryParseInteger(wid, id) ? id : -1;
}

QByteArrayView TParsedAlert::Decoded(QByteArrayView Text)
{
    if (!Text.contains('%'))
        return Text; // decoding would change nothing ("+" stays "+")
    FDecoded.push_back(UrlDecode(Text.toByteArray()));
    // A QByteArray keeps its bytes where they are when the vector moves it.
    return QByteArrayView(FDecoded.back());
}

QByteArrayView TParsedAlert::Field(QByteArrayView Key) const
{
    for (qsizetype i = FPairs.size() - 1; i >= 0; --i)
        if (FPairs[i].Key == Key)
            return FPairs[i].Value;
    return QByteArrayView();
}

double TParsedAlert::Number(QByteArrayView Key) const
{
    return AlertNumberView(Field(Key));
}

double AlertNumberView(QByteArrayView Text)
{
    // Plain forms only: optional "-", digits, optionally "." and digits, short
    // enough that nothing overflows. from_chars rounds correctly, as Qt's
    // conversion does, so both give the same double.
    constexpr qsizetype MaxPlain = 24;
    const qsizetype n = Text.size();
    bool plain = n > 0 && n <= MaxPlain;
    qsizetype i = 0;
    if (plain && Text[0] == '-')
        ++i;
    qsizetype digits = 0;
    while (plain && i < n && Text[i] >= '0' && Text[i] <= '9') {
        ++i;
        ++digits;
    }
    if (plain && digits > 0 && i < n && Text[i] == '.') {
        ++i;
        qsizetype fraction = 0;
        while (i < n && Text[i] >= '0' && Text[i] <= '9') {
            ++i;
            ++fraction;
        }
        plain = fraction > 0;
    }
    if (plain && digits > 0 && i == n) {
        double value = 0;
        const auto result = std::from_chars(Text.data(), Text.data() + n, value);
        if (result.ec == std::errc() && result.ptr == Text.data() + n)
            return value;
    }
    if (Text.isEmpty())
        return std::numeric_limits<double>::quiet_NaN();
    return AlertNumber(Text.toByteArray());
}
