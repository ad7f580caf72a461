#include "HistoryRecorder.h"

#include "History/TopLists.h"
#include "MainConnectionUnit.h"
#include "MiscDebugWindows.h"
#include "Pipeline/AlertRouter.h"
#include "Pipeline/ParsedAlert.h"

#include <QCoreApplication>
#include <QHash>
#include <QThread>
#include <QTimer>

#include <functional>
#include <span>
#include <string>
#include <utility>

struct THistoryRecorder::TState {
    std::unique_ptr<THistoryWriter> Writer; // null until started, and after Close
    std::function<std::unique_ptr<THistoryWriter>()> MakeWriter; // until the writer starts
    bool Closed = false;
    TClock Clock;
    const TMainConnection* Connection = nullptr; // outlives the recorder
    QHash<qint32, QByteArray> LastTopLists;      // w_id -> the last top list kept
    std::string Windows; // the record's captions, joined; reused
    // Records made since the last hand-over to the writer: staged here, on
    // this thread, and handed over StageRows or StageMs at a time, so the
    // writer's lock is taken once per hand-over, not once per alert.
    THistoryBatch Staged;
    QTimer HandOverTimer;
    bool HandOverDue = false; // HandOverTimer runs (asking Qt costs a call per alert)

    TState();
    // The writer, started now if it has not; null once closed.
    THistoryWriter* StartWriter();
    void HandOver();
    // The recorder's end: hands over what is staged, closes the writer and
    // lets go of the memory; later calls do nothing.
    void Close();

    void Shown(const TParsedAlert& Alert, std::span<const TAppliedTarget> ShownIn);
};

THistoryRecorder::TState::TState()
{
    HandOverTimer.setSingleShot(true);
    HandOverTimer.setInterval(StageMs);
    QObject::connect(&HandOverTimer, &QTimer::timeout, &HandOverTimer, [this] { HandOver(); });
}

THistoryWriter* THistoryRecorder::TState::StartWriter()
{
    if (!Writer && !Closed)
        Writer = std::exchange(MakeWriter, {})();
    return Writer.get();
}

void THistoryRecorder::TState::HandOver()
{
    HandOverTimer.stop();
    HandOverDue = false;
    if (Staged.Empty())
        return;
    if (THistoryWriter* writer = StartWriter())
        writer->Add(Staged);
}

void THistoryRecorder::TState::Close()
{
    HandOver();
    Writer.reset(); // writes what is queued
    MakeWriter = {};
    Closed = true;
    Staged = THistoryBatch();
}

void THistoryRecorder::TState::Shown(const TParsedAlert& Alert, std::span<const TAppliedTarget> ShownIn)
{
    if (Closed)
        return; // the recorder has ended
    if (ShownIn.empty())
        return; // the router never calls without a window; nothing to say then
    if (Connection->FromTestWindow())
        return; // typed by the user, not sent by the market
    if (IsTopList(Alert)) {
        QByteArray& last = LastTopLists[Alert.WindowId()];
        if (last == Alert.Data())
            return;
        last = Alert.Data();
    }
    // The staged batch copies the record's bytes; nothing made here outlives
    // the call. One window (the usual case) needs no joining.
    QByteArrayView windows = ShownIn.front().Target->CaptionUtf8();
    if (ShownIn.size() > 1) {
        Windows.assign(windows.data(), std::size_t(windows.size()));
        for (const TAppliedTarget& applied : ShownIn.subspan(1)) {
            const QByteArrayView caption = applied.Target->CaptionUtf8();
            Windows.append("; ").append(caption.data(), std::size_t(caption.size()));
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
    TClock Clock, TStart When)
    : FState(std::make_shared<TState>())
{
    FState->Clock = Clock ? std::move(Clock) : TClock(HistoryNowMs);
    FState->Connection = &Connection;
    // Messages come from the writer thread, and those of its close from the
    // thread that ends it (this one, when the event loop may be over); the
    // debug window lives on the GUI thread.
    auto sink = [](const QString& Text) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        if (QThread::currentThread() == app->thread())
            DebugLog(Text);
        else
            QMetaObject::invokeMethod(app, [Text] { DebugLog(Text); }, Qt::QueuedConnection);
    };
    FState->MakeWriter = [FileName, Settings, sink, clock = FState->Clock] {
        return std::make_unique<THistoryWriter>(FileName, Settings, sink, clock);
    };
    if (When == TStart::Now)
        FState->StartWriter();
    TAlertRouter::For(Connection)->AddShownObserver(
        [state = FState](const TParsedAlert& Alert, std::span<const TAppliedTarget> ShownIn) {
            state->Shown(Alert, ShownIn);
        });
}

THistoryRecorder::~THistoryRecorder()
{
    FState->Close();
}

void THistoryRecorder::Start()
{
    FState->StartWriter();
}

void THistoryRecorder::Flush()
{
    FState->HandOver();
    if (THistoryWriter* writer = FState->StartWriter())
        writer->Flush();
}
