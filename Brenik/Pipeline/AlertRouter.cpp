#include "AlertRouter.h"

#include "MainConnectionUnit.h"
#include "ParsedAlert.h"

namespace {

// Routers by session manager. An entry lives as long as its router, which the
// session manager's listener owns; the router removes it when it goes.
QHash<TMainConnection*, std::weak_ptr<TAlertRouter>>& Routers()
{
    static QHash<TMainConnection*, std::weak_ptr<TAlertRouter>> routers;
    return routers;
}

} // namespace

std::shared_ptr<TAlertRouter> TAlertRouter::For(TMainConnection& Connection)
{
    if (const auto existing = Routers().value(&Connection).lock())
        return existing;
    auto router = std::make_shared<TAlertRouter>();
    router->FConnection = &Connection;
    Routers().insert(&Connection, router);
    Connection.AddAlertListener([router](const QByteArray& Data) { router->Route(Data); });
    return router;
}

TAlertRouter::~TAlertRouter()
{
    if (FConnection) {
        const auto it = Routers().constFind(FConnection);
        // A newer router of a session manager at the same address keeps its entry.
        if (it != Routers().cend() && it->expired())
            Routers().erase(it);
    }
}

void TAlertRouter::Attach(TAlertTarget* Target)
{
    if (!Target)
        return;
    for (const TAttachment& attached : std::as_const(FTargets))
        if (attached.Target == Target)
            return;
    FTargets.append(TAttachment{Target, ++FLastSerial});
    Retarget();
}

void TAlertRouter::Detach(TAlertTarget* Target)
{
    if (FTargets.removeIf([Target](const TAttachment& Attached) { return Attached.Target == Target; }) > 0) {
        ++FDetachments;
        Retarget();
    }
}

bool TAlertRouter::StillAttached(const TAttachment& Attachment) const
{
    for (const TAttachment& attached : FTargets)
        if (attached.Target == Attachment.Target)
            return attached.Serial == Attachment.Serial;
    return false;
}

void TAlertRouter::Retarget()
{
    FTable.clear();
    for (const TAttachment& attached : std::as_const(FTargets))
        if (const std::optional<qint32> id = attached.Target->TargetId())
            FTable[*id].append(attached);
}

void TAlertRouter::AddShownObserver(TShownObserver Observer)
{
    if (Observer)
        FObservers.push_back(std::make_unique<const TShownObserver>(std::move(Observer)));
}

void TAlertRouter::AddAppliedObserver(TAppliedObserver Observer)
{
    if (!Observer)
        return;
    AddShownObserver([Observer = std::move(Observer)](const TParsedAlert& Alert, std::span<const TAppliedTarget> ShownIn) {
        for (const TAppliedTarget& applied : ShownIn) {
            try {
                Observer(*applied.Target, Alert, applied.Outcome);
            } catch (...) {
            }
        }
    });
}

void TAlertRouter::AddAppliedObserver(TPlainAppliedObserver Observer)
{
    if (Observer)
        AddAppliedObserver(TAppliedObserver([Observer = std::move(Observer)](TAlertTarget& Target,
                                                const TParsedAlert& Alert, const TApplyOutcome&) { Observer(Target, Alert); }));
}

void TAlertRouter::Route(const QByteArray& Data)
{
    if (FTable.isEmpty())
        return; // no target accepts anything: not even worth parsing
    const TParsedAlert alert(Data);
    Route(alert);
}

void TAlertRouter::Route(const TParsedAlert& Alert)
{
    const auto it = FTable.constFind(Alert.WindowId());
    if (it == FTable.cend())
        return;
    // A copy: a target may attach, detach or retarget while the alert goes
    // round (at most a handful of entries).
    const QVarLengthArray<TAttachment, 2> targets = *it;
    // What the observers are told, gathered on the stack: no allocation
    // unless more targets than this share one identifier. shownAs holds the
    // attachment of each, to leave out those detached meanwhile.
    QVarLengthArray<TAppliedTarget, 4> shown;
    QVarLengthArray<TAttachment, 4> shownAs;
    const bool observed = !FObservers.empty();
    quint64 detachments = FDetachments;
    for (const TAttachment& attachment : targets) {
        if (FDetachments != detachments && !StillAttached(attachment))
            continue; // detached by a target before it
        try {
            TApplyOutcome outcome = attachment.Target->ApplyParsedAlert(Alert);
            if (observed && outcome.Applied) {
                shown.append(TAppliedTarget{attachment.Target, std::move(outcome)});
                shownAs.append(attachment);
            }
        } catch (...) {
            // One window's failure must not keep the alert from the others;
            // what it did is not known, so it is not said to show the alert.
        }
    }
    for (std::size_t i = 0; i < FObservers.size() && !shown.isEmpty(); ++i) {
        if (FDetachments != detachments) {
            // A target detached (perhaps destroyed) by a target or an
            // observer is gone for the observers that follow.
            detachments = FDetachments;
            for (qsizetype k = shown.size() - 1; k >= 0; --k) {
                if (!StillAttached(shownAs[k])) {
                    shown.remove(k);
                    shownAs.remove(k);
                }
            }
            if (shown.isEmpty())
                return;
        }
        try {
            const TShownObserver& observer = *FObservers[i];
            observer(Alert, std::span<const TAppliedTarget>(shown.constData(), std::size_t(shown.size())));
        } catch (...) {
        }
    }
}

QList<TAlertTarget*> TAlertRouter::TargetsOf(qint32 Id) const
{
    QList<TAlertTarget*> result;
    const auto it = FTable.constFind(Id);
    if (it != FTable.cend())
        for (const TAttachment& attached : *it)
            result.append(attached.Target);
    return result;
}
