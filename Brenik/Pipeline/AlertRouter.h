// TAlertRouter: hands each alert that the session receives to the alert
// windows it is meant for, parsed once.
//
// Rules (the same outcome as every window parsing every alert itself and
// keeping those whose "w_id" equals its own identifier):
//   - The alert is parsed once (TParsedAlert) and looked up by its "w_id" in
//     a table from identifier to targets; a target whose identifier differs
//     does no work at all. An alert without "w_id", or with one that is no
//     integer, has identifier -1 and reaches targets with identifier -1.
//   - Targets that accept no alerts (TargetId() returns nothing: a window
//     without a grid) are in no table entry, whatever their identifier - so a
//     window that was never given a kind ignores even alerts with "w_id" 0.
//   - Targets with the same identifier get the alert in the order they were
//     attached; an exception from one target is swallowed and the next still
//     gets the alert (as the session manager does for its listeners).
//   - Each target tells whether it applied the alert (TApplyOutcome::Applied):
//     the target's own rule decides, the router never guesses. Once every
//     target has had the alert, the observers added with AddShownObserver are
//     called once with the alert and exactly the targets that applied it, in
//     attaching order, each with its outcome: the place to watch what the
//     windows show (history, notification). An alert that no target applied
//     reaches no observer. Observers run in the order added; what they throw
//     is swallowed. No observer: no cost beyond the targets' own.
//   - AddAppliedObserver is the same seen one target at a time: called for
//     each target that applied the alert, after all of them have had it.
//   - While an alert is routed, targets and observers may attach, detach and
//     retarget. The targets of an alert are those its identifier reached when
//     routing began: one attached or retargeted meanwhile gets alerts from
//     the next one on. One detached meanwhile - by itself or by any other
//     target or observer - is not called from then on, not even if attached
//     again, and is left out of what the observers that follow are told,
//     even if it applied the alert before it was detached. So a target may be
//     destroyed as soon as its Detach returns: the router never touches it
//     again. Which target is meant is told by its attachment, not only its
//     address, so a new target at a destroyed one's address is not mistaken
//     for it.
//
// Lifetime: For(Connection) makes the one router of a session manager on
// first use and registers it there as an ordinary alert listener; the session
// manager's listener owns it, so the router lives exactly as long as that
// session manager. Targets hold a weak reference (a target may outlive its
// router in tests) and detach themselves when destroyed. A target must call
// Retarget() after a change of its identifier or of whether it accepts
// alerts.
//
// GUI thread only.
#pragma once

#include "ApplyOutcome.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QVarLengthArray>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class TMainConnection;
class TParsedAlert;

class TAlertTarget;

// One target that applied an alert, and what applying it did.
struct TAppliedTarget {
    TAlertTarget* Target = nullptr;
    TApplyOutcome Outcome;
};

// Something an alert can be meant for: an alert window.
class TAlertTarget {
public:
    virtual ~TAlertTarget() = default;
    // The identifier alerts must carry to reach this target; nothing when the
    // target accepts no alerts.
    virtual std::optional<qint32> TargetId() const = 0;
    // Applies an alert whose identifier is TargetId() and tells whether it
    // was applied and what it made new. May raise only on a fault of the
    // program.
    virtual TApplyOutcome ApplyParsedAlert(const TParsedAlert& Alert) = 0;
    // The target's own name as UTF-8, for observers that say where an alert
    // showed: an alert window's caption, without what its title bar adds for
    // a state (paused, disconnected, filtered). It does not change while the
    // target accepts alerts; the view stays valid as long as that.
    virtual QByteArrayView CaptionUtf8() const = 0;
};

class TAlertRouter {
public:
    // Called once per alert that at least one target applied, with exactly
    // those targets; ShownIn is valid for the call only.
    using TShownObserver = std::function<void(const TParsedAlert& Alert, std::span<const TAppliedTarget> ShownIn)>;
    // Called for each target that applied an alert.
    using TAppliedObserver
        = std::function<void(TAlertTarget& Target, const TParsedAlert& Alert, const TApplyOutcome& Outcome)>;
    // An observer that does not look at the outcome.
    using TPlainAppliedObserver = std::function<void(TAlertTarget& Target, const TParsedAlert& Alert)>;

    // The router of Connection, made and registered there on first use.
    static std::shared_ptr<TAlertRouter> For(TMainConnection& Connection);

    TAlertRouter() = default;
    ~TAlertRouter();
    TAlertRouter(const TAlertRouter&) = delete;
    TAlertRouter& operator=(const TAlertRouter&) = delete;

    // Targets in attaching order; attaching twice changes nothing.
    void Attach(TAlertTarget* Target);
    void Detach(TAlertTarget* Target);
    // Rebuilds the table from the targets' current identifiers.
    void Retarget();

    void AddShownObserver(TShownObserver Observer);
    void AddAppliedObserver(TAppliedObserver Observer);
    void AddAppliedObserver(TPlainAppliedObserver Observer);

    // Parses Data once and hands it to its targets.
    void Route(const QByteArray& Data);
    // The same for an alert already parsed.
    void Route(const TParsedAlert& Alert);

    // The targets that alerts with identifier Id reach, in order (tests).
    QList<TAlertTarget*> TargetsOf(qint32 Id) const;

private:
    // One attachment of a target: Serial tells it apart from an earlier or
    // later attachment at the same address.
    struct TAttachment {
        TAlertTarget* Target = nullptr;
        quint64 Serial = 0;
    };
    bool StillAttached(const TAttachment& Attachment) const;

    QList<TAttachment> FTargets; // in attaching order
    QHash<qint32, QVarLengthArray<TAttachment, 2>> FTable;
    quint64 FLastSerial = 0;
    // Detachments so far: a route in progress looks for detached targets
    // only when this has moved since it began.
    quint64 FDetachments = 0;
    // Never removed; each where it was made, so a call in progress survives
    // an observer added meanwhile.
    std::vector<std::unique_ptr<const TShownObserver>> FObservers;
    TMainConnection* FConnection = nullptr; // the session manager it serves, if any
};
