#include "HistoryWriter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <pthread.h>

namespace {

QString Alerts(quint64 Count)
{
    return Count == 1 ? QStringLiteral("1 alert") : QStringLiteral("%1 alerts").arg(Count);
}

} // namespace

THistoryWriter::THistoryWriter(const QString& FileName, const THistorySettings& Settings, TMessageSink Sink, TClock Clock,
    std::chrono::milliseconds RoundInterval)
    : FFileName(FileName), FSettings(Settings), FSink(std::move(Sink)),
      FClock(Clock ? std::move(Clock) : TClock(HistoryNowMs)), FRoundInterval(RoundInterval)
{
    FThread = std::thread([this] { Run(); });
}

THistoryWriter::~THistoryWriter()
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStop = true;
    }
    FWake.notify_one();
    FThread.join();
    for (const QString& text : FCloseReport) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        if (FSink)
            FSink(text);
    }
}

bool THistoryWriter::NoteDropped(std::size_t Count)
{
    const bool first = FDropped == 0 && !FDropsSaid;
    FDropped += Count;
    return first;
}

void THistoryWriter::Add(THistoryBatch& Records)
{
    const std::size_t count = Records.Size();
    if (count == 0)
        return;
    const std::size_t bytes = Records.Bytes();
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(FLock);
        FAdded += count;
        const std::size_t waiting = FQueuedRecords + FTakenRecords;
        const std::size_t room = waiting < MaxQueuedRecords ? MaxQueuedRecords - waiting : 0;
        std::size_t kept = count;
        if (count > room) {
            wake = NoteDropped(count - room);
            kept = room;
            Records.Truncate(room);
        }
        if (kept > 0) {
            wake = wake || (!FPaused && FQueuedRecords < BatchRows && FQueuedRecords + kept >= BatchRows);
            FQueuedRecords += kept;
            FQueue.push_back(std::move(Records));
            Records = THistoryBatch();
            TakeSpare(Records);
            if (!FSparesShort && SparesShort()) {
                FSparesShort = true;
                wake = true;
            }
        }
    }
    // No spare (the writer is behind): the next chunk starts at this one's
    // size, outside the lock.
    if (Records.Capacity() == 0)
        Records.Reserve(count, bytes + bytes / 4);
    if (wake)
        FWake.notify_one();
}

void THistoryWriter::Add(const THistoryRecordView& Record)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(FLock);
        ++FAdded;
        if (FQueuedRecords + FTakenRecords >= MaxQueuedRecords) {
            wake = NoteDropped(1);
        } else {
            if (FQueue.empty() || FQueue.back().Size() >= ChunkRows)
                TakeSpare(FQueue.emplace_back());
            FQueue.back().Add(Record);
            ++FQueuedRecords;
            wake = !FPaused && FQueuedRecords == BatchRows;
        }
    }
    if (wake)
        FWake.notify_one();
}

void THistoryWriter::Add(const THistoryRecord& Record)
{
    const QByteArray windows = Record.Windows.toUtf8();
    Add(THistoryRecordView{Record.ReceivedMs, Record.WindowId, Record.Message, windows});
}

void THistoryWriter::TakeSpare(THistoryBatch& Empty)
{
    if (!FSpare.empty()) {
        Empty.Swap(FSpare.back());
        FSpare.pop_back();
    }
}

void THistoryWriter::RecycleBatch()
{
    // A round's worth of chunks twice over covers the next round's records
    // while this one is written; after a burst the number halves round by
    // round. The average record size sets a chunk's room.
    std::size_t records = 0;
    std::size_t bytes = 0;
    for (THistoryBatch& chunk : FBatch) {
        records += chunk.Size();
        bytes += chunk.Bytes();
        chunk.Clear();
    }
    if (records > 0) // kept within what a spare may hold
        FChunkBytes = std::clamp(bytes / records * ChunkRows * 5 / 4, FChunkBytes, KeptChunkBytes / 2);
    const std::size_t chunks = (FBatchRecords + ChunkRows - 1) / ChunkRows;

    std::vector<THistoryBatch> extra; // freed below, outside the lock
    std::size_t missing = 0;
    {
        std::lock_guard<std::mutex> lock(FLock);
        FTakenRecords = 0;
        FReady = std::clamp(std::max(2 * chunks, FReady / 2), MinReadyChunks, MaxReadyChunks);
        FSparesShort = false;
        for (THistoryBatch& chunk : FBatch) {
            if (FSpare.size() >= FReady)
                break;
            if (chunk.Capacity() <= KeptChunkBytes)
                FSpare.push_back(std::move(chunk));
        }
        while (FSpare.size() > FReady) {
            extra.push_back(std::move(FSpare.back()));
            FSpare.pop_back();
        }
        missing = FReady - FSpare.size();
    }
    FBatch.clear();
    FBatchRecords = 0;
    extra.clear();
    PrepareSpares(missing);
}

