/*
 * Parses HTTP/1.x requests from a growing byte buffer: Feed appends bytes, and Next waits for the
 * blank line ending the head, checks the request line and each header line, settles the body
 * length from a single digits-only Content-Length and removes the whole request from the front
 * once its body has arrived. Every failed check goes through Fail, which records the status,
 * empties the buffer and makes each later Next return Invalid. THttpRequest's helpers read the
 * parsed headers, whose names Next stores lower-cased.
 */
#include "HttpRequestReader.h"

namespace {

bool IsTokenChar(char c)
{
    // Space, control bytes and bytes 127 and above are never token characters; of the rest, the
    // HTTP separators are excluded.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 32 || u >= 127)
        return false;
    return !QByteArrayView("()<>@,;:\\\"/[]?={}").contains(c);
}

bool IsToken(QByteArrayView Text)
{
    if (Text.isEmpty())
        return false;
    for (char c : Text)
        if (!IsTokenChar(c))
            return false;
    return true;
}

bool HasControlChars(QByteArrayView Text)
{
    for (char c : Text) {
        // Tab passes; any other byte below 32, and 127, counts as a control character.
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u < 32 && c != '\t') || u == 127)
            return true;
    }
    return false;
}

} // namespace

QByteArray THttpRequest::Header(const QByteArray& Name) const
{
    QByteArray values;
    bool first = true;
    for (const auto& header : Headers) {
        if (header.first != Name)
            continue;
        if (!first)
            values += ", ";
        values += header.second;
        first = false;
    }
    return values;
}

bool THttpRequest::HasHeader(const QByteArray& Name) const
{
    for (const auto& header : Headers)
        if (header.first == Name)
            return true;
    return false;
}

bool THttpRequest::KeepAlive() const
{
    const QByteArray connection = Header("connection").toLower();
    // HTTP/1.1 stays open unless some Connection value contains close; HTTP/1.0 only when one
    // contains keep-alive. The values are lower-cased first, so Keep-Alive matches too.
    if (MinorVersion >= 1)
        return !connection.contains("close");
    return connection.contains("keep-alive");
}

QByteArray THttpRequest::Path() const
{
    const qsizetype query = Target.indexOf('?');
    return query < 0 ? Target : Target.left(query);
}

void THttpRequestReader::Feed(const QByteArray& Data)
{
    // After a failure, input is no longer kept.
    if (FErrorStatus == 0)
        FBuffer.append(Data);
}

THttpRequestReader::TResult THttpRequestReader::Fail(int Status, const QByteArray& Text)
{
    FErrorStatus = Status;
    FErrorText = Text;
    FBuffer.clear();
    return TResult::Invalid;
}

THttpRequestReader::TResult THttpRequestReader::Next(THttpRequest& Request)
{
    if (FErrorStatus != 0)
        return TResult::Invalid;
    const qsizetype headEnd = FBuffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        // Without the blank line yet, a buffer already past the limit can never hold an acceptable
        // head.
        if (FBuffer.size() > MaxHeaderSize)
            return Fail(431, "request header too large");
        return TResult::NeedMore;
    }
    // headEnd + 2 counts the head through the CRLF ending its last line, without the empty line:
    // with MaxHeaderSize 16384, headEnd 16382 passes and 16383 gives 431.
    if (headEnd + 2 > MaxHeaderSize)
        return Fail(431, "request header too large");

    const QList<QByteArray> lines = FBuffer.left(headEnd).split('\n');
    THttpRequest request;
    // Request line.
    QByteArray first = lines.front();
    // A lone request line has no CR left, as the split stopped before the final CRLFCRLF; with
    // header lines after it, it must end in CR.
    if (!first.endsWith('\r') && lines.size() > 1)
        return Fail(400, "bare line feed in the request head");
    first.chop(first.endsWith('\r') ? 1 : 0);
    const QList<QByteArray> parts = first.split(' ');
    if (parts.size() != 3 || !IsToken(parts[0]) || parts[1].isEmpty() || HasControlChars(parts[1]))
        return Fail(400, "malformed request line");
    const QByteArray& version = parts[2];
    // Exactly eight bytes: HTTP/1.1 gives MinorVersion 1, while HTTP/2.0 or HTTP/1.10 give 505.
    if (version.size() != 8 || !version.startsWith("HTTP/1.") || version[7] < '0' || version[7] > '9')
        return Fail(505, "unsupported HTTP version");
    request.Method = parts[0];
    request.Target = parts[1];
    request.MinorVersion = version[7] - '0';

    // Header lines (the last one has no "\r" left: the split cut at "\r\n\r\n").
    if (lines.size() - 1 > MaxHeaderCount)
        return Fail(431, "too many header lines");
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        else if (i + 1 < lines.size())
            return Fail(400, "bare line feed in the request head");
        const qsizetype colon = line.indexOf(':');
        // colon <= 0 rejects an empty name, and IsToken on the name also rejects a space before
        // the colon.
        if (colon <= 0 || !IsToken(QByteArrayView(line).first(colon)))
            return Fail(400, "malformed header line");
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (HasControlChars(value))
            return Fail(400, "control character in a header value");
        request.Headers.append({line.left(colon).toLower(), value});
    }

    // Whatever its value: an empty one is no exception, as a front end may
    // take the next header of the name for it.
    if (request.HasHeader("transfer-encoding"))
        return Fail(411, "Transfer-Encoding is not accepted; the body needs a Content-Length");
    qint64 length = 0;
    bool seenLength = false;
    for (const auto& header : request.Headers) {
        if (header.first != "content-length")
            continue;
        if (seenLength)
            return Fail(400, "more than one Content-Length");
        bool ok = false;
        const qint64 value = header.second.toLongLong(&ok, 10);
        // toLongLong alone would take a form such as +5; the digit check refuses it, and a number
        // too large for qint64 fails through ok.
        const bool digitsOnly = !header.second.isEmpty()
                                && std::all_of(header.second.begin(), header.second.end(),
                                               [](char c) { return c >= '0' && c <= '9'; });
        if (!ok || !digitsOnly || value < 0)
            return Fail(400, "malformed Content-Length");
        seenLength = true;
        length = value;
    }
    if (length > MaxBodySize)
        return Fail(413, "request body too large");
    // Example: with headEnd 40 and Content-Length 3, the body is bytes 44 to 46 and 47 bytes are
    // removed, leaving any pipelined request in the buffer.
    const qsizetype bodyStart = headEnd + 4;
    // NeedMore keeps the buffer as it is, so the head is parsed again on the next call.
    if (FBuffer.size() - bodyStart < length)
        return TResult::NeedMore;
    request.Body = FBuffer.mid(bodyStart, length);
    FBuffer.remove(0, bodyStart + length);
    Request = std::move(request);
    return TResult::Complete;
}
