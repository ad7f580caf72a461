// THistoryWriter: writes history records to the history file on a thread of
// its own, so that the thread that shows alerts never waits for the disk.
//
// Rules:
//   - The queue is a list of chunks (THistoryBatch, ChunkRows records each):
//     Add(THistoryBatch&) appends a whole chunk under a short lock and hands
//     back an emptied one, so adding never copies what is queued, however
//     far the writer lags. The writer thread takes the whole queue once a
//     round (every FlushIntervalMs by default; sooner when BatchRows records
//     wait), writes it in one transaction with one prepared statement and
//     keeps the emptied chunks for Add to hand back. Chunk memory is the writer's: it keeps about
//     twice the chunks of its last round ready (at least MinReadyChunks, at
//     most MaxReadyChunks, halving round by round after a burst), allocating
//     and touching new ones on its own thread and freeing extra ones there,
//     so the alert path neither allocates, nor takes page faults, nor frees
//     memory of the other thread. When fewer than half of them are left it
//     prepares more at once: woken by Add when it waits, between the chunks
//     of a batch when it writes. The alert path allocates only when it takes
//     chunks faster than that. A crash therefore loses at most the records
//     of the last round; everything committed survives it (write-ahead log).
//   - The file is opened (and pruned) as soon as the writer starts, not when
//     the first alerts come.
//   - A batch that cannot be written (disk full, an I/O error, the file
//     cannot be opened) pauses history: one message, the batch is kept and
//     tried again once a round (records that keep coming do not bring a
//     round forward while paused), and when a write works again history
//     resumes with one message.
//   - At most MaxQueuedRecords wait in all: the queue and the batch the
//     writer holds (being written, or kept while paused). Records beyond
//     are dropped as they come, the newest: deciding costs Add one
//     comparison, and the batch in hand, which the writer may be writing,
//     stays as it is. Drops are counted and said twice: once when they
//     start (the writer is woken for it, or says it between chunks of a
//     long write), and with their number when a write makes room again
//     (the resume message while paused).
//   - A damaged file is set aside and a new one started (THistoryDatabase),
//     at opening or when a write or prune finds the damage, with one
//     message; the batch in hand is written to the new file.
//   - Rows that THistorySettings no longer keeps are pruned in chunks of
//     PruneChunkRows between batches, at opening and every PruneIntervalMs.
//   - Messages go to the sink, called on the writer thread; those of the
//     close come from the destructor (below).
//
// Lifetime: the destructor is the clean close: it writes what is queued and
// ends the thread. What the close could not write (a failing disk, a lock
// held past the busy timeout) is said, with the number of records lost, on
// standard error and to the sink, called on the destructor's thread once
// the writer thread has ended (an event loop may no longer run to carry a
// message from another thread).
#pragma once

#include "History/HistoryStore.h"
#include "ThreadAnnotations.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class THistoryWriter {
public:
    using TMessageSink = std::function<void(const QString& Text)>;
    using TClock = std::function<qint64()>; // UTC milliseconds

    static constexpr int FlushIntervalMs = 500;
    static constexpr std::size_t BatchRows = 65536;
    static constexpr int PruneIntervalMs = 60 * 1000;
    static constexpr int PruneChunkRows = 20000;
    static constexpr std::size_t MaxQueuedRecords = 1000000; // waiting in all: queue and batch
    static constexpr std::size_t ChunkRows = 256;
    static constexpr std::size_t MinReadyChunks = 8;
    static constexpr std::size_t MaxReadyChunks = 256;
    // A written chunk holding more than this is let go, not kept as a spare.
    static constexpr std::size_t KeptChunkBytes = 1 << 20;
    static constexpr const char* ThreadName = "BrenikHistory";

    // Opens FileName on the writer thread. Clock gives "now" for pruning by
    // age (default: the system clock). RoundInterval is how long records may
    // wait to be written when fewer than BatchRows come (tests lengthen it).
    THistoryWriter(const QString& FileName, const THistorySettings& Settings, TMessageSink Sink = {}, TClock Clock = {},
        std::chrono::milliseconds RoundInterval = std::chrono::milliseconds(FlushIntervalMs));
    ~THistoryWriter();
    THistoryWriter(const THistoryWriter&) = delete;
    THistoryWriter& operator=(const THistoryWriter&) = delete;

    // Any thread; never waits for the disk.
    // Queues Records as one chunk; Records is left empty (a spare chunk when
    // there is one, with its capacity). One lock for all of them. Records
    // beyond MaxQueuedRecords waiting are dropped (and counted).
    void Add(THistoryBatch& Records) EXCLUDES(FLock);
    // One record, its bytes copied into the last chunk (tests, tools).
    void Add(const THistoryRecordView& Record) EXCLUDES(FLock);
    void Add(const THistoryRecord& Record);
    // Waits until every record added before has been written or found
    // unwritable, and one prune step has run (tests, shutdown).
    void Flush() EXCLUDES(FLock);
    // True while writes fail.
    bool Paused() const EXCLUDES(FLock);
    // Empty chunks ready for Add to hand back (tests, diagnostics).
    std::size_t SpareChunkCount() const EXCLUDES(FLock);

