#include "NotificationSink.h"

#include "MiscDebugWindows.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>

namespace {

const QString DefaultAction = QStringLiteral("default");

} // namespace

TDBusNotificationSink::TDBusNotificationSink(const QDBusConnection& Bus, QObject* Parent)
    : QObject(Parent), FBus(Bus)
{
}

void TDBusNotificationSink::Show(const QString& Summary, const QString& Body, std::function<void()> Activated)
{
    switch (FState) {
    case TState::Off:
        return;
    case TState::Ready:
        Send({Summary, Body, std::move(Activated)});
        return;
    case TState::Unknown:
    case TState::Asking:
        if (FWaiting.size() >= MaxWaiting)
            FWaiting.removeFirst();
        FWaiting.append({Summary, Body, std::move(Activated)});
        if (FState == TState::Unknown)
            AskCapabilities();
        return;
    }
}

void TDBusNotificationSink::AskCapabilities()
{
    if (!FBus.isConnected()) {
        const QString why = FBus.lastError().isValid() ? FBus.lastError().message() : QStringLiteral("not connected");
        TurnOff(QStringLiteral("no session bus (%1)").arg(why));
        return;
    }
    FState = TState::Asking;
    const QString service = QString::fromLatin1(Service), path = QString::fromLatin1(Path),
                  iface = QString::fromLatin1(Interface);
    FBus.connect(service, path, iface, QStringLiteral("ActionInvoked"), this, SLOT(ActionInvoked(uint, QString)));
    FBus.connect(service, path, iface, QStringLiteral("NotificationClosed"), this,
                 SLOT(NotificationClosed(uint, uint)));
    const QDBusMessage call = QDBusMessage::createMethodCall(service, path, iface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(FBus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &TDBusNotificationSink::CapabilitiesArrived);
}

void TDBusNotificationSink::CapabilitiesArrived(QDBusPendingCallWatcher* Watcher)
{
    Watcher->deleteLater();
    const QDBusPendingReply<QStringList> reply = *Watcher;
    if (reply.isError()) {
        TurnOff(QStringLiteral("no notification service (%1)").arg(reply.error().message()));
        return;
    }
    const QStringList capabilities = reply.value();
    FActions = capabilities.contains(QStringLiteral("actions"));
    FMarkup = capabilities.contains(QStringLiteral("body-markup"));
    FState = TState::Ready;
    const QList<TWaiting> waiting = std::exchange(FWaiting, {});
    for (const TWaiting& notification : waiting)
        Send(notification);
}

void TDBusNotificationSink::Send(const TWaiting& Notification)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(Service), QString::fromLatin1(Path),
                                                       QString::fromLatin1(Interface), QStringLiteral("Notify"));
    QStringList actions;
    if (FActions && Notification.Activated)
        actions << DefaultAction << QStringLiteral("Show window");
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("com.quillet.BrenikAlerts"));
    call << QCoreApplication::applicationName() << uint(0) << QStringLiteral("com.quillet.BrenikAlerts")
         << Notification.Summary << (FMarkup ? Notification.Body.toHtmlEscaped() : Notification.Body) << actions
         << hints << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(FBus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, activated = Notification.Activated, withAction = !actions.isEmpty()](QDBusPendingCallWatcher* W) {
                W->deleteLater();
                const QDBusPendingReply<uint> reply = *W;
                if (reply.isError()) {
                    TurnOff(QStringLiteral("the notification service failed (%1)").arg(reply.error().message()));
                    return;
                }
                if (!withAction)
                    return;
                const uint id = reply.value();
                FActivated.insert(id, activated);
                FActivatedOrder.append(id);
                while (FActivatedOrder.size() > MaxRemembered)
                    FActivated.remove(FActivatedOrder.takeFirst());
            });
}

void TDBusNotificationSink::TurnOff(const QString& Reason)
{
    if (FState == TState::Off)
        return;
    FState = TState::Off;
    FWaiting.clear();
    DebugOutput(QStringLiteral("Desktop notifications: %1; notifications are off for this session.").arg(Reason));
}

void TDBusNotificationSink::ActionInvoked(uint Id, const QString& ActionKey)
{
    Q_UNUSED(ActionKey); // the one action there is, or the click on the bubble itself
    const auto it = FActivated.constFind(Id);
    if (it == FActivated.cend())
        return;
    const std::function<void()> activated = *it;
    if (activated)
        activated();
}

void TDBusNotificationSink::NotificationClosed(uint Id, uint Reason)
{
    Q_UNUSED(Reason);
    if (FActivated.remove(Id))
        FActivatedOrder.removeOne(Id);
}

TNotificationSink& DefaultNotificationSink()
{
    static QPointer<TDBusNotificationSink> sink;
    if (!sink)
        sink = new TDBusNotificationSink(QDBusConnection::sessionBus(), QCoreApplication::instance());
    return *sink;
}