void THistoryWriter::TopUpSpares()
{
    std::size_t missing = 0;
    {
        std::lock_guard<std::mutex> lock(FLock);
        FSparesShort = false;
        if (SparesShort())
            missing = FReady - FSpare.size();
    }
    PrepareSpares(missing);
}

void THistoryWriter::PrepareSpares(std::size_t Count)
{
    constexpr std::size_t Group = 8;
    std::vector<THistoryBatch> prepared;
    while (Count > 0) {
        const std::size_t now = std::min(Count, Group);
        prepared.resize(now);
        for (THistoryBatch& chunk : prepared)
            chunk.Prepare(ChunkRows, FChunkBytes);
        {
            std::lock_guard<std::mutex> lock(FLock);
            for (THistoryBatch& chunk : prepared)
                FSpare.push_back(std::move(chunk));
        }
        prepared.clear();
        Count -= now;
    }
}

void THistoryWriter::Flush()
{
    std::unique_lock<std::mutex> lock(FLock);
    const quint64 target = FAdded;
    FFlushRequested = true;
    FWake.notify_one();
    FDoneWake.wait(lock, [&] { return FDone >= target && !FFlushRequested; });
}

std::size_t THistoryWriter::SpareChunkCount() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FSpare.size();
}

bool THistoryWriter::Paused() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FPaused;
}

void THistoryWriter::Say(const QString& Text)
{
    if (FClosing)
        FCloseReport << Text;
    else if (FSink)
        FSink(Text);
}

void THistoryWriter::SayDropStart()
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (!DropStartUnsaid())
            return;
        FDropsSaid = true;
        FDropTotal += FDropped;
        FDropped = 0;
    }
    Say(QStringLiteral("History: %1 wait to be written, as many as are kept in memory; newer alerts are dropped "
                       "until writing catches up.")
            .arg(Alerts(MaxQueuedRecords)));
}

quint64 THistoryWriter::TakeDropTotal()
{
    const quint64 total = FDropTotal + FDropped;
    FDropTotal = 0;
    FDropped = 0;
    FDropsSaid = false;
    return total;
}

void THistoryWriter::BetweenChunks()
{
    TopUpSpares();
    SayDropStart();
}

void THistoryWriter::SaySetAside(const THistoryDatabase& Db)
{
    if (Db.SetAsideFileName().isEmpty() || Db.SetAsideFileName() == FSetAsideSaid)
        return;
    FSetAsideSaid = Db.SetAsideFileName();
    Say(QStringLiteral("History: the file %1 was damaged; it was set aside as %2 and a new one started.")
            .arg(FFileName, FSetAsideSaid));
}

bool THistoryWriter::EnsureOpen(std::unique_ptr<THistoryDatabase>& Db)
{
    if (Db && Db->IsOpen())
        return true;
    Db = std::make_unique<THistoryDatabase>(FFileName, THistoryDatabase::TMode::ReadWrite);
    SaySetAside(*Db);
    return Db->IsOpen();
}

bool THistoryWriter::WriteBatch(THistoryDatabase& Db)
{
    const std::function<void()> betweenChunks = [this] { BetweenChunks(); };
    bool written = Db.Insert(FBatch, betweenChunks);
    // Damage found by the write: the store has set the file aside and, when
    // IsOpen(), started a new one, which gets the batch (once: a new file
    // found damaged too is no longer the old file's fault).
    if (!written && Db.LastErrorWasDamage() && Db.IsOpen()) {
        SaySetAside(Db);
        written = Db.Insert(FBatch, betweenChunks);
    }
    SaySetAside(Db);
    return written;
}

