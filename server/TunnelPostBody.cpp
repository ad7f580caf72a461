/*
 * Turns the body of an upstream tunnel POST into a sequence number and the bytes it carries.
 * ParseTunnelPostBody checks the two fixed field names and the decimal sequence, then hands
 * everything after "&body=" to P64Decode. P64Decode maps each character through a lookup table
 * built once from the alphabet and packs six bits per character into bytes.
 */
#include "TunnelPostBody.h"

#include <algorithm>
#include <array>

namespace {

constexpr char Alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
static_assert(sizeof Alphabet - 1 == 64);

constexpr qint64 MaxSequence = 2147483647;

// Maps each byte value to its six-bit value, or to -1 for any byte outside the alphabet, so one
// lookup both checks and decodes a character.
std::array<qint8, 256> MakeIndex()
{
    std::array<qint8, 256> index{};
    index.fill(-1);
    for (int i = 0; i < 64; ++i)
        index[static_cast<unsigned char>(Alphabet[i])] = qint8(i);
    return index;
}

} // namespace

std::optional<QByteArray> P64Decode(const QByteArray& Text)
{
    static const std::array<qint8, 256> index = MakeIndex();
    const qsizetype n = Text.size();
    // One leftover character holds only 6 bits, too few for a byte. Two leftovers give one byte
    // and three give two.
    if (n % 4 == 1)
        return std::nullopt;
    QByteArray out;
    out.reserve(n / 4 * 3 + 2);
    quint32 bits = 0;
    int count = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const qint8 value = index[static_cast<unsigned char>(Text[i])];
        if (value < 0)
            return std::nullopt;
        bits = (bits << 6) | quint32(value);
        if (++count == 4) {
            out.append(char((bits >> 16) & 0xFF));
            out.append(char((bits >> 8) & 0xFF));
            out.append(char(bits & 0xFF));
            bits = 0;
            count = 0;
        }
    }
    // Two leftover characters hold 12 bits: the top 8 are the byte and the low 4 must be zero. For
    // example, "Ea" gives 30 << 6 = 0x780, which becomes the byte 0x78.
    if (count == 2) {
        if (bits & 0x0F)
            return std::nullopt;
        out.append(char((bits >> 4) & 0xFF));
    } else if (count == 3) {
        if (bits & 0x03)
            return std::nullopt;
        out.append(char((bits >> 10) & 0xFF));
        out.append(char((bits >> 2) & 0xFF));
    }
    return out;
}

std::optional<TTunnelPost> ParseTunnelPostBody(const QByteArray& Body, QByteArray& Error)
{
    static const QByteArray SequenceKey = QByteArrayLiteral("sequence=");
    static const QByteArray BodyKey = QByteArrayLiteral("&body=");
    if (!Body.startsWith(SequenceKey)) {
        Error = "the body does not start with \"sequence=\"";
        return std::nullopt;
    }
    // The search starts after "sequence=" and stops at the first "&body=", so the sequence field
    // can never contain that text.
    const qsizetype bodyAt = Body.indexOf(BodyKey, SequenceKey.size());
    if (bodyAt < 0) {
        Error = "no \"&body=\" field";
        return std::nullopt;
    }
    const QByteArray number = Body.mid(SequenceKey.size(), bodyAt - SequenceKey.size());
    // Allowing at most 10 digits keeps toLongLong within qint64 (9999999999 at most). Leading
    // zeros are accepted.
    if (number.isEmpty() || number.size() > 10
        || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        Error = "the sequence is not a decimal number";
        return std::nullopt;
    }
    const qint64 sequence = number.toLongLong();
    if (sequence > MaxSequence) {
        Error = "the sequence is out of range";
        return std::nullopt;
    }
    // Empty body text is allowed and decodes to empty data.
    const QByteArray text = Body.mid(bodyAt + BodyKey.size());
    std::optional<QByteArray> data = P64Decode(text);
    if (!data) {
        Error = "the body is not valid P64 text";
        return std::nullopt;
    }
    return TTunnelPost{sequence, std::move(*data)};
}
