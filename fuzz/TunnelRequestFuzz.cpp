// The server's reading of tunnel requests: HTTP/1.x requests fed in pieces
// to the request reader, each complete body read as a tunnel POST and its
// P64 text decoded. Checks the reader's limits and its one-way invalid state,
// the POST body's rules, and that the client's encoder and the server's
// decoder agree on every byte string.
#include "FuzzSupport.h"

#include "HttpRequestReader.h"
#include "P64.h"
#include "TunnelPostBody.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::StartApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size < 1)
        return 0;
    const QByteArray wire(reinterpret_cast<const char*>(Data + 1), qsizetype(Size - 1));
    const qsizetype piece = 1 + Data[0] * 4;

    const std::optional<QByteArray> roundTrip = P64Decode(P64Encode(wire));
    FuzzSupport::Check(roundTrip && *roundTrip == wire, "P64Decode(P64Encode(x)) is not x");

    THttpRequestReader reader;
    bool invalid = false;
    for (qsizetype at = 0; at < wire.size() && !invalid; at += piece) {
        reader.Feed(wire.mid(at, piece));
        THttpRequest request;
        for (;;) {
            const THttpRequestReader::TResult result = reader.Next(request);
            if (result == THttpRequestReader::TResult::NeedMore)
                break;
            if (result == THttpRequestReader::TResult::Invalid) {
                const int status = reader.ErrorStatus();
                FuzzSupport::Check(status == 400 || status == 411 || status == 413 || status == 431 || status == 505,
                                   "an invalid request with an unexpected status");
                FuzzSupport::Check(!reader.ErrorText().isEmpty(), "an invalid request without a reason");
                FuzzSupport::Check(reader.Next(request) == THttpRequestReader::TResult::Invalid,
                                   "the reader recovered from an invalid request");
                invalid = true;
                break;
            }
            FuzzSupport::Check(request.Body.size() <= THttpRequestReader::MaxBodySize, "a body over the limit");
            FuzzSupport::Check(request.Headers.size() <= THttpRequestReader::MaxHeaderCount, "too many headers");
            (void)request.KeepAlive();
            (void)request.Path();
            QByteArray error;
            const std::optional<TTunnelPost> post = ParseTunnelPostBody(request.Body, error);
            if (post)
                FuzzSupport::Check(post->Sequence >= 0 && post->Sequence <= 0x7fffffff, "a sequence out of range");
            else
                FuzzSupport::Check(!error.isEmpty(), "a refused POST body without a reason");
        }
        // What waits is at most one request's head and body.
        FuzzSupport::Check(invalid || reader.Pending() <= THttpRequestReader::MaxHeaderSize + THttpRequestReader::MaxBodySize + piece,
                           "the reader holds more than one request's limits");
    }
    return 0;
}