private:
    // The writer thread: rounds until the stop, each one a wait for work
    // (WaitForRound), the batch written (WriteRound) and its outcome settled
    // and said (EndRound).
    void Run();
    // What the round that WaitForRound started was asked for.
    struct TRoundOrder {
        bool Stop = false;           // the last round: the destructor waits
        bool FlushRequested = false; // a Flush() waits for this round
    };
    // Waits until a round is wanted or Due has come: the queue has then joined
    // the batch, and the order says what the round is for. Nothing when Add
    // took most of the spares or began to drop first.
    std::optional<TRoundOrder> WaitForRound(std::chrono::steady_clock::time_point Due) EXCLUDES(FLock);
    // A round is due before its time. Records piling up bring it forward
    // only while writes work: a paused writer would retry its kept batch back
    // to back, and more records change nothing for it.
    bool RoundWanted() const REQUIRES(FLock)
    {
        return FStop || FFlushRequested || (!FPaused && FQueuedRecords >= BatchRows);
    }
    // Everything queued joins the batch: a new one, or the one kept while
    // writes fail.
    void TakeQueue() REQUIRES(FLock);
    // Writes the batch (opening the file when it is not open) and, when it is
    // written, recycles its chunks and runs a prune step when one is due.
    // False when the file could not be opened or the batch not written: the
    // batch is then kept for the next round.
    bool WriteRound();
    // Runs a prune step and sets when the next one is due.
    void PruneStep();
    // Settles the round: paused or not, drops counted, Flush() waiters told;
    // says what changed.
    void EndRound(const TRoundOrder& Order, bool Written) EXCLUDES(FLock);
    // Opens the file unless it is open; false when it cannot be opened.
    bool EnsureOpen();
    // Writes the batch; into a new file once when the write found the file
    // damaged and the store started one.
    bool WriteBatch(THistoryDatabase& Db);
    // Says where Db set a damaged file aside, once per file.
    void SaySetAside(const THistoryDatabase& Db);
    // Called between the chunks of a write: spares topped up, the start of
    // drops said.
    void BetweenChunks() EXCLUDES(FLock);
    // Says that drops started when Add dropped records since last said.
    void SayDropStart() EXCLUDES(FLock);
    // Ends the drops said so far: their number (0: none).
    quint64 TakeDropTotal() REQUIRES(FLock);
    // Gives Empty (an empty chunk) a spare's buffers when there is one.
    void TakeSpare(THistoryBatch& Empty) REQUIRES(FLock);
    // Empties the written batch, keeps as many of its chunks as spares as the
    // next round will want (FSparesWanted), prepares more when they are short
    // and frees the rest, all outside the lock but for the hand-over.
    void RecycleBatch() EXCLUDES(FLock);
    // Fewer than half of the spares wanted are left.
    bool SparesShort() const REQUIRES(FLock) { return FSpare.size() < FSparesWanted / 2; }
    // Add dropped records that the writer has not said yet.
    bool DropStartUnsaid() const REQUIRES(FLock) { return FDropped > 0 && !FDropsSaid; }
    // Records dropped by Add: wakes the writer at the first of a run.
    bool NoteDropped(std::size_t Count) REQUIRES(FLock);
    // Prepares spares up to FSparesWanted when SparesShort().
    void TopUpSpares() EXCLUDES(FLock);
    // Prepares Count spares outside the lock, handing them over a few at a
    // time so that Add can take the first ones while the rest are made.
    void PrepareSpares(std::size_t Count) EXCLUDES(FLock);
    // To the sink; in the last round, kept for the destructor instead.
    void Say(const QString& Text);

    const QString FFileName;
    const THistorySettings FSettings;
    const TMessageSink FSink;
    const TClock FClock;
    const std::chrono::milliseconds FRoundInterval;

    // Kept apart (a cache line each group): the alert path writes the queue
    // at every Add() and the writer reads its batch at every row; on one
    // line, each would keep taking the line from the other's core.
    static constexpr std::size_t CacheLine = 64;

    // Shared, under FLock (the compiler checks it: Shared/ThreadAnnotations.h).
    alignas(CacheLine) mutable TMutex FLock;
    std::condition_variable FWake;     // the writer: work or stop
    std::condition_variable FDoneWake; // Flush(): a round is done
    std::vector<THistoryBatch> FQueue GUARDED_BY(FLock); // chunks, oldest first
    std::size_t FQueuedRecords GUARDED_BY(FLock) = 0;
    std::size_t FTakenRecords GUARDED_BY(FLock) = 0; // in the writer's batch: they wait too
    std::vector<THistoryBatch> FSpare GUARDED_BY(FLock); // empty chunks with room, ready for Add
    std::size_t FSparesWanted GUARDED_BY(FLock) = MinReadyChunks; // set by the writer each round
    // Add found SparesShort() and woke the writer; cleared when it tops up.
    bool FTopUpAsked GUARDED_BY(FLock) = false;
    quint64 FAdded GUARDED_BY(FLock) = 0;      // records added so far (sequence)
    quint64 FDone GUARDED_BY(FLock) = 0;       // records whose fate is settled
    quint64 FDropped GUARDED_BY(FLock) = 0;    // dropped, not yet counted by the writer
    bool FDropsSaid GUARDED_BY(FLock) = false; // the writer has said that drops started
    bool FFlushRequested GUARDED_BY(FLock) = false;
    bool FStop GUARDED_BY(FLock) = false;
    bool FPaused GUARDED_BY(FLock) = false; // written by the writer only

    // Writer thread only.
    alignas(CacheLine) std::vector<THistoryBatch> FBatch; // chunks being written
    std::size_t FBatchRecords = 0;
    quint64 FBatchEnd = 0; // FAdded when the batch was taken
    std::size_t FChunkBytes = ChunkRows * 256;   // room a new chunk gets (learnt)
    std::unique_ptr<THistoryDatabase> FDb; // opened by the first round; closed as the thread ends
    // FClock() time from which the next prune step is due: 0 at opening, the
    // lowest value while the last step left rows to prune.
    qint64 FNextPruneMs = 0;
    quint64 FDropTotal = 0; // counted since drops were said to start
    QString FSetAsideSaid;  // the damaged file last said to be set aside
    bool FClosing = false;  // the last round: Say keeps its messages
    QStringList FCloseReport; // said by the destructor, after the thread ends

    std::thread FThread; // last: starts after everything above exists
};
