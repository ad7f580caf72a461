// The HTTP tunnel transport: the same uninterpreted byte stream as the TCP
// transport, carried over plain HTTP requests for users behind firewalls and
// proxies that let only HTTP out.
//
// Wire format:
//   downstream = GET TunnelURL -> 200, body:
//                first-line CRLF          ; free text, ignored
//                send-url CRLF            ; absolute, or relative to TunnelURL;
//                                         ; surrounding blanks trimmed; any
//                                         ; host, but never http under an
//                                         ; https TunnelURL
//                server-byte*             ; the conversation, as it is produced
//   upstream   = POST send-url, one at a time, body (form-encoded):
//                "sequence=" decimal "&body=" P64Encode(chunk)
//                ; chunk: the next at most MaxChunkSize bytes given to Send;
//                ; the server accepts with status 200; a body that failed is
//                ; posted again unchanged, with the same sequence number.
//                ; Each tunnel's sequence numbers start at 0.
// The end of the GET, for whatever reason, ends the tunnel. Only a 200 answer
// to the GET opens it; any other status (a proxy's 407 or 502 included) fails
// the connection with the status and reason in LastError, and its body is
// never passed up.
//
// Rules of the upstream half:
// - At most one POST is in flight; bodies leave in the order of the bytes.
// - A POST that fails raises FailureCount, one that succeeds lowers it (not
//   below 0); the tunnel closes when FailureCount goes above MaxNetFailures.
// - A POST still in flight after RequestTimeout ms is aborted on the next tick
//   of the 100 ms timer and retried (RequestTimeout 0: on the very next tick).
// - A body already cut is never lost: it stays until a POST of it succeeds or
//   the tunnel closes.
// Messages raised through OnErrorMessage (two blanks after the colon):
//   "Error sending data to server:  " status ", " reason ", state: " n
//   "ERROR sending data to server:  " status ", " reason ", state: " n
//   "HTTP Not Ready on Write:  " status ", " reason ", State=" n
//   "Unexpected Exception:  THttpTunnel.CheckForSend, " class ", " message
//       ", " status ", " reason
//
// Proxies (ApplyProxySettings): an HTTP proxy (Proxy set) wins over SOCKS;
// SOCKS is used as soon as SocksLevel is set. SOCKS 4 cannot carry the
// tunnel's HTTP requests: Connect then fails with the reason in LastError.
//
// Owns its two HTTP clients, the body stream, the deferred send and the
// time-out timer. GUI thread only. The owner may destroy the tunnel from
// inside any of its events.
#pragma once

#include "GenericServerConnection.h"
#include "HttpCli.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>

class QBuffer;
class QTimer;
class TWakeMeSoon;

// Looks for the two header lines at the front of Received. When both are
// complete, stores the second one (trimmed of blanks) in SendUrl, removes
// both lines from Received and returns true; otherwise changes nothing and
// returns false.
bool TakeTunnelPreamble(QByteArray& Received, QByteArray& SendUrl);

// The send URL as the POSTs use it: SendUrl resolved against TunnelUrl.
// Empty when the result is not an http or https URL with a host, and when it
// is http while TunnelUrl is https: the POSTs carry the login (user name,
// password, session id), which must not leave in clear because the server
// (or a front end) named a weaker scheme. Another host is allowed. When the
// result is empty and Problem is given, Problem says why, to follow the URL
// in a message.
QString ResolveTunnelSendUrl(const QString& TunnelUrl, const QByteArray& SendUrl, QString* Problem = nullptr);

class THttpTunnel : public TGenericServerConnection {
public:
    // State() values.
    static constexpr quint8 StateNew = 0;
    static constexpr quint8 StateConnecting = 1;
    static constexpr quint8 StateConnected = 2;
    static constexpr quint8 StateClosed = 3;
    // SendState() values.
    static constexpr quint8 SendIdle = 0;
    static constexpr quint8 SendRetryWanted = 1;
    static constexpr quint8 SendInFlight = 2;
    static constexpr quint8 SendStopped = 3;

    static constexpr qsizetype MaxChunkSize = 6000;
    static constexpr int TimeoutTimerIntervalMs = 100;
    static constexpr int MaxNetFailures = 3;

    explicit THttpTunnel(const QString& URL);
    // Closes (raising OnSessionClosed unless closed already).
    ~THttpTunnel() override;

    // Once, in state 0 (assertion of unit "HttpTunnels" otherwise).
    bool Connect() override;
    // State 2: queued; state 3: dropped; states 0 and 1: assertion failure.
    void Send(const QByteArray& Data) override;
    void Close() override;
    // States 2 and 3: everything received and not yet taken; else nothing.
    void Receive(QByteArray& Data) override;

    // Copies the proxy and SOCKS settings to Client (rules above).
    void ApplyProxySettings(THttpCli& Client) const;
    // The deferred send's step and the timer's handler; public so that tests
    // can drive them with a moved clock.
    void CheckForSend();
    void TimeoutTimer();

    // The clock for Deadline. Tests move it.
    std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };

    const QString& TunnelURL() const { return FTunnelURL; }
    quint8 State() const { return FState; }
    quint8 SendState() const { return FSendState; }
    qint32 Sequence() const { return FSequence; }
    qint32 FailureCount() const { return FFailureCount; }
    const QDateTime& Deadline() const { return FDeadline; }
    THttpCli& Receiver() { return *FReceiver; }
    THttpCli& Sender() { return *FSender; }
    QTimer* Timer() const { return FTimer.get(); }

private:
    void ReceiverDocData(THttpCli* Sender, const char* Buffer, qsizetype Len);
    void ReceiverRequestDone(THttpCli* Sender, THttpCli::THttpRequest RqType, int ErrCode);
    void SenderRequestDone(THttpCli* Sender, THttpCli::THttpRequest RqType, int ErrCode);
    void FailConnecting(const QString& Reason);
    void RaiseError(const QString& Text);
    // Raises an event; false when a handler destroyed this tunnel.
    bool Raise(const TNotifyEvent& Event);
    QString SenderStatusText() const;

    quint8 FState = StateNew;
    QByteArray FReceivedData;
    QByteArray FOutgoingData;
    qint32 FSequence = 0;
    quint8 FSendState = SendIdle;
    std::unique_ptr<TWakeMeSoon> FDeferredSend;
    std::unique_ptr<QTimer> FTimer;
    QDateTime FDeadline;
    std::unique_ptr<THttpCli> FReceiver;
    std::unique_ptr<THttpCli> FSender;
    QString FTunnelURL;
    std::unique_ptr<QBuffer> FBodyStream;
    qint32 FFailureCount = 0;
    std::shared_ptr<char> FAlive = std::make_shared<char>(0);
};
