/*
 * Sends desktop notifications through the notification service's Notify method on a D-Bus
 * connection, managed as a small state machine. The first Show or Probe asks for GetCapabilities.
 * While that answer is pending, or while a retry is timed, notifications wait in FWaiting and are
 * sent once the server answers. A fault leads to NoBus (off for the session), to NoService (off
 * until the service watcher sees the service register) or to a retry with growing delays. Reply
 * ids map clicks back to the caller's callback, and closed or old ids are forgotten.
 */
#include "NotificationSink.h"

#include "MiscDebugWindows.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>

namespace {

const QString DefaultAction = QStringLiteral("default");

// Nobody owns the service's name, and the bus could not start a server.
bool ServiceMissing(const QDBusError& Error)
{
    // Either error means that no process owns the service name.
    return Error.type() == QDBusError::ServiceUnknown
        || Error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
}

} // namespace

TDBusNotificationSink::TDBusNotificationSink(const QDBusConnection& Bus, QObject* Parent)
    : QObject(Parent), FBus(Bus)
{
    // Each RetryLater restarts this single-shot timer with the next delay; its timeout asks for
    // the capabilities again.
    FRetryTimer = new QTimer(this);
    FRetryTimer->setSingleShot(true);
    connect(FRetryTimer, &QTimer::timeout, this, &TDBusNotificationSink::AskCapabilities);
}

TDBusNotificationSink::~TDBusNotificationSink() = default;

// Also resets the current delay to FirstRetry, so the next fault waits FirstRetry.
void TDBusNotificationSink::SetTimings(int CallTimeout, int FirstRetry, int MaxRetry)
{
    FCallTimeoutMs = CallTimeout;
    FFirstRetryMs = FirstRetry;
    FMaxRetryMs = MaxRetry;
    FRetryMs = FirstRetry;
}

QString TDBusNotificationSink::Unavailable() const
{
    // Empty unless Off(); FOffReason is set only by NoService and NoBus.
    return Off() ? FOffReason : QString();
}

void TDBusNotificationSink::Probe()
{
    // Only Unknown starts a question; every other state is already asking, waiting to retry, ready
    // or off.
    if (FState == TState::Unknown)
        AskCapabilities();
}

void TDBusNotificationSink::Show(const QString& Summary, const QString& Body, std::function<void()> Activated)
{
    // When off, the notification is dropped without a word.
    switch (FState) {
    case TState::NoBus:
    case TState::NoService:
        return;
    case TState::Ready:
        Send({Summary, Body, std::move(Activated)});
        return;
    case TState::Unknown:
    case TState::Asking:
    case TState::Retrying:
        // While the answer is not yet known, notifications queue. From Unknown, the question
        // starts here, so the queue drains once the server answers.
        Wait({Summary, Body, std::move(Activated)}, false);
        if (FState == TState::Unknown)
            AskCapabilities();
        return;
    }
}

void TDBusNotificationSink::Wait(TWaiting Notification, bool AtFront)
{
    // Retried notifications go to the front so that they are sent first. Trimming drops from the
    // front, so a full queue can drop the retried notification that was just put there.
    FWaiting.insert(AtFront ? 0 : FWaiting.size(), std::move(Notification));
    while (FWaiting.size() > MaxWaiting)
        FWaiting.removeFirst();
}

