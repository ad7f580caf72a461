// The rules by which an alert's text is cut into fields and its numbers are
// read, shared by the parsed alert (ParsedAlert.h), the alert windows and the
// window definitions of ZVR.ini.
//
// Alert message: a category line (unused), CR LF, then the field line of
// key=value pairs joined by "&", each key and value percent-decoded after
// splitting; anything after the next CR LF is ignored. Numbers on the wire use
// "." as the decimal separator whatever the user's locale; absent, empty or
// unparseable numbers are NaN (shown empty). Integers ("w_id", and "w_id" /
// "color" in ZVR.ini) are decimal, or hexadecimal after "$" or "0x".
//
// Pure logic: bytes in, values out.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

class tHashTable;

// Finds the first Separator in Text: Before is the text ahead of it and After
// the text behind it; when there is none, Before is Text and After is empty.
void SplitAt(const QByteArray& Separator, const QByteArray& Text, QByteArray& Before, QByteArray& After);

// Stores the pairs of a field line ("k1=v1&k2=v2...") in Table with Put:
// pairs split at "&", each pair at its first "=", key and value decoded after
// splitting. Pairs without "=" (empty ones included) are skipped; a later pair
// with the same key replaces the earlier value.
void ParseAlertFields(const QByteArray& Text, tHashTable& Table);

// An integer as alerts and ZVR.ini write it: optional sign, then decimal
// digits, or hexadecimal digits after "$" or "0x"/"0X" (at most 8 of them,
// taken as a 32-bit pattern so "$FFFFFFFF" is -1). No blanks. False, and Value
// untouched, when Text is no such integer or a decimal one does not fit in 32
// bits.
bool TryParseInteger(QByteArrayView Text, qint32& Value);
qint32 IntegerOrDefault(QByteArrayView Text, qint32 Default);

// A number from an alert: decimal floating-point text with "." as the decimal
// separator (QLocale::c(), no group separators); NaN when empty, unparseable or
// not finite.
double AlertNumber(const QByteArray& Text);
