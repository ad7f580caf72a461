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
    if (!Target || FTargets.contains(Target))
        return;
    FTargets.append(Target);
    Retarget();
}

void TAlertRouter::Detach(TAlertTarget* Target)
{
    if (FTargets.removeAll(Target) > 0)
        Retarget();
}

void TAlertRouter::Retarget()
{
    FTable.clear();
    for (TAlertTarget* target : std::as_const(FTargets))
        if (const std::optional<qint32> id = target->TargetId())
            FTable[*id].append(target);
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
    const QVarLengthArray<TAlertTarget*, 2> targets = *it;
    // What the observers are told, gathered on the stack: no allocation
    // unless more targets than this share one identifier.
    QVarLengthArray<TAppliedTarget, 4> shown;
    const bool observed = !FObservers.empty();
    for (TAlertTarget* target : targets) {
        if (targets.size() > 1 && !FTargets.contains(target))
            continue; // detached by the target before it
        try {
            TApplyOutcome outcome = target->ApplyParsedAlert(Alert);
            if (observed && outcome.Applied)
                shown.append(TAppliedTarget{target, std::move(outcome)});
        } catch (...) {
            // One window's failure must not keep the alert from the others;
            // what it did is not known, so it is not said to show the alert.
        }
    }
    if (shown.isEmpty())
        return;
    if (targets.size() > 1) {
        // A target that a later one detached (destroyed) is gone for the observers too.
        shown.removeIf([this](const TAppliedTarget& Applied) { return !FTargets.contains(Applied.Target); });
        if (shown.isEmpty())
            return;
    }
    const std::span<const TAppliedTarget> shownIn(shown.constData(), std::size_t(shown.size()));
    for (std::size_t i = 0; i < FObservers.size(); ++i) {
        try {
            const TShownObserver& observer = *FObservers[i];
            observer(Alert, shownIn);
        } catch (...) {
        }
    }
}

QList<TAlertTarget*> TAlertRouter::TargetsOf(qint32 Id) const
{
    const auto it = FTable.constFind(Id);
    return it == FTable.cend() ? QList<TAlertTarget*>() : QList<TAlertTarget*>(it->begin(), it->end());
}
