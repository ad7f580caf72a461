#include "HttpCli.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

// A client's manager is deleted later (see the destructor), and each manager
// runs a thread of its own for HTTP. A manager still waiting for that when
// the application object goes keeps its thread running into the program's
// exit, where the thread's next event finds no application and crashes. So
// the deferred deletions are carried out while the application object still
// exists; the routine runs from its destructor, once per application object
// that had a client.
bool GManagersCleanupAdded = false;

void DeleteManagersLeftBehind()
{
    GManagersCleanupAdded = false;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The SOCKS 5 login carries each of user code and password behind a length
// byte (sent as Latin-1 by Qt).
constexpr qsizetype Socks5MaxCredentialLength = 255;

quint16 ProxyPortNumber(const QString& Text, const char* What)
{
    bool ok = false;
    const uint value = Text.trimmed().toUInt(&ok, 10);
    if (!ok || value < 1 || value > 65535)
        throw EHttpCliError(QStringLiteral("%1 \"%2\" is not a number from 1 to 65535").arg(QLatin1String(What), Text));
    return quint16(value);
}

// Qt reports an HTTP error status as a network error too; for this client a
// complete answer is a success of the transfer whatever its status.
bool IsStatusError(QNetworkReply::NetworkError Error)
{
    switch (Error) {
    case QNetworkReply::NoError:
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

} // namespace

THttpCli::THttpCli()
    : FManager(std::make_unique<QNetworkAccessManager>())
{
    if (!GManagersCleanupAdded) {
        GManagersCleanupAdded = true;
        qAddPostRoutine(DeleteManagersLeftBehind);
    }
    // No cache, no cookies that could change what the server sees, and no
    // proxy taken from the environment: only what the owner set is used.
    FManager->setCookieJar(nullptr);
    FManager->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

THttpCli::~THttpCli()
{
    FAlive.reset();
    ReleaseReply();
    // A handler of one of the manager's replies may be destroying this
    // client: the manager and its replies go once that signal has returned.
    FManager.release()->deleteLater();
}

void THttpCli::GetASync()
{
    Start(httpGET);
}

void THttpCli::PostASync()
{
    Start(httpPOST);
}

void THttpCli::ApplyProxy()
{
    if (!Proxy.isEmpty()) {
        FManager->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, Proxy.trimmed(),
                                         ProxyPortNumber(ProxyPort, "Proxy port"), ProxyUsername, ProxyPassword));
        return;
    }
    if (!SocksLevel.isEmpty()) {
        const QString level = SocksLevel.trimmed();
        if (level == QLatin1String("4"))
            throw EHttpCliError(QStringLiteral("SOCKS 4 cannot carry HTTP requests here; use SOCKS 5 or an HTTP proxy"));
        if (level != QLatin1String("5"))
            throw EHttpCliError(QStringLiteral("Unsupported SOCKS level \"%1\"; \"5\" is needed").arg(SocksLevel));
        if (SocksServer.trimmed().isEmpty())
            throw EHttpCliError(QStringLiteral("No SOCKS server given"));
        const bool user = SocksAuthentication == socksAuthenticateUsercode;
        // Qt writes each length into one byte of the SOCKS 5 login: a longer
        // one would reach the SOCKS server as a malformed login.
        if (user
            && (SocksUsercode.toLatin1().size() > Socks5MaxCredentialLength
                || SocksPassword.toLatin1().size() > Socks5MaxCredentialLength))
            throw EHttpCliError(QStringLiteral("SOCKS 5 user code and password may have at most 255 characters"));
        FManager->setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, SocksServer.trimmed(),
                                         ProxyPortNumber(SocksPort, "SOCKS port"),
                                         user ? SocksUsercode : QString(), user ? SocksPassword : QString()));
        return;
    }
    FManager->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

void THttpCli::Start(THttpRequest Type)
{
    if (FReply)
        throw EHttpCliError(QStringLiteral("A request is already in progress"));
    const QUrl url(URL.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw EHttpCliError(QStringLiteral("\"%1\" is not an http or https URL").arg(URL));
    if (Type == httpPOST && !SendStream)
        throw EHttpCliError(QStringLiteral("No body to post"));
    ApplyProxy();

    FStatusCode = 0;
    FReasonPhrase.clear();
    FErrorText.clear();
    FRequestType = Type;

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setRawHeader("Cache-Control", "no-cache");
    if (Type == httpGET) {
        FReply = FManager->get(request);
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        const QByteArray body = SendStream->readAll();
        FReply = FManager->post(request, body);
    }
    FContext = std::make_unique<QObject>();
    FState = httpWaitingHeader;
    const std::weak_ptr<char> alive = FAlive;
    QObject::connect(FReply, &QNetworkReply::metaDataChanged, FContext.get(), [this, alive] {
        if (!alive.expired())
            HeaderArrived();
    });
    QObject::connect(FReply, &QIODevice::readyRead, FContext.get(), [this, alive] {
        if (!alive.expired())
            BodyArrived();
    });
    QObject::connect(FReply, &QNetworkReply::finished, FContext.get(), [this, alive] {
        if (!alive.expired())
            Finished(false);
    });
}

void THttpCli::HeaderArrived()
{
    if (!FReply)
        return;
    const QVariant status = FReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        FStatusCode = status.toInt();
        FReasonPhrase = QString::fromLatin1(FReply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
        if (FState == httpWaitingHeader)
            FState = httpWaitingBody;
    }
}

void THttpCli::BodyArrived()
{
    if (!FReply)
        return;
    HeaderArrived();
    const std::weak_ptr<char> alive = FAlive;
    while (FReply && FReply->bytesAvailable() > 0) {
        const QByteArray piece = FReply->readAll();
        if (FRequestType != httpGET || !OnDocData)
            continue;
        const auto event = OnDocData;
        event(this, piece.constData(), piece.size());
        if (alive.expired())
            return;
    }
}

void THttpCli::Finished(bool Aborted)
{
    if (!FReply)
        return;
    const std::weak_ptr<char> alive = FAlive;
    if (!Aborted) {
        // Body bytes that arrived with the end are handed out first.
        BodyArrived();
        if (alive.expired() || !FReply)
            return;
    }
    HeaderArrived();
    int errCode = 0;
    if (Aborted) {
        errCode = QNetworkReply::OperationCanceledError;
        FErrorText = QStringLiteral("Request aborted");
    } else {
        const QNetworkReply::NetworkError error = FReply->error();
        const bool answered = FReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        if (!(answered && IsStatusError(error))) {
            errCode = int(error);
            FErrorText = FReply->errorString();
        }
    }
    ReleaseReply();
    FState = httpReady;
    if (OnRequestDone) {
        const auto event = OnRequestDone;
        event(this, FRequestType, errCode);
    }
}

void THttpCli::Abort()
{
    if (!FReply)
        return;
    FState = httpAborting;
    // The reply's own signals are cut first, so the end is reported once,
    // from here, before Abort returns.
    QObject::disconnect(FReply, nullptr, FContext.get(), nullptr);
    Finished(true);
}

void THttpCli::ReleaseReply()
{
    if (!FReply)
        return;
    QObject::disconnect(FReply, nullptr, FContext.get(), nullptr);
    QNetworkReply* reply = std::exchange(FReply, nullptr);
    // One of its own signals may be on the stack, and Qt's reply cannot be
    // aborted from inside one: it is freed from the event loop, which ends
    // its transfer and closes its connection.
    reply->deleteLater();
    FContext.reset();
}
