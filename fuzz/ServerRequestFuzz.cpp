// The server's reading side: the mode switch, the inflater of the client's
// stream and the request decoder, fed in pieces as a socket would. When the
// first byte is even the rest is raw bytes from the first byte of the
// connection; when odd, a valid mode switch and the rest compressed into a
// valid zlib stream, so the decoder itself is reached. Checks that what the
// decoder holds stays within its limits.
#include "FuzzSupport.h"

#include "RequestDecoder.h"
#include "ServerCompression.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::StartApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size < 1)
        return 0;
    const QByteArray body(reinterpret_cast<const char*>(Data + 1), qsizetype(Size - 1));
    const qsizetype piece = 1 + (Data[0] >> 1) * 8;
    const QByteArray wire = (Data[0] & 1) ? ModeSwitchText() + FuzzSupport::Deflate(body, piece) : body;

    TModeSwitchReader modeSwitch;
    TRequestInflater inflater;
    TRequestDecoder decoder;
    bool switched = false, failed = false;
    qsizetype requests = 0;
    const auto onRequest = [&](TDecodedRequest& Request) {
        ++requests;
        FuzzSupport::Check(Request.Pairs.size() <= TRequestDecoder::MaxPairs, "a request with too many pairs");
        FuzzSupport::Check(Request.MessageId >= 0, "a negative message id");
        (void)Request.Value("command");
        (void)PrintableBytes(MessageToText(Request.Pairs), 2000);
        return true;
    };
    const auto sink = [&](const char* Bytes, qsizetype Count) {
        if (!decoder.Feed(Bytes, Count, onRequest)) {
            failed = true;
            return false;
        }
        FuzzSupport::Check(decoder.HeldBytes() <= TRequestDecoder::MaxRequestBytes + TRequestDecoder::MaxStringLength + 8,
                           "the decoder holds more than its limits");
        return true;
    };
    for (qsizetype at = 0; at < wire.size() && !failed; at += piece) {
        const char* bytes = wire.constData() + at;
        qsizetype count = std::min(piece, wire.size() - at);
        if (!switched) {
            qsizetype consumed = 0;
            const auto result = modeSwitch.Feed(bytes, count, consumed);
            if (result == TModeSwitchReader::TResult::Invalid) {
                FuzzSupport::Check(!modeSwitch.Error().isEmpty(), "an invalid mode switch without a reason");
                break;
            }
            if (result == TModeSwitchReader::TResult::NeedMore)
                continue;
            switched = true;
            bytes += consumed;
            count -= consumed;
        }
        if (!inflater.Inflate(bytes, count, sink)) {
            FuzzSupport::Check(failed || !inflater.Error().isEmpty(), "a failed inflate without a reason");
            break;
        }
    }
    if (Data[0] & 1)
        FuzzSupport::Check(switched, "the valid mode switch was not accepted");
    return 0;
}
