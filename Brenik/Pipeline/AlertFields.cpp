/*
 * Cuts alert text into fields and reads its integers and numbers. SplitAt divides text at one
 * separator. ParseAlertFields hands each key=value pair, percent-decoded, to a table.
 * TryParseInteger accepts a sign and then decimal or "$"/"0x" hexadecimal. AlertNumber reads
 * C-locale floating point and gives NaN on any failure.
 */
#include "AlertFields.h"

#include "ParsedAlert.h"
#include "StringStringHashtables.h"
#include "UrlEncode.h"

#include <QLocale>
#include <QString>
#include <cmath>
#include <limits>

namespace {

// Gives -1 for any character that is not a digit of Base; TryParseInteger treats -1 as failure.
int DigitValue(char C, int Base)
{
    int V = -1;
    if (C >= '0' && C <= '9')
        V = C - '0';
    else if (Base == 16 && ((C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F')))
        V = HexDigitValue(C);
    return V;
}

} // namespace

void SplitAt(const QByteArray& Separator, const QByteArray& Text, QByteArray& Before, QByteArray& After)
{
    const qsizetype At = Text.indexOf(Separator);
    if (At < 0) {
        Before = Text;
        After.clear();
        return;
    }
    // Copies first: Before or After may be the same object as Text.
    QByteArray Ahead = Text.left(At);
    QByteArray Behind = Text.mid(At + Separator.size());
    Before = std::move(Ahead);
    After = std::move(Behind);
}

void ParseAlertFields(const QByteArray& Text, tHashTable& Table)
{
    ForEachFieldPair(Text, [&Table](QByteArrayView Key, QByteArrayView Value) {
        // Decoding after the split keeps an encoded "&" or "=" inside a key or value as part of
        // it.
        Table.Put(UrlDecode(Key.toByteArray()), UrlDecode(Value.toByteArray()));
    });
}

bool TryParseInteger(QByteArrayView Text, qint32& Value)
{
    qsizetype I = 0;
    bool Negative = false;
    // The sign comes before the prefix: "-$10" gives -16, while "$-10" fails because '-' is no
    // digit.
    if (I < Text.size() && (Text[I] == '+' || Text[I] == '-')) {
        Negative = Text[I] == '-';
        ++I;
    }
    int Base = 10;
    if (I < Text.size() && Text[I] == '$') {
        Base = 16;
        I += 1;
    } else if (I + 1 < Text.size() && Text[I] == '0' && (Text[I + 1] == 'x' || Text[I + 1] == 'X')) {
        Base = 16;
        I += 2;
    }
    const qsizetype Digits = Text.size() - I;
    // This rejects an empty digit part ("-", "$", "0x") and hexadecimal with more than 8 digits.
    if (Digits <= 0 || (Base == 16 && Digits > 8))
        return false;
    quint64 Magnitude = 0;
    for (; I < Text.size(); ++I) {
        const int D = DigitValue(Text[I], Base);
        if (D < 0)
            return false;
        Magnitude = Magnitude * static_cast<quint64>(Base) + static_cast<quint64>(D);
        // Checking after each digit keeps Magnitude small. 2^31 itself passes here so that
        // "-2147483648" can be read.
        if (Base == 10 && Magnitude > 0x80000000ull)
            return false;
    }
    if (Base == 16) {
        // A 32-bit pattern, as colours are written.
        const quint32 Pattern = static_cast<quint32>(Magnitude);
        // The negation is done in unsigned arithmetic: "-$1" gives 0xFFFFFFFF, which is -1, and
        // "$80000000" gives the lowest qint32.
        Value = static_cast<qint32>(Negative ? 0u - Pattern : Pattern);
        return true;
    }
    // "2147483648" is rejected here, while its negative was allowed above.
    if (!Negative && Magnitude > 0x7FFFFFFFull)
        return false;
    Value = Negative ? static_cast<qint32>(-static_cast<qint64>(Magnitude)) : static_cast<qint32>(Magnitude);
    return true;
}

qint32 IntegerOrDefault(QByteArrayView Text, qint32 Default)
{
    qint32 Value = Default;
    return TryParseInteger(Text, Value) ? Value : Default;
}

double AlertNumber(const QByteArray& Text)
{
    const double Missing = std::numeric_limits<double>::quiet_NaN();
    if (Text.isEmpty())
        return Missing;
    QLocale C = QLocale::c();
    // RejectGroupSeparator makes "1,000" fail, so it becomes NaN and is not read as 1000.
    C.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    bool Ok = false;
    const double Value = C.toDouble(QString::fromLatin1(Text), &Ok);
    return Ok && std::isfinite(Value) ? Value : Missing;
}