void TDBusNotificationSink::AskCapabilities()
{
    // A connection that is not up means off for the session, with the bus's last error as the
    // reason.
    if (!FBus.isConnected()) {
        const QString why = FBus.lastError().isValid() ? FBus.lastError().message() : QStringLiteral("not connected");
        NoBus(QStringLiteral("no session bus (%1)").arg(why));
        return;
    }
    const QString service = QString::fromLatin1(Service), path = QString::fromLatin1(Path),
                  iface = QString::fromLatin1(Interface);
    // The signal subscriptions and the service watcher are made once, on the first question, not
    // on every retry.
    if (!FSignalsConnected) {
        FSignalsConnected = true;
        FBus.connect(service, path, iface, QStringLiteral("ActionInvoked"), this, SLOT(ActionInvoked(uint, QString)));
        FBus.connect(service, path, iface, QStringLiteral("NotificationClosed"), this,
                     SLOT(NotificationClosed(uint, uint)));
        // Watched from before the first question: a server that starts
        // after the bus said there is none is always heard of.
        FServiceWatcher = new QDBusServiceWatcher(service, FBus, QDBusServiceWatcher::WatchForRegistration, this);
        connect(FServiceWatcher, &QDBusServiceWatcher::serviceRegistered, this, &TDBusNotificationSink::ServiceStarted);
    }
    FState = TState::Asking;
    // A server asked again may be a new one, numbering its notifications
    // afresh: what a click on an old one did is no longer known.
    FActivated.clear();
    FActivatedOrder.clear();
    const QDBusMessage call = QDBusMessage::createMethodCall(service, path, iface, QStringLiteral("GetCapabilities"));
    // The call gives up after FCallTimeoutMs; the watcher is a child of this object and is deleted
    // in CapabilitiesArrived.
    auto* watcher = new QDBusPendingCallWatcher(FBus.asyncCall(call, FCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &TDBusNotificationSink::CapabilitiesArrived);
}

void TDBusNotificationSink::CapabilitiesArrived(QDBusPendingCallWatcher* Watcher)
{
    Watcher->deleteLater();
    if (FState != TState::Asking)
        return; // the bus went away meanwhile
    const QDBusPendingReply<QStringList> reply = *Watcher;
    // A lost bus is final, a missing service waits for registration, and anything else (a timeout,
    // for example) is retried with a growing delay.
    if (reply.isError()) {
        const QDBusError error = reply.error();
        if (error.type() == QDBusError::Disconnected)
            NoBus(QStringLiteral("the session bus went away (%1)").arg(error.message()));
        else if (ServiceMissing(error))
            NoService(QStringLiteral("no notification service (%1)").arg(error.message()));
        else
            RetryLater(QStringLiteral("the notification service does not answer (%1)").arg(error.message()));
        return;
    }
    const QStringList capabilities = reply.value();
    // FActions decides whether Notify offers an action; FMarkup decides whether the body is
    // escaped.
    FActions = capabilities.contains(QStringLiteral("actions"));
    FMarkup = capabilities.contains(QStringLiteral("body-markup"));
    FState = TState::Ready;
    // Success resets the back-off, so the next fault starts again at FFirstRetryMs.
    FFailedTries = 0;
    if (FTroubleSaid) {
        FTroubleSaid = false;
        DebugLog(QStringLiteral("Desktop notifications: the notification service answers again."));
    }
    const QList<TWaiting> waiting = std::exchange(FWaiting, {});
    for (const TWaiting& notification : waiting)
        Send(notification);
}

void TDBusNotificationSink::Send(TWaiting Notification)
{
    // Counts the sends of this notification; SendFailed requeues it only while this is below
    // MaxAttempts.
    ++Notification.Attempts;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(Service), QString::fromLatin1(Path),
                                                       QString::fromLatin1(Interface), QStringLiteral("Notify"));
    QStringList actions;
    // The "default" action key stands for a click on the bubble. It is offered only when the
    // server supports actions and there is a callback to run.
    if (FActions && Notification.Activated)
        actions << DefaultAction << QStringLiteral("Show window");
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("com.quillet.BrenikAlerts"));
    // The Notify arguments, in order: application name, replaces-id 0 (a new notification), icon
    // name, summary, body, actions, hints, and expire timeout -1 (the server's own default). Where
    // the server renders markup, the body is escaped so that "<" shows as typed.
    call << QCoreApplication::applicationName() << uint(0) << QStringLiteral("com.quillet.BrenikAlerts")
         << Notification.Summary << (FMarkup ? Notification.Body.toHtmlEscaped() : Notification.Body) << actions
         << hints << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(FBus.asyncCall(call, FCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, notification = std::move(Notification), withAction = !actions.isEmpty()](QDBusPendingCallWatcher* W) {
                W->deleteLater();
                const QDBusPendingReply<uint> reply = *W;
                if (reply.isError()) {
                    SendFailed(notification, reply.error());
                    return;
                }
                // Without an action there is nothing a click could run, so the id is not kept.
                if (!withAction)
                    return;
                const uint id = reply.value();
                FActivated.insert(id, notification.Activated);
                FActivatedOrder.append(id);
                // Only the newest MaxRemembered ids are kept; the oldest callbacks are forgotten
                // first.
                while (FActivatedOrder.size() > MaxRemembered)
                    FActivated.remove(FActivatedOrder.takeFirst());
            });
}

