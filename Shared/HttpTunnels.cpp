/*
 * Carries a byte stream over HTTP using two clients: one long GET and a series of POSTs. The GET's
 * body starts with two header lines, then streams the server's bytes, while the POSTs send queued
 * outgoing bytes one chunk at a time. The receiver's callbacks move the state from connecting to
 * connected once the preamble is parsed and the send URL resolved. Send queues bytes and asks the
 * deferred wake-up to run CheckForSend, which puts one body into the shared buffer and posts it;
 * SenderRequestDone then advances the sequence or marks that body for retry, and the 100 ms timer
 * aborts overdue POSTs and restarts held ones. Each path that calls out to the owner checks FAlive
 * afterwards, since the owner may destroy the tunnel inside an event.
 */
#include "HttpTunnels.h"

#include "MiscDebugWindows.h"
#include "P64.h"
#include "WakeMeSoon.h"

#include <QBuffer>
#include <QTimer>
#include <QUrl>

namespace {

// Unit name given to Assert, so a failed assertion names this module.
const char* const Unit = "HttpTunnels";

// A GET answer whose two header lines do not fit here is not a tunnel.
constexpr qsizetype MaxPreambleSize = 64 * 1024;

// Both preamble lines must end with CR LF; a bare LF does not end a line here.
const QByteArray LineEnd = QByteArrayLiteral("\r\n");

BRENIK_DECLARE_EXCEPTION(EUnknownException, Exception)

QString ClassOf(const std::exception& E)
{
    return ExceptionClassName(E);
}

// Runs one notification from the event loop; Qt cannot carry an exception
// through it, so whatever escapes the owner's handlers is reported here.
template <typename Handler>
void Dispatch(const char* Method, Handler handler)
{
    const QString location = QStringLiteral("HttpTunnels, THttpTunnel.") + QLatin1String(Method);
    try {
        handler();
    } catch (const std::exception& e) {
        ReportException(e, location);
    } catch (...) {
        // Anything that is not a std::exception is reported as an EUnknownException, so the report
        // still has a class and a message.
        ReportException(EUnknownException(QStringLiteral("Unknown exception")), location);
    }
}

} // namespace

// Example: for "hello\r\n /post \r\nXYZ", first is 5 and second is 14, SendUrl becomes "/post" and
// Received keeps only "XYZ". With a single CR LF present nothing changes, so the caller can try
// again when more bytes arrive.
bool TakeTunnelPreamble(QByteArray& Received, QByteArray& SendUrl)
{
    const qsizetype first = Received.indexOf(LineEnd);
    if (first < 0)
        return false;
    const qsizetype second = Received.indexOf(LineEnd, first + LineEnd.size());
    if (second < 0)
        return false;
    const qsizetype start = first + LineEnd.size();
    SendUrl = Received.mid(start, second - start).trimmed();
    Received.remove(0, second + LineEnd.size());
    return true;
}

