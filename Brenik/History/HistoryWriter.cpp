#include "HistoryWriter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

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
        TMutexLock lock(FLock);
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
        TMutexLock lock(FLock);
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
            if (!FTopUpAsked && SparesShort()) {
                FTopUpAsked = true;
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
        TMutexLock lock(FLock);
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
        TMutexLock lock(FLock);
        FTakenRecords = 0;
        FSparesWanted = std::clamp(std::max(2 * chunks, FSparesWanted / 2), MinReadyChunks, MaxReadyChunks);
        FTopUpAsked = false;
        for (THistoryBatch& chunk : FBatch) {
            if (FSpare.size() >= FSparesWanted)
                break;
            if (chunk.Capacity() <= KeptChunkBytes)
                FSpare.push_back(std::move(chunk));
        }
        while (FSpare.size() > FSparesWanted) {
            extra.push_back(std::move(FSpare.back()));
            FSpare.pop_back();
        }
        missing = FSparesWanted - FSpare.size();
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
        TMutexLock lock(FLock);
        FTopUpAsked = false;
        if (SparesShort())
            missing = FSparesWanted - FSpare.size();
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
            TMutexLock lock(FLock);
            for (THistoryBatch& chunk : prepared)
                FSpare.push_back(std::move(chunk));
        }
        prepared.clear();
        Count -= now;
    }
}

void THistoryWriter::Flush()
{
    TMutexLock lock(FLock);
    const quint64 target = FAdded;
    FFlushRequested = true;
    FWake.notify_one();
    while (FDone < target || FFlushRequested)
        lock.Wait(FDoneWake);
}

std::size_t THistoryWriter::SpareChunkCount() const
{
    TMutexLock lock(FLock);
    return FSpare.size();
}

bool THistoryWriter::Paused() const
{
    TMutexLock lock(FLock);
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
        TMutexLock lock(FLock);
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

bool THistoryWriter::EnsureOpen()
{
    if (FDb && FDb->IsOpen())
        return true;
    FDb = std::make_unique<THistoryDatabase>(FFileName, THistoryDatabase::TMode::ReadWrite);
    SaySetAside(*FDb);
    return FDb->IsOpen();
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
    // The first round at once: the file is opened before alerts come.
    auto roundDue = std::chrono::steady_clock::now();
    for (;;) {
        const std::optional<TRoundOrder> order = WaitForRound(roundDue);
        FClosing = order && order->Stop;
        SayDropStart();
        if (!order) { // Add took most of the spares, or began to drop
            TopUpSpares();
            continue;
        }
        EndRound(*order, WriteRound());
        if (order->Stop)
            break;
        roundDue = std::chrono::steady_clock::now() + FRoundInterval;
    }
    FDb.reset(); // closed on this thread, before the destructor says what the close lost
}

std::optional<THistoryWriter::TRoundOrder> THistoryWriter::WaitForRound(std::chrono::steady_clock::time_point Due)
{
    TMutexLock lock(FLock);
    bool timedOut = false;
    while (!timedOut && !RoundWanted() && !FTopUpAsked && !DropStartUnsaid())
        timedOut = !lock.WaitUntil(FWake, Due);
    if (!RoundWanted() && std::chrono::steady_clock::now() < Due)
        return std::nullopt;
    const TRoundOrder order{FStop, FFlushRequested};
    TakeQueue();
    return order;
}

void THistoryWriter::TakeQueue()
{
    // Add keeps the queue and the kept batch within MaxQueuedRecords together.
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

bool THistoryWriter::WriteRound()
{
    const bool pruneDue = FClock() >= FNextPruneMs;
    if (!FBatch.empty() || pruneDue) {
        if (!EnsureOpen() || (!FBatch.empty() && !WriteBatch(*FDb)))
            return false;
    }
    RecycleBatch();
    // The file is open here: opening it was part of the round.
    if (pruneDue)
        PruneStep();
    return true;
}

void THistoryWriter::PruneStep()
{
    const qint64 deleted = FDb->PruneStep(FClock(), FSettings, PruneChunkRows);
    SaySetAside(*FDb);
    FNextPruneMs = deleted >= PruneChunkRows ? std::numeric_limits<qint64>::min() : FClock() + PruneIntervalMs;
}

void THistoryWriter::EndRound(const TRoundOrder& Order, bool Written)
{
    bool pausing = false;
    bool resuming = false;
    quint64 dropped = 0;
    {
        TMutexLock lock(FLock);
        pausing = !Written && !FPaused && !Order.Stop;
        resuming = Written && FPaused;
        FPaused = !Written;
        // A write made room: the drops said to start are over. The close
        // says every drop not said yet.
        if (Written || Order.Stop)
            dropped = TakeDropTotal();
        // Written, or not written now (tried again next round): either
        // way a Flush() waiter learns that this round is over.
        FDone = FBatchEnd;
        if (Order.FlushRequested)
            FFlushRequested = false;
    }
    // Not written: the batch is kept whole, and the store tells why.
    const QString error = Written ? QString() : FDb->ErrorText();
    if (pausing)
        Say(QStringLiteral("History paused: %1. Alerts are kept in memory (up to %2) and written when writing works again.")
                .arg(error, Alerts(MaxQueuedRecords)));
    if (!Written && FBatchRecords > 0 && Order.Stop)
        Say(QStringLiteral("History: %1 could not be written before the end and will not be kept: %2.")
                .arg(Alerts(FBatchRecords), error));
    if (resuming)
        Say(dropped > 0 ? QStringLiteral("History: writing works again; %1 could not be kept.").arg(Alerts(dropped))
                        : QStringLiteral("History: writing works again."));
    else if (dropped > 0)
        Say(QStringLiteral("History: %1 could not be kept: more waited to be written than are kept in memory.")
                .arg(Alerts(dropped)));
    FDoneWake.notify_all();
}
