// Accepting connections for the alert server's listeners: the alert protocol's
// TCP listener and the HTTP tunnel's. Both go through this one piece of code,
// so both follow the same rules:
//
// - When a connection cannot be accepted (out of descriptors, out of memory,
//   ...), the listener stops asking the system and tries again every
//   AcceptRetryDelayMs: the waiting connection stays in the system's queue, so
//   asking again at once would fail again at once, round after round. One
//   warning when this starts ("pausing"), one line when a connection is
//   accepted again; nothing for each retry.
//   The listener accepts by itself rather than through QTcpServer (which it
//   uses to listen only): QTcpServer keeps the first error its socket ever
//   had, which is the "try again later" of an emptied queue, so it takes
//   running out of descriptors for that too, never says so, and asks again
//   at once for as long as it lasts.
// - At most MaxAcceptsPerTurn connections are taken in one turn of the event
//   loop, so that a flood of them leaves room for the connections' own work.
// - TConnectionLimits counts the open connections of every listener sharing
//   it, in all and per peer address (an IPv4 address mapped into IPv6 counts
//   as that IPv4 address). A connection beyond either limit is accepted and
//   closed at once, so that its client learns it at once rather than waiting
//   in the queue until its own time-out; one warning each time a limit is
//   reached (for the total, or for that address), none for the refusals that
//   follow until the count has gone below the limit again.
// - A connection counts from its accept until its QTcpSocket is destroyed,
//   wherever the socket has gone by then (a session, a tunnel, a deferred
//   deletion).
//
// Ownership: TAlertServer owns the limits and the listeners. The limits must
// outlive the listeners; a socket destroyed after the limits is not counted
// any more. Everything runs on the thread that created them.
#pragma once

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;

class TConnectionLimits {
public:
    // 0 for either: no limit of that kind.
    TConnectionLimits(int MaxTotal, int MaxPerAddress);
    TConnectionLimits(const TConnectionLimits&) = delete;
    TConnectionLimits& operator=(const TConnectionLimits&) = delete;

    // Counts Socket (connected, just accepted) until it is destroyed and
    // returns true; or returns false and counts nothing when it is one too
    // many. Warning is then the line to log for the first refusal at a
    // limit, and empty for the ones that follow.
    bool Admit(QTcpSocket& Socket, QString& Warning);

    int Total() const { return FTotal; }

private:
    struct TAddressCount {
        int Open = 0;
        bool RefusalReported = false;
    };
    static QString KeyOf(const QHostAddress& Address);
    void Release(const QString& Key);

    const int FMaxTotal;
    const int FMaxPerAddress;
    int FTotal = 0;
    bool FTotalRefusalReported = false;
    QHash<QString, TAddressCount> FPerAddress; // only addresses with open connections
    QObject FContext; // receiver of the sockets' destroyed(); cut when the limits go
};

class TConnectionListener {
public:
    // Connections the system may queue before they are accepted.
    static constexpr int ListenBacklog = 1024;
    // After a failed accept, accepting is tried again this much later.
    static constexpr int AcceptRetryDelayMs = 100;
    static constexpr int MaxAcceptsPerTurn = 64;

    explicit TConnectionListener(TConnectionLimits& Limits);
    ~TConnectionListener();
    TConnectionListener(const TConnectionListener&) = delete;
    TConnectionListener& operator=(const TConnectionListener&) = delete;

    // Takes each connection that is kept (the socket has no parent).
    std::function<void(std::unique_ptr<QTcpSocket> Socket)> OnConnection;
    // Where the lines described above go; set before Listen().
    std::function<void(const QString& Text)> OnWarning;
    std::function<void(const QString& Text)> OnInfo;

    // False: ErrorString says why.
    bool Listen(const QHostAddress& Address, quint16 Port, QString& ErrorString);
    void Close();
    // Null and 0 when not listening.
    QHostAddress Address() const;
    quint16 Port() const;

private:
    void AcceptPending();
    void AcceptFailed(int Error);
    void Warn(const QString& Text) const;

    TConnectionLimits& FLimits; // outlives this
    std::unique_ptr<QTcpServer> FServer; // listens; never accepts
    std::unique_ptr<QSocketNotifier> FReadable; // on FServer's socket while it listens
    QTimer FRetryTimer;
    bool FPausing = false; // accepting failed and has not worked again since
};