void TDBusNotificationSink::SendFailed(TWaiting Notification, const QDBusError& Error)
{
    if (Error.type() == QDBusError::Disconnected) {
        NoBus(QStringLiteral("the session bus went away (%1)").arg(Error.message()));
        return;
    }
    // Once off, a failed notification is simply dropped.
    if (FState == TState::NoBus || FState == TState::NoService)
        return;
    // Tried again with the others once the server answers (a server that
    // timed out may have shown it after all: twice is better than never).
    if (Notification.Attempts < MaxAttempts)
        Wait(std::move(Notification), true);
    // Several calls in flight fail together: one fault, one back-off. A name
    // without an owner here is a server in the middle of a restart; asking
    // again tells whether it is gone for good.
    if (FState == TState::Ready)
        RetryLater(QStringLiteral("a notification failed (%1)").arg(Error.message()));
}

void TDBusNotificationSink::RetryLater(const QString& Reason)
{
    // The first failure waits FFirstRetryMs, and each further one doubles the delay up to
    // FMaxRetryMs. With a first delay of 1000 and a maximum of 8000, the waits are 1000, 2000,
    // 4000, 8000, 8000.
    FRetryMs = FFailedTries == 0 ? FFirstRetryMs : std::min(FRetryMs * 2, FMaxRetryMs);
    ++FFailedTries;
    FState = TState::Retrying;
    FRetryTimer->start(FRetryMs);
    // Logs once per spell of trouble; CapabilitiesArrived logs the recovery and clears the mark.
    if (!FTroubleSaid) {
        FTroubleSaid = true;
        DebugLog(QStringLiteral("Desktop notifications: %1; trying again in the background.").arg(Reason));
    }
}

void TDBusNotificationSink::NoService(const QString& Reason)
{
    // Queued notifications are dropped and the back-off is reset. This state lasts until
    // ServiceStarted.
    FState = TState::NoService;
    FOffReason = QStringLiteral("no notification service");
    FWaiting.clear();
    FRetryTimer->stop();
    FFailedTries = 0;
    FTroubleSaid = false;
    DebugLog(QStringLiteral("Desktop notifications: %1; notifications are off until one starts.").arg(Reason));
}

void TDBusNotificationSink::NoBus(const QString& Reason)
{
    // No path here leaves NoBus, so it is logged only once.
    if (FState == TState::NoBus)
        return;
    FState = TState::NoBus;
    FOffReason = QStringLiteral("no session bus");
    FWaiting.clear();
    FRetryTimer->stop();
    DebugLog(QStringLiteral("Desktop notifications: %1; notifications are off for this session.").arg(Reason));
}

void TDBusNotificationSink::ServiceStarted()
{
    // Only NoService reacts. Going back to Unknown lets the next Show or Probe ask afresh.
    if (FState != TState::NoService)
        return;
    FState = TState::Unknown;
    FOffReason.clear();
    DebugLog(QStringLiteral("Desktop notifications: a notification service started; notifications are on again."));
}

void TDBusNotificationSink::ActionInvoked(uint Id, const QString& ActionKey)
{
    Q_UNUSED(ActionKey); // the one action there is, or the click on the bubble itself
    // Ids that were never kept are ignored: other programs' notifications, or ones already
    // forgotten.
    const auto it = FActivated.constFind(Id);
    if (it == FActivated.cend())
        return;
    // Copied before the call, so the callback stays valid even if its run changes FActivated.
    const std::function<void()> activated = *it;
    if (activated)
        activated();
}

void TDBusNotificationSink::NotificationClosed(uint Id, uint Reason)
{
    Q_UNUSED(Reason);
    // A closed notification can no longer be clicked, so its id is forgotten.
    if (FActivated.remove(Id))
        FActivatedOrder.removeOne(Id);
}

TNotificationSink& DefaultNotificationSink()
{
    // There is one sink per process, made on first use as a child of the application object. The
    // QPointer becomes null if the sink is deleted, and the next call then makes a new one.
    static QPointer<TDBusNotificationSink> sink;
    if (!sink)
        sink = new TDBusNotificationSink(QDBusConnection::sessionBus(), QCoreApplication::instance());
    return *sink;
}
