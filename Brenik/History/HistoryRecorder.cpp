#include "HistoryRecorder.h"

#include "AlertWindowUnit.h"
#include "MiscDebugWindows.h"
#include "Pipeline/AlertRouter.h"
#include "Pipeline/ParsedAlert.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>

#include <algorithm>

struct THistoryRecorder::TState {
    std::unique_ptr<THistoryWriter> Writer;
    TClock Clock;
    std::weak_ptr<TAlertRouter> Router;
    // The alert last recorded and the position of the window that last
    // applied it among the router's targets: a later call for the same alert
    // comes from a window further on.
    const TParsedAlert* LastAlert = nullptr;
    const char* LastData = nullptr;
    qsizetype LastPosition = -1;

    void Applied(TAlertTarget& Target, const TParsedAlert& Alert);
};

namespace {

QString TitleOf(TAlertTarget* Target)
{
    const auto* window = dynamic_cast<const TAlertForm*>(Target);
    return window ? window->windowTitle() : QString();
}

} // namespace

void THistoryRecorder::TState::Applied(TAlertTarget& Target, const TParsedAlert& Alert)
{
    const auto router = Router.lock();
    const std::span<TAlertTarget* const> targets = router ? router->TargetsView(Alert.WindowId()) : std::span<TAlertTarget* const>();
    const auto found = std::find(targets.begin(), targets.end(), &Target);
    const qsizetype position = found == targets.end() ? -1 : qsizetype(found - targets.begin());
    if (&Alert == LastAlert && Alert.Data().constData() == LastData && position > LastPosition) {
        LastPosition = position;
        return; // the same alert in one more window: already recorded with it
    }
    LastAlert = &Alert;
    LastData = Alert.Data().constData();
    LastPosition = position;

    THistoryRecord record;
    record.ReceivedMs = Clock();
    record.WindowId = Alert.WindowId();
    // A copy of its own: the payload is a slice that shares the whole receive
    // buffer, and a queued record (up to a million while history is paused)
    // would keep that buffer alive, not just its own bytes.
    record.Message = QByteArray(Alert.Data().constData(), Alert.Data().size());
    record.Windows = TitleOf(&Target);
    for (qsizetype i = position + 1; position >= 0 && i < qsizetype(targets.size()); ++i)
        record.Windows += QStringLiteral("; ") + TitleOf(targets[i]);
    Writer->Add(std::move(record));
}

THistoryRecorder::THistoryRecorder(TMainConnection& Connection, const QString& FileName, const THistorySettings& Settings,
    TClock Clock)
    : FState(std::make_shared<TState>())
{
    FState->Clock = Clock ? std::move(Clock) : TClock([] { return QDateTime::currentMSecsSinceEpoch(); });
    // Messages come from the writer thread; the debug window lives on the
    // GUI thread.
    auto sink = [](const QString& Text) {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [Text] { DebugOutput(Text); }, Qt::QueuedConnection);
    };
    FState->Writer = std::make_unique<THistoryWriter>(FileName, Settings, sink, FState->Clock);
    const auto router = TAlertRouter::For(Connection);
    FState->Router = router;
    router->AddAppliedObserver([weak = std::weak_ptr<TState>(FState)](TAlertTarget& Target, const TParsedAlert& Alert) {
        if (const auto state = weak.lock())
            state->Applied(Target, Alert);
    });
}

THistoryRecorder::~THistoryRecorder() = default;

THistoryWriter& THistoryRecorder::Writer()
{
    return *FState->Writer;
}