// The checks run in order: the raw send URL must be non-empty and parse strictly; the resolved URL
// must be valid, have a host and use http or https; and an https tunnel URL only accepts an https
// result. A relative send URL takes the tunnel URL's scheme and host.
QString ResolveTunnelSendUrl(const QString& TunnelUrl, const QByteArray& SendUrl, QString* Problem)
{
    // The reason is stored only when the caller gave somewhere to keep it; callers test the empty
    // return.
    const auto refuse = [Problem](const QString& Why) {
        if (Problem)
            *Problem = Why;
        return QString();
    };
    const QUrl base(TunnelUrl.trimmed());
    // StrictMode leaves a malformed URL invalid instead of having Qt correct it, so the validity
    // test below can reject it.
    const QUrl relative(QString::fromLatin1(SendUrl.trimmed()), QUrl::StrictMode);
    if (SendUrl.trimmed().isEmpty() || !relative.isValid())
        return refuse(QStringLiteral("is not a URL"));
    const QUrl resolved = base.resolved(relative);
    const QString scheme = resolved.scheme().toLower();
    if (!resolved.isValid() || resolved.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return refuse(QStringLiteral("is not an http or https URL with a host"));
    if (base.scheme().toLower() == QLatin1String("https") && scheme != QLatin1String("https"))
        return refuse(QStringLiteral("is not https like the tunnel's URL; the login is not sent unencrypted"));
    // The percent-encoded form becomes the sender client's URL.
    return resolved.toString(QUrl::FullyEncoded);
}

// Every client callback goes through Dispatch, so an exception from a handler is reported instead
// of crossing the event loop. The sender reads its POST body from FBodyStream, and the timer
// starts here, so TimeoutTimer already ticks while the state is still new.
THttpTunnel::THttpTunnel(const QString& URL)
    : FDeferredSend(std::make_unique<TWakeMeSoon>())
    , FTimer(std::make_unique<QTimer>())
    , FReceiver(std::make_unique<THttpCli>())
    , FSender(std::make_unique<THttpCli>())
    , FTunnelURL(URL)
    , FBodyStream(std::make_unique<QBuffer>())
{
    FDeferredSend->OnWakeUp = [this] { CheckForSend(); };
    // The buffer stays open read-only between bodies; CheckForSend closes and reopens it around
    // each new body.
    FBodyStream->open(QIODevice::ReadOnly);
    FReceiver->OnDocData = [this](THttpCli* Sender, const char* Buffer, qsizetype Len) {
        Dispatch("ReceiverDocData", [&] { ReceiverDocData(Sender, Buffer, Len); });
    };
    FReceiver->OnRequestDone = [this](THttpCli* Sender, THttpCli::THttpRequest RqType, int ErrCode) {
        Dispatch("ReceiverRequestDone", [&] { ReceiverRequestDone(Sender, RqType, ErrCode); });
    };
    FSender->OnRequestDone = [this](THttpCli* Sender, THttpCli::THttpRequest RqType, int ErrCode) {
        Dispatch("SenderRequestDone", [&] { SenderRequestDone(Sender, RqType, ErrCode); });
    };
    FSender->SendStream = FBodyStream.get();
    FTimer->setInterval(TimeoutTimerIntervalMs);
    // The timer is also the connection's context object, so the connection ends when FTimer is
    // destroyed.
    QObject::connect(FTimer.get(), &QTimer::timeout, FTimer.get(), [this] {
        Dispatch("TimeoutTimer", [this] { TimeoutTimer(); });
    });
    FTimer->start();
}

// Close runs first so OnSessionClosed can still be raised; resetting FAlive then expires every
// weak copy held further up the stack, and those callers return without touching members.
THttpTunnel::~THttpTunnel()
{
    Dispatch("Destroy", [this] { Close(); });
    FAlive.reset();
    FTimer->stop();
}

// Only the receiver's GET starts here; the sender learns its URL later from the preamble. An
// Exception from the setup or the GET becomes LastError, together with the receiver's status and
// reason, and the tunnel then closes and returns false.
bool THttpTunnel::Connect()
{
    Assert(FState == StateNew, Unit);
    FState = StateConnecting;
    try {
        ApplyProxySettings(*FSender);
        ApplyProxySettings(*FReceiver);
        FReceiver->URL = FTunnelURL;
        FReceiver->GetASync();
        return true;
    } catch (const Exception& e) {
        LastError = QStringLiteral("THttpTunnel.Connect, ") + ClassOf(e) + QStringLiteral(", ") + ExceptionMessage(e)
                    + QStringLiteral(", ") + QString::number(FReceiver->StatusCode()) + QStringLiteral(", ")
                    + FReceiver->ReasonPhrase();
    }
    // A failed Connect still ends with OnSessionClosed, raised by Close.
    Close();
    return false;
}

// Leaves one of three setups on the client: HTTP proxy, SOCKS, or direct. The fields of the unused
// kinds are cleared, so values from earlier settings do not linger on a reused client.
void THttpTunnel::ApplyProxySettings(THttpCli& Client) const
{
    if (!Proxy.isEmpty()) {
        Client.Proxy = Proxy;
        // The client takes the port as text.
        Client.ProxyPort = QString::number(ProxyPort);
        Client.ProxyUsername = ProxyUsername;
        Client.ProxyPassword = ProxyPassword;
        Client.SocksServer.clear();
        Client.SocksPort.clear();
        Client.SocksUsercode.clear();
        Client.SocksPassword.clear();
        Client.SocksAuthentication = THttpCli::socksNoAuthentication;
        // A SOCKS level set before stays, but the HTTP proxy is used.
    } else if (!SocksLevel.isEmpty()) {
        Client.Proxy.clear();
        Client.ProxyPort.clear();
        Client.ProxyUsername.clear();
        Client.ProxyPassword.clear();
        Client.SocksServer = SocksServer;
        Client.SocksPort = SocksPort;
        Client.SocksUsercode = SocksUsercode;
        Client.SocksPassword = SocksPassword;
        Client.SocksLevel = SocksLevel;
        // User-code authentication is requested only when a user code is configured.
        Client.SocksAuthentication = SocksUsercode.isEmpty() ? THttpCli::socksNoAuthentication
                                                             : THttpCli::socksAuthenticateUsercode;
    } else {
        Client.Proxy.clear();
        Client.ProxyPort.clear();
        Client.ProxyUsername.clear();
        Client.ProxyPassword.clear();
        Client.SocksServer.clear();
        Client.SocksPort.clear();
        Client.SocksUsercode.clear();
        Client.SocksPassword.clear();
    }
}

void THttpTunnel::FailConnecting(const QString& Reason)
{
    LastError = QStringLiteral("THttpTunnel.Connect, ") + Reason;
    // What arrived was never part of the conversation.
    FReceivedData.clear();
    Close();
}

// While connecting, a non-200 status on the first piece fails the tunnel; otherwise bytes collect
// until both preamble lines are complete. Bytes that follow the preamble in the same piece stay in
// FReceivedData and are announced in this same call.
void THttpTunnel::ReceiverDocData(THttpCli* Sender, const char* Buffer, qsizetype Len)
{
    // Pieces that arrive after Close are dropped.
    if (FState == StateClosed)
        return;
    if (FState == StateConnecting && Sender->StatusCode() != 200) {
        // A proxy's or server's error page is not the server's stream.
        FailConnecting(QStringLiteral("HTTP status %1, %2").arg(Sender->StatusCode()).arg(Sender->ReasonPhrase()));
        return;
    }
    FReceivedData.append(Buffer, Len);
    if (FState == StateConnecting) {
        QByteArray sendUrl;
        if (!TakeTunnelPreamble(FReceivedData, sendUrl)) {
            // Caps what is buffered while the second line end is missing, so an answer that is not
            // a tunnel cannot grow the buffer without end.
            if (FReceivedData.size() > MaxPreambleSize)
                FailConnecting(QStringLiteral("the tunnel's answer has no send URL in its first %1 bytes").arg(MaxPreambleSize));
            return;
        }
        QString problem;
        const QString resolved = ResolveTunnelSendUrl(FTunnelURL, sendUrl, &problem);
        if (resolved.isEmpty()) {
            // Only the first 200 bytes of the send URL go into the message.
            FailConnecting(QStringLiteral("the tunnel's send URL \"%1\" %2").arg(QString::fromLatin1(sendUrl.left(200)), problem));
            return;
        }
        FSender->URL = resolved;
        FState = StateConnected;
        // If a handler destroyed the tunnel, the call ends here before any member is used again.
        if (!Raise(OnSessionConnected))
            return;
    }
    // Data is only announced here; the owner takes it with Receive.
    if (FState == StateConnected && !FReceivedData.isEmpty())
        Raise(OnDataAvailable);
}

// An end of the GET before the preamble fails the connect with the most specific reason: a non-200
// status first, then the client's error text, then a plain early end. A status of 0 is not treated
// as an HTTP error. After connecting, any end of the GET closes the tunnel.
void THttpTunnel::ReceiverRequestDone(THttpCli* Sender, THttpCli::THttpRequest /*RqType*/, int ErrCode)
{
    if (FState == StateConnecting) {
        if (Sender->StatusCode() != 0 && Sender->StatusCode() != 200)
            FailConnecting(QStringLiteral("HTTP status %1, %2").arg(Sender->StatusCode()).arg(Sender->ReasonPhrase()));
        else if (ErrCode != 0)
            FailConnecting(Sender->ErrorText());
        else
            FailConnecting(QStringLiteral("the tunnel's answer ended before its send URL"));
        return;
    }
    Close();
}

// Bytes are only appended here; the POST itself starts when FDeferredSend later calls
// CheckForSend.
void THttpTunnel::Send(const QByteArray& Data)
{
    if (FState == StateClosed)
        return;
    Assert(FState == StateConnected, Unit);
    FOutgoingData += Data;
    FDeferredSend->Request();
}

QString THttpTunnel::SenderStatusText() const
{
    return QString::number(FSender->StatusCode()) + QStringLiteral(", ") + FSender->ReasonPhrase();
}

// From idle it cuts the next chunk into the body buffer; from retry-wanted it reuses the body
// already there; when in flight or stopped it returns. Example: 15000 queued bytes leave as chunks
// of 6000, 6000 and 3000 bytes.
void THttpTunnel::CheckForSend()
{
    if (FState != StateConnected)
        return;
    switch (FSendState) {
    case SendIdle: {
        if (FOutgoingData.isEmpty())
            return;
        const QByteArray chunk = FOutgoingData.left(MaxChunkSize);
        FOutgoingData.remove(0, chunk.size());
        // The sequence number belongs to the body, not to the attempt, so a repost carries the
        // same number.
        const QByteArray body = QByteArrayLiteral("sequence=") + QByteArray::number(FSequence)
                                + QByteArrayLiteral("&body=") + P64Encode(chunk);
        FBodyStream->close();
        FBodyStream->setData(body);
        FBodyStream->open(QIODevice::ReadOnly);
        // The body is held from here on, so a sender that is not ready yet
        // makes it wait rather than be overwritten by the next chunk.
        FSendState = SendRetryWanted;
        break;
    }
    case SendRetryWanted:
        break;
    default:
        return;
    }
    const quint8 senderState = FSender->State();
    if (senderState == THttpCli::httpReady) {
        // The deadline is set before the POST starts, so TimeoutTimer measures from this moment.
        FDeadline = Now().addMSecs(RequestTimeout);
        FSendState = SendInFlight;
        // Rewinds the buffer so that a retried body is read again from its first byte.
        FBodyStream->seek(0);
        try {
            FSender->PostASync();
        } catch (const Exception& e) {
            ReportException(e, QStringLiteral("HttpTunnels, THttpTunnel.CheckForSend"));
            // Taken before raising the error because the handler may destroy the tunnel; once
            // expired, no member may be touched.
            const std::weak_ptr<char> alive = FAlive;
            RaiseError(QStringLiteral("Unexpected Exception:  THttpTunnel.CheckForSend, ") + ClassOf(e)
                       + QStringLiteral(", ") + ExceptionMessage(e) + QStringLiteral(", ") + SenderStatusText());
            if (alive.expired())
                return;
            FSendState = SendStopped;
            Close();
        }
        return;
    }
    if (senderState == THttpCli::httpDnsLookupDone || senderState == THttpCli::httpWaitingHeader)
        return; // the held body goes when the sender is done (or on a tick)
    // Any sender state other than ready or these two waiting states is an error that closes the
    // tunnel.
    const std::weak_ptr<char> alive = FAlive;
    RaiseError(QStringLiteral("HTTP Not Ready on Write:  ") + SenderStatusText() + QStringLiteral(", State=")
               + QString::number(senderState));
    if (alive.expired())
        return;
    FSendState = SendStopped;
    Close();
}

// Ignored unless the sender is ready again and the tunnel is connected, which also drops
// completions that arrive after Close. A success lowers the failure count, moves to the next
// sequence number and wakes CheckForSend. Example with MaxNetFailures 3: the fourth failure with
// no success in between closes the tunnel.
void THttpTunnel::SenderRequestDone(THttpCli* Sender, THttpCli::THttpRequest /*RqType*/, int ErrCode)
{
    if (Sender->State() != THttpCli::httpReady || FState != StateConnected)
        return;
    FSendState = SendIdle;
    if (ErrCode == 0 && Sender->StatusCode() == 200) {
        if (FFailureCount > 0)
            --FFailureCount;
        ++FSequence;
        FDeferredSend->Request();
        return;
    }
    ++FFailureCount;
    const QString details = SenderStatusText() + QStringLiteral(", state: ") + QString::number(Sender->State());
    const std::weak_ptr<char> alive = FAlive;
    if (FFailureCount > MaxNetFailures) {
        RaiseError(QStringLiteral("ERROR sending data to server:  ") + details);
        if (!alive.expired())
            Close();
        return;
    }
    // An attempt with neither an error code nor a status retries without a message; one with
    // either is reported first, and the retry stops if a handler closed or destroyed the tunnel.
    if (ErrCode != 0 || Sender->StatusCode() != 0) {
        RaiseError(QStringLiteral("Error sending data to server:  ") + details);
        if (alive.expired() || FState != StateConnected)
            return;
    }
    FSendState = SendRetryWanted; // the body stream still holds the failed body
    FDeferredSend->Request();
}

// An overdue POST is aborted, and nothing else happens on that tick; exceptions from Abort are
// discarded, so the tick returns normally.
void THttpTunnel::TimeoutTimer()
{
    if (FSendState == SendInFlight && Now() > FDeadline) {
        try {
            FSender->Abort(); // finishes the POST as failed, which retries it
        } catch (...) {
        }
        return;
    }
    // A held body whose sender was busy when it was due goes now.
    if (FState == StateConnected && FSendState == SendRetryWanted && FSender->State() == THttpCli::httpReady)
        FDeferredSend->Request();
}

// Callbacks are detached before the aborts, so the aborts cannot call back into the handlers.
// Pending outgoing bytes are dropped, but FReceivedData is kept for a later Receive. A second call
// returns at once, so OnSessionClosed is raised once.
void THttpTunnel::Close()
{
    if (FState == StateClosed)
        return;
    FState = StateClosed;
    FReceiver->OnDocData = nullptr;
    FReceiver->OnRequestDone = nullptr;
    FReceiver->Abort();
    FSender->OnRequestDone = nullptr;
    FSender->Abort();
    FSendState = SendStopped;
    FOutgoingData.clear();
    Raise(OnSessionClosed);
}

// The swap hands the buffer over without copying and leaves FReceivedData empty; while new or
// connecting, the bytes may still be the preamble, so none are given.
void THttpTunnel::Receive(QByteArray& Data)
{
    Data.clear();
    if (FState == StateConnected || FState == StateClosed)
        Data.swap(FReceivedData);
}

// The handler is called through a local copy, so the call keeps its handler even if it replaces
// OnErrorMessage or destroys the tunnel.
void THttpTunnel::RaiseError(const QString& Text)
{
    if (OnErrorMessage) {
        const TErrorMessageEvent event = OnErrorMessage;
        event(this, Text);
    }
}

// Returns true when there is no handler; otherwise it calls a local copy and reports whether
// FAlive survived the call.
bool THttpTunnel::Raise(const TNotifyEvent& Event)
{
    if (!Event)
        return true;
    const std::weak_ptr<char> alive = FAlive;
    const TNotifyEvent event = Event;
    event(this);
    return !alive.expired();
}
