#include "HistoryRecorder.h"

#include "AlertWindowUnit.h"
#include "MiscDebugWindows.h"
#include "Pipeline/AlertRouter.h"
#include "Pipeline/ParsedAlert.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <string>

struct THistoryRecorder::TState {
    std::unique_ptr<THistoryWriter> Writer;
    TClock Clock;
    // The alert last recorded and the position of the window that last
    // applied it among the router's targets: a later call for the same alert
    // comes from a window further on.
    const TParsedAlert* LastAlert = nullptr;
    const char* LastData = nullptr;
    qsizetype LastPosition = -1;
    // Each window's title as UTF-8, encoded when first needed and forgotten
    // when the title changes or the window goes (its address may be reused).
    QHash<const TAlertTarget*, QByteArray> Titles;
    QSet<const TAlertTarget*> Watched;
    QObject Watcher; // context of those connections: they end with the state
    std::string Windows; // the record's titles, joined; reused
    // Records made since the last hand-over to the writer: staged here, on
    // this thread, and handed over StageRows or StageMs at a time, so the
    // writer's lock is taken once per hand-over, not once per alert.
    THistoryBatch Staged;
    QTimer HandOverTimer;
    bool HandOverDue = false; // HandOverTimer runs (asking Qt costs a call per alert)

    TState();
    QByteArrayView TitleUtf8(const TAlertTarget* Target);
    void HandOver();
    // The recorder's end: hands over what is staged, closes the writer and
    // lets go of the memory; later calls do nothing.
    void Close();

    // Called by Router, which is therefore alive.
    void Applied(const TAlertRouter& Router, TAlertTarget& Target, const TParsedAlert& Alert);
};

THistoryRecorder::TState::TState()
{
    HandOverTimer.setSingleShot(true);
    HandOverTimer.setInterval(StageMs);
    QObject::connect(&HandOverTimer, &QTimer::timeout, &Watcher, [this] { HandOver(); });
}

void THistoryRecorder::TState::HandOver()
{
    HandOverTimer.stop();
    HandOverDue = false;
    if (!Staged.Empty() && Writer)
        Writer->Add(Staged);
}

void THistoryRecorder::TState::Close()
{
    HandOver();
    Writer.reset(); // writes what is queued
    Staged = THistoryBatch();
    Titles.clear();
}

QByteArrayView THistoryRecorder::TState::TitleUtf8(const TAlertTarget* Target)
{
    const auto found = Titles.constFind(Target);
    if (found != Titles.cend())
        return *found;
    const auto* window = dynamic_cast<const TAlertForm*>(Target);
    if (!window)
        return ""; // no title to show
    QByteArray title = window->windowTitle().toUtf8();
    if (title.isNull())
        title = QByteArray(""); // cached: not null
    if (!Watched.contains(Target)) {
        Watched.insert(Target);
        QObject::connect(window, &QWidget::windowTitleChanged, &Watcher, [this, Target] { Titles.remove(Target); });
        QObject::connect(window, &QObject::destroyed, &Watcher, [this, Target] {
            Titles.remove(Target);
            Watched.remove(Target);
        });
    }
    return *Titles.insert(Target, title);
}

void THistoryRecorder::TState::Applied(const TAlertRouter& Router, TAlertTarget& Target, const TParsedAlert& Alert)
{
    if (!Writer)
        return; // the recorder has ended
    const std::span<TAlertTarget* const> targets = Router.TargetsView(Alert.WindowId());
    const auto found = std::find(targets.begin(), targets.end(), &Target);
    const qsizetype position = found == targets.end() ? -1 : qsizetype(found - targets.begin());
    if (&Alert == LastAlert && Alert.Data().constData() == LastData && position > LastPosition) {
        LastPosition = position;
        return; // the same alert in one more window: already recorded with it
    }
    LastAlert = &Alert;
    LastData = Alert.Data().constData();
    LastPosition = position;

    // The staged batch copies the record's bytes; nothing made here outlives
    // the call. One window (the usual case) needs no joining.
    QByteArrayView windows = TitleUtf8(&Target);
    if (position >= 0 && position + 1 < qsizetype(targets.size())) {
        Windows.assign(windows.data(), std::size_t(windows.size()));
        for (qsizetype i = position + 1; i < qsizetype(targets.size()); ++i) {
            const QByteArrayView title = TitleUtf8(targets[i]);
            Windows.append("; ").append(title.data(), std::size_t(title.size()));
        }
        windows = QByteArrayView(Windows.data(), qsizetype(Windows.size()));
    }
    Staged.Add(THistoryRecordView{Clock(), Alert.WindowId(), Alert.Data(), windows});
    if (Staged.Size() >= StageRows) {
        HandOver();
    } else if (!HandOverDue) {
        HandOverDue = true;
        HandOverTimer.start();
    }
}

THistoryRecorder::THistoryRecorder(TMainConnection& Connection, const QString& FileName, const THistorySettings& Settings,
    TClock Clock)
    : FState(std::make_shared<TState>())
{
    FState->Clock = Clock ? std::move(Clock) : TClock(HistoryNowMs);
    // Messages come from the writer thread, and those of its close from the
    // thread that ends it (this one, when the event loop may be over); the
    // debug window lives on the GUI thread.
    auto sink = [](const QString& Text) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        if (QThread::currentThread() == app->thread())
            DebugOutput(Text);
        else
            QMetaObject::invokeMethod(app, [Text] { DebugOutput(Text); }, Qt::QueuedConnection);
    };
    FState->Writer = std::make_unique<THistoryWriter>(FileName, Settings, sink, FState->Clock);
    const auto router = TAlertRouter::For(Connection);
    // The router owns the observer and calls it: a plain pointer to it stays
    // valid for every call.
    router->AddAppliedObserver(TAlertRouter::TAppliedObserver(
        [state = FState, owner = router.get()](TAlertTarget& Target, const TParsedAlert& Alert, const TApplyOutcome&) {
            state->Applied(*owner, Target, Alert);
        }));
}

THistoryRecorder::~THistoryRecorder()
{
    FState->Close();
}

void THistoryRecorder::Flush()
{
    FState->HandOver();
    FState->Writer->Flush();
}
