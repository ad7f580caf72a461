// The upstream half of the HTTP tunnel on the server side: the POST body
// "sequence=" decimal "&body=" P64-text, and the decoder of the 64-character
// encoding (a-z, A-Z, 0-9, "_", "-"; Base64's bit layout, no padding). Pure
// functions: bytes in, results out.
#pragma once

#include <QByteArray>
#include <optional>

// Decodes P64 text. Nothing for a character outside the alphabet, a length
// of 1 modulo 4, or non-zero bits left over in the last character.
std::optional<QByteArray> P64Decode(const QByteArray& Text);

struct TTunnelPost {
    qint64 Sequence = 0;
    QByteArray Data;
};

// Reads a POST body. The two fields in this order and nothing else; the
// sequence is a decimal number from 0 to 2^31 - 1. On failure returns
// nothing and fills Error with a short reason.
std::optional<TTunnelPost> ParseTunnelPostBody(const QByteArray& Body, QByteArray& Error);
