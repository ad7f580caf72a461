/*
 * Reads the [Connection] section of the settings file into a TConnectionSettings, checking it
 * along the way, and copies the result onto a TTalkWithServer conversation. ReadConnectionSettings
 * stops at the first problem it finds. It puts one message naming the key into Error and returns
 * the settings as read up to that point. An empty Error means every check passed. Ports, SOCKS
 * level and timeout stay as TConnectionSettings has them unless their keys are needed or given.
 */
#include "ConnectionSettings.h"

#include "IniFiles.h"
#include "TalkWithServer.h"

#include <QUrl>

#include <utility>

namespace {

const QString Section = QStringLiteral("Connection");

// The SOCKS 5 login gives each of user code and password one length byte.
constexpr qsizetype Socks5MaxCredentialLength = 255;

QString Read(const TIniFile& Ini, const char* Key)
{
    return Ini.ReadString(Section, QLatin1String(Key), QString());
}

QString Problem(const char* Key, const QString& Value, const QString& What)
{
    return QStringLiteral("ZVR.ini [Connection] %1=%2: %3").arg(QLatin1String(Key), Value, What);
}

// Takes only decimal text from 1 to 65535. An absent key reads as empty text, which fails, so a
// needed port cannot be left out. On failure Port is not touched: "70000" is an error, while
// "8080" gives 8080.
bool ReadPort(const TIniFile& Ini, const char* Key, qint32& Port, QString& Error)
{
    const QString text = Read(Ini, Key);
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    if (!ok || value < 1 || value > 65535) {
        Error = Problem(Key, text, QStringLiteral("not a port number from 1 to 65535"));
        return false;
    }
    Port = qint32(value);
    return true;
}

} // namespace

TConnectionSettings ReadConnectionSettings(const TIniFile& Ini, QString& Error)
{
    // Cleared first, so a caller can rely on Error.isEmpty() alone; each check below returns at
    // its first failure.
    Error.clear();
    TConnectionSettings s;
    // Only the exact text "1" turns the tunnel on; any other text leaves it off.
    s.UseHttpTunnel = Read(Ini, "UseHttpTunnel") == QLatin1String("1");
    s.HttpTunnelUrl = Read(Ini, "HttpTunnelUrl");
    s.Proxy = Read(Ini, "Proxy");
    s.ProxyUsername = Read(Ini, "ProxyUsername");
    s.ProxyPassword = Read(Ini, "ProxyPassword");
    s.SocksServer = Read(Ini, "SocksServer");
    s.SocksUsercode = Read(Ini, "SocksUsercode");
    s.SocksPassword = Read(Ini, "SocksPassword");

    if (s.UseHttpTunnel) {
        const QUrl url(s.HttpTunnelUrl, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (s.HttpTunnelUrl.isEmpty()) {
            Error = Problem("HttpTunnelUrl", s.HttpTunnelUrl, QStringLiteral("UseHttpTunnel=1 needs the tunnel's URL"));
            return s;
        }
        if (!url.isValid() || url.host().isEmpty()
            || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
            Error = Problem("HttpTunnelUrl", s.HttpTunnelUrl, QStringLiteral("not an http:// or https:// URL"));
            return s;
        }
    }
    // The proxy port is read, and required, only when a proxy host is given.
    if (!s.Proxy.isEmpty() && !ReadPort(Ini, "ProxyPort", s.ProxyPort, Error))
        return s;

    const QString level = Read(Ini, "SocksLevel");
    // Either key starts the SOCKS checks, so a level given without a server is reported rather
    // than ignored.
    if (!s.SocksServer.isEmpty() || !level.isEmpty()) {
        if (s.SocksServer.isEmpty()) {
            Error = Problem("SocksServer", s.SocksServer, QStringLiteral("SocksLevel needs the SOCKS server's host"));
            return s;
        }
        if (!ReadPort(Ini, "SocksPort", s.SocksPort, Error))
            return s;
        if (level != QLatin1String("4") && level != QLatin1String("5")) {
            Error = Problem("SocksLevel", level, QStringLiteral("must be 4 or 5"));
            return s;
        }
        // The check above leaves only "4" or "5", so this conversion cannot fail.
        s.SocksLevel = level.toInt();
        // Each goes behind a length byte (as Latin-1) in the SOCKS 5 login,
        // on both transports; the value itself is not shown (a password).
        if (s.SocksLevel == 5) {
            for (const auto& [key, value] : {std::pair{"SocksUsercode", &s.SocksUsercode},
                                             std::pair{"SocksPassword", &s.SocksPassword}}) {
                // Counts Latin-1 bytes, one per character, so a 256-character password fails.
                const qsizetype length = value->toLatin1().size();
                if (length > Socks5MaxCredentialLength) {
                    Error = QStringLiteral("ZVR.ini [Connection] %1: %2 characters; SOCKS 5 allows at most %3")
                                .arg(QLatin1String(key))
                                .arg(length)
                                .arg(Socks5MaxCredentialLength);
                    return s;
                }
            }
        }
        // With an HTTP proxy set, SOCKS 4 passes this check.
        if (s.UseHttpTunnel && s.Proxy.isEmpty() && s.SocksLevel == 4) {
            Error = Problem("SocksLevel", level,
                            QStringLiteral("the HTTP tunnel cannot go through SOCKS 4; use 5 or an HTTP proxy"));
            return s;
        }
    }

    const QString timeout = Read(Ini, "RequestTimeout");
    if (!timeout.isEmpty()) {
        bool ok = false;
        const int value = timeout.toInt(&ok, 10);
        // Zero is accepted; a negative number or text that is not a number is an error.
        if (!ok || value < 0) {
            Error = Problem("RequestTimeout", timeout, QStringLiteral("not a number of milliseconds of 0 or more"));
            return s;
        }
        s.RequestTimeout = value;
    }
    return s;
}

void TConnectionSettings::ApplyTo(TTalkWithServer& Conversation) const
{
    // The conversation holds the flag as an integer.
    Conversation.UseHttpTunnel = UseHttpTunnel ? 1 : 0;
    Conversation.HttpTunnelUrl = HttpTunnelUrl;
    Conversation.Proxy = Proxy;
    Conversation.ProxyPort = ProxyPort;
    Conversation.ProxyUsername = ProxyUsername;
    Conversation.ProxyPassword = ProxyPassword;
    Conversation.SocksServer = SocksServer;
    Conversation.SocksPort = SocksPort;
    Conversation.SocksLevel = SocksLevel;
    Conversation.SocksUsercode = SocksUsercode;
    Conversation.SocksPassword = SocksPassword;
    Conversation.RequestTimeout = RequestTimeout;
}