void THistoryWriter::Run()
{
    // Named for top, perf and the debugger (at most 15 characters).
    pthread_setname_np(pthread_self(), ThreadName);
    RecycleBatch(); // the first spares, ready before the first alert
    std::unique_ptr<THistoryDatabase> db;
    bool pausedHere = false; // writer's copy of FPaused
    QString lastError;
    qint64 nextPruneMs = 0;  // prune at opening
    bool pruneUnfinished = false;
    // The first round at once: the file is opened before alerts come.
    auto roundDue = std::chrono::steady_clock::now();
    // Under FLock: a round is due before its time. Records piling up bring
    // it forward only while writes work: a paused writer would retry its
    // kept batch back to back, and more records change nothing for it.
    const auto roundWanted = [this] { return FStop || FFlushRequested || (!FPaused && FQueuedRecords >= BatchRows); };
    for (;;) {
        bool round = false;
        bool stop = false;
        bool flushRequested = false;
        {
            std::unique_lock<std::mutex> lock(FLock);
            FWake.wait_until(lock, roundDue, [&] { return roundWanted() || FSparesShort || DropStartUnsaid(); });
            round = roundWanted() || std::chrono::steady_clock::now() >= roundDue;
            if (round) {
                stop = FStop;
                flushRequested = FFlushRequested;
                // Everything queued joins the batch: a new one, or the one
                // kept while writes fail. Add keeps both within
                // MaxQueuedRecords together.
                if (FBatch.empty()) {
                    FBatch.swap(FQueue); // both keep their capacity
                } else {
                    for (THistoryBatch& chunk : FQueue)
                        FBatch.push_back(std::move(chunk));
                    FQueue.clear();
                }
                FBatchRecords += FQueuedRecords;
                FQueuedRecords = 0;
                FTakenRecords = FBatchRecords;
                FBatchEnd = FAdded;
            }
        }
        FClosing = stop;
        SayDropStart();
        if (!round) { // Add took most of the spares, or began to drop
            TopUpSpares();
            continue;
        }

        bool failed = false;
        if (!FBatch.empty() || pruneUnfinished || FClock() >= nextPruneMs) {
            failed = !EnsureOpen(db) || (!FBatch.empty() && !WriteBatch(*db));
            if (failed)
                lastError = db->ErrorText();
        }
        const std::size_t unwritten = failed ? FBatchRecords : 0;
        if (!failed) {
            RecycleBatch();
            if (db && db->IsOpen() && (pruneUnfinished || FClock() >= nextPruneMs)) {
                const qint64 deleted = db->PruneStep(FClock(), FSettings, PruneChunkRows);
                SaySetAside(*db);
                pruneUnfinished = deleted >= PruneChunkRows;
                if (!pruneUnfinished)
                    nextPruneMs = FClock() + PruneIntervalMs;
            }
        }
        const bool pausing = failed && !pausedHere && !stop;
        const bool resuming = !failed && pausedHere;
        pausedHere = failed;

        quint64 dropped = 0;
        {
            std::lock_guard<std::mutex> lock(FLock);
            FPaused = pausedHere;
            // A write made room: the drops said to start are over. The close
            // says every drop not said yet.
            if (!failed || stop)
                dropped = TakeDropTotal();
            // Written, or not written now (tried again next round): either
            // way a Flush() waiter learns that this round is over.
            FDone = FBatchEnd;
            if (flushRequested)
                FFlushRequested = false;
        }
        if (pausing)
            Say(QStringLiteral("History paused: %1. Alerts are kept in memory (up to %2) and written when writing works again.")
                    .arg(lastError, Alerts(MaxQueuedRecords)));
        if (unwritten > 0 && stop)
            Say(QStringLiteral("History: %1 could not be written before the end and will not be kept: %2.")
                    .arg(Alerts(unwritten), lastError));
        if (resuming)
            Say(dropped > 0 ? QStringLiteral("History: writing works again; %1 could not be kept.").arg(Alerts(dropped))
                            : QStringLiteral("History: writing works again."));
        else if (dropped > 0)
            Say(QStringLiteral("History: %1 could not be kept: more waited to be written than are kept in memory.")
                    .arg(Alerts(dropped)));
        FDoneWake.notify_all();
        if (stop)
            break;
        roundDue = std::chrono::steady_clock::now() + FRoundInterval;
    }
}
