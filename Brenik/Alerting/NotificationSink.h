// Desktop notifications: what shows them (TNotificationSink) and the
// freedesktop notification service over D-Bus (TDBusNotificationSink).
//
// TNotificationSink: Show(Summary, Body, Activated) pops one notification
// with plain texts; Activated runs when the user clicks it (only where the
// notification server supports actions). It must return at once.
//
// TDBusNotificationSink: calls org.freedesktop.Notifications on a bus
// (the session bus unless a test gives its own), asynchronously - nothing
// ever waits for the bus.
//   - The first Show asks the server for its capabilities; notifications
//     shown meanwhile wait (at most MaxWaiting, the oldest dropped).
//   - No bus, no notification service, or a failing call: notifications are
//     off for the rest of the session (Off()), said once in the debug window.
//   - Body is plain text; it is escaped when the server reads markup in
//     bodies ("body-markup"), so "X&Y" stays "X&Y".
//   - A "default" action is offered when the server has "actions"; its
//     ActionInvoked signal runs the notification's Activated. What is kept
//     for a notification is forgotten when the server says it closed, and
//     never more than MaxRemembered are kept.
// DefaultNotificationSink(): the program's one sink on the session bus, made
// on first use and owned by the application object. GUI thread only.
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QDBusPendingCallWatcher;

class TNotificationSink {
public:
    virtual ~TNotificationSink() = default;
    virtual void Show(const QString& Summary, const QString& Body, std::function<void()> Activated) = 0;
};

class TDBusNotificationSink : public QObject, public TNotificationSink {
    Q_OBJECT
public:
    static constexpr int MaxWaiting = 20;
    static constexpr int MaxRemembered = 64;
    static constexpr const char* Service = "org.freedesktop.Notifications";
    static constexpr const char* Path = "/org/freedesktop/Notifications";
    static constexpr const char* Interface = "org.freedesktop.Notifications";

    explicit TDBusNotificationSink(const QDBusConnection& Bus, QObject* Parent = nullptr);
    TDBusNotificationSink(const TDBusNotificationSink&) = delete;
    TDBusNotificationSink& operator=(const TDBusNotificationSink&) = delete;

    void Show(const QString& Summary, const QString& Body, std::function<void()> Activated) override;

    bool Off() const { return FState == TState::Off; }
    bool SupportsActions() const { return FActions; }

private Q_SLOTS:
    void ActionInvoked(uint Id, const QString& ActionKey);
    void NotificationClosed(uint Id, uint Reason);

private:
    struct TWaiting {
        QString Summary;
        QString Body;
        std::function<void()> Activated;
    };
    enum class TState { Unknown, Asking, Ready, Off };

    void AskCapabilities();
    void CapabilitiesArrived(QDBusPendingCallWatcher* Watcher);
    void Send(const TWaiting& Notification);
    void TurnOff(const QString& Reason);

    QDBusConnection FBus;
    TState FState = TState::Unknown;
    bool FActions = false;
    bool FMarkup = false;
    QList<TWaiting> FWaiting;
    QHash<uint, std::function<void()>> FActivated; // notification id -> what a click does
    QList<uint> FActivatedOrder;                   // ids in the order shown
};

TNotificationSink& DefaultNotificationSink();
