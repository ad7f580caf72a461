#include "HistoryRecorder.h"

#include "AlertWindowUnit.h"
#include "MiscDebugWindows.h"
#include "Pipeline/AlertRouter.h"
#include "Pipeline/ParsedAlert.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>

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
    // Each window's title as UTF-8, made again only when the title changes.
    struct TTitle {
        QString Text;
        QByteArray Utf8;
    };
    QHash<const TAlertTarget*, TTitle> Titles;
    QByteArray Windows; // the record's titles, joined; reused

    QByteArrayView TitleUtf8(const TAlertTarget* Target);

    void Applied(TAlertTarget& Target, const TParsedAlert& Alert);
};

QByteArrayView THistoryRecorder::TState::TitleUtf8(const TAlertTarget* Target)
{
    const auto* window = dynamic_cast<const TAlertForm*>(Target);
    const QString title = window ? window->windowTitle() : QString();
    TTitle& cached = Titles[Target];
    if (cached.Utf8.isNull() || cached.Text != title) {
        cached.Text = title;
        cached.Utf8 = title.toUtf8();
        if (cached.Utf8.isNull())
            cached.Utf8 = QByteArray(""); // made: not null
    }
    return cached.Utf8;
}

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

    // The writer copies the record's bytes; nothing made here outlives the
    // call.
    Windows.resize(0); // keeps its capacity
    Windows.append(TitleUtf8(&Target));
    for (qsizetype i = position + 1; position >= 0 && i < qsizetype(targets.size()); ++i)
        Windows.append("; ").append(TitleUtf8(targets[i]));
    Writer->Add(THistoryRecordView{Clock(), Alert.WindowId(), Alert.Data(), Windows});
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
