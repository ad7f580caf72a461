// A small asynchronous HTTP client driven by the event loop, shaped for the
// HTTP tunnel: one request at a time, GET or POST, the response body handed
// out piece by piece as it arrives, abort, status code and reason phrase,
// through an HTTP proxy (with basic or digest credentials) or a SOCKS 5 server.
// It wraps one QNetworkAccessManager of its own.
//
// Rules:
// - GetASync/PostASync start a request and return at once; they raise
//   EHttpCliError when it cannot be started (a request already in progress, a
//   URL that is not http or https, an unusable proxy or SOCKS setting, SOCKS 4,
//   which Qt's HTTP stack does not offer, a SOCKS 5 user code or password of
//   more than 255 characters, or a POST without a SendStream). The
//   client never falls back to a direct connection when a proxy was asked for.
// - OnDocData gets every piece of the response body, of any status; POST
//   answers are read and dropped. OnRequestDone follows once per request that
//   started, with ErrCode 0 when a complete HTTP answer arrived (whatever its
//   status) and non-zero otherwise (network failure, TLS failure, abort).
//   State() is back at httpReady when OnRequestDone runs.
// - Abort() finishes the request in progress at once, as failed: its
//   OnRequestDone runs before Abort returns. Without a request it does nothing.
// - Redirects are not followed (a 3xx is an answer like any other); https uses
//   the system's certificate store and a certificate error fails the request.
// - Either handler may destroy the client; nothing of it is touched afterwards.
//   Its manager is deleted once control is back in the event loop, or, at the
//   latest, when the application object is destroyed (the manager's HTTP
//   thread must not outlive it).
#pragma once

#include "Exceptions.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;
class QObject;

BRENIK_DECLARE_EXCEPTION(EHttpCliError, Exception)

class THttpCli {
public:
    // State() numbers, as shown in the tunnel's messages. This client goes
    // httpReady -> httpWaitingHeader (request under way) -> httpWaitingBody
    // (header received) -> httpReady, with httpAborting during Abort().
    enum THttpState : quint8 {
        httpReady = 0,
        httpNotConnected = 1,
        httpConnected = 2,
        httpDnsLookup = 3,
        httpDnsLookupDone = 4,
        httpWaitingHeader = 5,
        httpWaitingBody = 6,
        httpBodyReceived = 7,
        httpWaitingProxyConnect = 8,
        httpClosing = 9,
        httpAborting = 10,
    };
    enum TSocksAuthentication { socksNoAuthentication, socksAuthenticateUsercode };
    enum THttpRequest { httpGET, httpPOST };

    THttpCli();
    ~THttpCli();
    THttpCli(const THttpCli&) = delete;
    THttpCli& operator=(const THttpCli&) = delete;

    // Read when a request starts.
    QString URL;
    QString Proxy;     // HTTP proxy host; empty: none
    QString ProxyPort; // decimal text
    QString ProxyUsername;
    QString ProxyPassword;
    QString SocksServer; // used when SocksLevel is set and Proxy is empty
    QString SocksPort;
    QString SocksUsercode;
    QString SocksPassword;
    QString SocksLevel; // "5"; "4" cannot be served (see above)
    TSocksAuthentication SocksAuthentication = socksNoAuthentication;
    // The POST body is read from here, from its current position to its end.
    // Not owned; must outlive the request.
    QIODevice* SendStream = nullptr;

    std::function<void(THttpCli* Sender, const char* Buffer, qsizetype Len)> OnDocData;
    std::function<void(THttpCli* Sender, THttpRequest RqType, int ErrCode)> OnRequestDone;

    void GetASync();
    void PostASync();
    void Abort();

    // Of the current or last request: 0 and empty until a status line arrived.
    int StatusCode() const { return FStatusCode; }
    const QString& ReasonPhrase() const { return FReasonPhrase; }
    quint8 State() const { return FState; }
    // What went wrong with the last request that failed; empty after success.
    const QString& ErrorText() const { return FErrorText; }

private:
    void Start(THttpRequest Type);
    void ApplyProxy();
    void HeaderArrived();
    void BodyArrived();
    void Finished(bool Aborted);
    void ReleaseReply();

    std::unique_ptr<QNetworkAccessManager> FManager;
    QNetworkReply* FReply = nullptr; // owned while a request runs; freed later
    std::unique_ptr<QObject> FContext; // receiver of the reply's signals
    THttpRequest FRequestType = httpGET;
    int FStatusCode = 0;
    QString FReasonPhrase;
    QString FErrorText;
    quint8 FState = httpReady;
    std::shared_ptr<char> FAlive = std::make_shared<char>(0);
};
