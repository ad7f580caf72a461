// Reads HTTP/1.x requests from the bytes of one connection: pure, no socket
// in sight, so that it can be tested and fuzzed with bytes alone.
//
//   request  = method SP target SP "HTTP/1." digit CRLF
//              *(name ":" value CRLF)
//              CRLF
//              body                      ; Content-Length bytes (0 if absent)
//
// Limits: the request line and headers together at most MaxHeaderSize bytes,
// at most MaxHeaderCount header lines, the body at most MaxBodySize bytes.
// The body's length comes from one Content-Length header and nothing else:
// a request with any Transfer-Encoding header, whatever its value (empty
// included), is refused (411), and so is one with a second Content-Length,
// even an equal one (400). A front end that read the framing differently
// would otherwise see a second request where this reader sees a body, or the
// other way round. A malformed head gives 400, a too large one 431, a too
// large body 413, a version other than HTTP/1.x 505.
// After an Invalid result the reader stays invalid: the connection must be
// closed.
#pragma once

#include <QByteArray>
#include <QList>
#include <algorithm>
#include <QPair>

struct THttpRequest {
    QByteArray Method;  // as sent ("GET", "POST")
    QByteArray Target;  // path and query, as sent
    int MinorVersion = 1;
    QList<QPair<QByteArray, QByteArray>> Headers; // names lower-cased, values trimmed
    QByteArray Body;

    // The values of every header of that (lower-case) name, joined by ", "
    // in the order they came; empty when there is none.
    QByteArray Header(const QByteArray& Name) const;
    // Whether a header of that (lower-case) name came, even with an empty value.
    bool HasHeader(const QByteArray& Name) const;
    // HTTP/1.1 without "Connection: close", or HTTP/1.0 with keep-alive.
    bool KeepAlive() const;
    // Target without its query.
    QByteArray Path() const;
};

class THttpRequestReader {
public:
    static constexpr qsizetype MaxHeaderSize = 16 * 1024;
    static constexpr qsizetype MaxHeaderCount = 64;
    static constexpr qsizetype MaxBodySize = 64 * 1024;

    enum class TResult { NeedMore, Complete, Invalid };

    // Appends Data to what is waiting. Then call Next until it says NeedMore.
    void Feed(const QByteArray& Data);
    // Takes the next complete request off the front. Invalid: see
    // ErrorStatus/ErrorText.
    TResult Next(THttpRequest& Request);

    int ErrorStatus() const { return FErrorStatus; }
    const QByteArray& ErrorText() const { return FErrorText; }
    // Bytes waiting that belong to no complete request yet.
    qsizetype Pending() const { return FBuffer.size(); }

private:
    TResult Fail(int Status, const QByteArray& Text);

    QByteArray FBuffer;
    int FErrorStatus = 0;
    QByteArray FErrorText;
};
