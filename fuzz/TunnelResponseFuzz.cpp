// The client's reading of the tunnel's GET answer: the two header lines taken
// off the front of the body as it arrives in pieces, and the send URL
// resolved against the tunnel's URL. Checks that the pieces make no
// difference (the same send URL and the same bytes left for the
// decompressor as when the body arrives whole), that nothing but the two
// lines is taken, and that a resolved URL is always http or https with a
// host, and https under an https tunnel.
#include "FuzzSupport.h"

#include "HttpTunnels.h"

#include <QUrl>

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
    const qsizetype piece = 1 + Data[0];

    QByteArray whole = body;
    QByteArray wholeUrl;
    const bool wholeTaken = TakeTunnelPreamble(whole, wholeUrl);
    if (!wholeTaken)
        FuzzSupport::Check(whole == body && wholeUrl.isEmpty(), "a preamble not taken changed its input");
    else
        FuzzSupport::Check(body.endsWith(whole) && body.size() > whole.size(), "the preamble took other bytes");

    // As the tunnel does it: append each piece, try again until taken.
    QByteArray received, sendUrl;
    bool taken = false;
    for (qsizetype at = 0; at < body.size(); at += piece) {
        received += body.mid(at, piece);
        if (!taken)
            taken = TakeTunnelPreamble(received, sendUrl);
    }
    FuzzSupport::Check(taken == wholeTaken, "pieces changed whether the preamble was found");
    if (taken) {
        FuzzSupport::Check(sendUrl == wholeUrl, "pieces changed the send URL");
        FuzzSupport::Check(received == whole, "pieces changed the bytes after the preamble");
    }

    for (const char* base : {"http://127.0.0.1:8080/tunnel", "https://alerts.example.net/a/b/tunnel?x=1"}) {
        const QString resolved = ResolveTunnelSendUrl(QString::fromLatin1(base), taken ? sendUrl : body.left(512));
        if (resolved.isEmpty())
            continue;
        const QUrl url(resolved);
        FuzzSupport::Check(url.isValid() && !url.host().isEmpty(), "a resolved send URL without a host");
        FuzzSupport::Check(url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"),
                           "a resolved send URL that is not http or https");
        FuzzSupport::Check(!QByteArray(base).startsWith("https:") || url.scheme() == QLatin1String("https"),
                           "an https tunnel's send URL that is not https");
    }
    return 0;
}
