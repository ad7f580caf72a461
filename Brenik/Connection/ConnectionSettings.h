// The optional connection settings of ZVR.ini, section "Connection", beside
// "Address": the HTTP tunnel, an HTTP proxy (tunnel only) and a SOCKS server
// (both transports). Every key is optional; without them the client connects
// over plain TCP as before.
//
//   UseHttpTunnel  "1" selects the tunnel (anything else: TCP)
//   HttpTunnelUrl  http:// or https:// URL of the tunnel; needed with the tunnel
//   Proxy          HTTP proxy host (tunnel only); ProxyPort needed with it
//   ProxyPort      1..65535
//   ProxyUsername, ProxyPassword   proxy credentials (basic or digest)
//   SocksServer    SOCKS host; SocksPort and SocksLevel needed with it
//   SocksPort      1..65535
//   SocksLevel     "4" or "5" (the tunnel: "5", unless Proxy is set)
//   SocksUsercode, SocksPassword   SOCKS 5 user name/password, at most 255
//                  characters each (SOCKS 4: the user code is the user id)
//   RequestTimeout milliseconds one tunnel POST may take, 0 or more
//                  (default 30000; 0 aborts a POST on the next 100 ms tick)
//
// A value that cannot be used makes the whole set unusable: the reader says
// why, and no connection is to be attempted with half of the settings.
#pragma once

#include <QString>

class TIniFile;
class TTalkWithServer;

struct TConnectionSettings {
    static constexpr qint32 DefaultRequestTimeout = 30000;

    bool UseHttpTunnel = false;
    QString HttpTunnelUrl;
    QString Proxy;
    qint32 ProxyPort = 0;
    QString ProxyUsername;
    QString ProxyPassword;
    QString SocksServer;
    qint32 SocksPort = 0;
    qint32 SocksLevel = 0; // 0: no SOCKS
    QString SocksUsercode;
    QString SocksPassword;
    qint32 RequestTimeout = DefaultRequestTimeout;

    // Sets every setting on a conversation that has not connected yet.
    void ApplyTo(TTalkWithServer& Conversation) const;
};

// Reads the keys above from section "Connection". Error is empty when the
// settings can be used, and otherwise one line naming the key and the fault.
TConnectionSettings ReadConnectionSettings(const TIniFile& Ini, QString& Error);
