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

void TAlertRouter::AddAppliedObserver(TAppliedObserver Observer)
{
    if (Observer)
        FObservers.push_back(std::make_unique<const TAppliedObserver>(std::move(Observer)));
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
    for (TAlertTarget* target : targets) {
        if (targets.size() > 1 && !FTargets.contains(target))
            continue; // detached by the target before it
        TApplyOutcome outcome;
        try {
            outcome = target->ApplyParsedAlert(Alert);
        } catch (...) {
            continue; // one window's failure must not keep the alert from the others
        }
        for (std::size_t i = 0; i < FObservers.size(); ++i) {
            try {
                const TAppliedObserver& observer = *FObservers[i];
                observer(*target, Alert, outcome);
            } catch (...) {
            }
        }
    }
}

QList<TAlertTarget*> TAlertRouter::TargetsOf(qint32 Id) const
{
    const auto it = FTable.constFind(Id);
    return it == FTable.cend() ? QList<TAlertTarget*>() : QList<TAlertTarget*>(it->begin(), it->end());
}

std::span<TAlertTarget* const> TAlertRouter::TargetsView(qint32 Id) const
{
    const auto it = FTable.constFind(Id);
    return it == FTable.cend() ? std::span<TAlertTarget* const>() : std::span<TAlertTarget* const>(it->constData(), it->size());
}
