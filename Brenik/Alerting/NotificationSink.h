// Desktop notifications: what shows them (TNotificationSink) and the
// freedesktop notification service over D-Bus (TDBusNotificationSink).
//
// TNotificationSink: Show(Summary, Body, Activated) pops one notification
// with plain texts; Activated runs when the user clicks it (only where the
// notification server supports actions). It must return at once.
// Unavailable() tells the user why notifications cannot be shown at present
// (empty: they can, or that is not known yet); Probe() finds that out without
// waiting for a notification.
//
// TDBusNotificationSink: calls org.freedesktop.Notifications on a bus
// (the session bus unless a test gives its own), asynchronously - nothing
// ever waits for the bus; each call gives up after CallTimeoutMs.
//   - The first Show (or Probe) asks the server for its capabilities;
//     notifications shown meanwhile wait (at most MaxWaiting, the oldest
//     dropped).
//   - No bus, or a bus that drops the connection: notifications are off for
//     the rest of the session (a connection to the session bus is never made
//     again).
//   - No notification service (nobody owns its name, and the bus cannot start
//     one): notifications are off until the name gets an owner - a desktop
//     that starts its notification server after this program - and what is
//     shown meanwhile is dropped.
//   - Anything else that fails - no reply (a server that hangs), an error
//     reply, a server that quits in the middle of a call (it is being
//     restarted) - is a passing fault: the notification waits, and the
//     capabilities are asked again after a back-off of FirstRetryMs,
//     doubling with each failed try up to MaxRetryMs; the first answer sends
//     what waits and the back-off starts again from FirstRetryMs. A
//     notification is sent at most MaxAttempts times.
//   - The debug window hears once when notifications go off or get into
//     trouble, and once when they work again; retries are quiet.
//   - Body is plain text; it is escaped when the server reads markup in
//     bodies ("body-markup"), so "X&Y" stays "X&Y".
//   - A "default" action is offered when the server has "actions"; its
//     ActionInvoked signal runs the notification's Activated. What is kept
//     for a notification is forgotten when the server says it closed, when
//     the server is asked again after a fault (a new server numbers its
//     notifications afresh), and never more than MaxRemembered are kept.
// DefaultNotificationSink(): the program's one sink on the session bus, made
// on first use and owned by the application object. GUI thread only.
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QDBusError;
class QDBusPendingCallWatcher;
class QDBusServiceWatcher;
class QTimer;

class TNotificationSink {
public:
    virtual ~TNotificationSink() = default;
    virtual void Show(const QString& Summary, const QString& Body, std::function<void()> Activated) = 0;
    virtual QString Unavailable() const { return {}; }
    virtual void Probe() {}
    // No notification can be shown for the rest of the session.
    virtual bool OffForSession() const { return false; }
};

class TDBusNotificationSink : public QObject, public TNotificationSink {
    Q_OBJECT
public:
    static constexpr int MaxWaiting = 20;
    static constexpr int MaxRemembered = 64;
    static constexpr int MaxAttempts = 3;
    static constexpr int CallTimeoutMs = 10000;
    static constexpr int FirstRetryMs = 1000;
    static constexpr int MaxRetryMs = 60000;
    static constexpr const char* Service = "org.freedesktop.Notifications";
    static constexpr const char* Path = "/org/freedesktop/Notifications";
    static constexpr const char* Interface = "org.freedesktop.Notifications";

    explicit TDBusNotificationSink(const QDBusConnection& Bus, QObject* Parent = nullptr);
    ~TDBusNotificationSink() override;
    TDBusNotificationSink(const TDBusNotificationSink&) = delete;
    TDBusNotificationSink& operator=(const TDBusNotificationSink&) = delete;

    void Show(const QString& Summary, const QString& Body, std::function<void()> Activated) override;
    QString Unavailable() const override;
    void Probe() override;
    bool OffForSession() const override { return FState == TState::NoBus; }

    // Off: no bus, or no notification service (until one starts).
    bool Off() const { return FState == TState::NoBus || FState == TState::NoService; }
    // Between a passing fault and the next try.
    bool Retrying() const { return FState == TState::Retrying; }
    // The back-off of the present wait (while Retrying).
    int RetryMs() const { return FRetryMs; }
    bool SupportsActions() const { return FActions; }

    // Tests: shorter waits.
    void SetTimings(int CallTimeout, int FirstRetry, int MaxRetry);

private Q_SLOTS:
    void ActionInvoked(uint Id, const QString& ActionKey);
    void NotificationClosed(uint Id, uint Reason);

private:
    struct TWaiting {
        QString Summary;
        QString Body;
        std::function<void()> Activated;
        int Attempts = 0;
    };
    enum class TState { Unknown, Asking, Ready, Retrying, NoService, NoBus };

    void Wait(TWaiting Notification, bool AtFront);
    void AskCapabilities();
    void CapabilitiesArrived(QDBusPendingCallWatcher* Watcher);
    void Send(TWaiting Notification);
    void SendFailed(TWaiting Notification, const QDBusError& Error);
    // A fault that passes: try again after the back-off.
    void RetryLater(const QString& Reason);
    void NoService(const QString& Reason);
    void NoBus(const QString& Reason);
    void ServiceStarted();

    QDBusConnection FBus;
    TState FState = TState::Unknown;
    bool FActions = false;
    bool FMarkup = false;
    bool FSignalsConnected = false;
    bool FTroubleSaid = false; // a fault was said in the debug window, and no recovery since
    QString FOffReason;
    QList<TWaiting> FWaiting;
    QHash<uint, std::function<void()>> FActivated; // notification id -> what a click does
    QList<uint> FActivatedOrder;                   // ids in the order shown
    int FCallTimeoutMs = CallTimeoutMs;
    int FFirstRetryMs = FirstRetryMs;
    int FMaxRetryMs = MaxRetryMs;
    int FRetryMs = FirstRetryMs;
    int FFailedTries = 0; // since the server last answered
    QTimer* FRetryTimer = nullptr;               // owned through the Qt parent (this)
    QDBusServiceWatcher* FServiceWatcher = nullptr; // owned through the Qt parent (this)
};

TNotificationSink& DefaultNotificationSink();
