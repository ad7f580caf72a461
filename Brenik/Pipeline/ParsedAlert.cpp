#include "ParsedAlert.h"

#include "AlertFields.h"
#include "UrlEncode.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Where the first CR LF in Text starts, or -1: a search for the CR
// (memchr), not QByteArrayView::indexOf's general substring search, which
// cost about as much as reading all the pairs of a short line.
qsizetype FindLineEnd(QByteArrayView Text)
{
    const char* const begin = Text.data();
    const char* const end = begin + Text.size();
    for (const char* at = begin; at < end;) {
        const auto* cr = static_cast<const char*>(std::memchr(at, '\r', std::size_t(end - at)));
        if (!cr || cr + 1 == end)
            return -1;
        if (cr[1] == '\n')
            return cr - begin;
        at = cr + 1;
    }
    return -1;
}

} // namespace

void SplitAlertMessage(QByteArrayView Message, QByteArrayView& Category, QByteArrayView& FieldLine)
{
    const qsizetype firstEnd = FindLineEnd(Message);
    if (firstEnd < 0) {
        Category = Message;
        FieldLine = QByteArrayView();
        return;
    }
    Category = Message.first(firstEnd);
    FieldLine = Message.sliced(firstEnd + 2);
    const qsizetype secondEnd = FindLineEnd(FieldLine);
    if (secondEnd >= 0)
        FieldLine = FieldLine.first(secondEnd);
}

TParsedAlert::TParsedAlert(const QByteArray& Data)
    : FData(Data)
{
    QByteArrayView category;
    QByteArrayView line; // empty without a CR LF: no fields, "w_id" -1
    SplitAlertMessage(FData, category, line);

    // Decoding never lengthens: room for the whole line keeps every view
    // into FDecoded valid.
    if (line.contains('%'))
        FDecoded.reserve(line.size());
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
    const qsizetype at = FDecoded.size();
    FDecoded.resize(at + Text.size()); // within the room reserved for the line
    const qsizetype length = UrlDecodeInto(Text, FDecoded.data() + at);
    FDecoded.resize(at + length);
    return QByteArrayView(FDecoded.constData() + at, length);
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
