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

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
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
    void Add(THistoryBatch& Records);
    // One record, its bytes copied into the last chunk (tests, tools).
    void Add(const THistoryRecordView& Record);
    void Add(const THistoryRecord& Record);
    // Waits until every record added before has been written or found
    // unwritable, and one prune step has run (tests, shutdown).
    void Flush();
    // True while writes fail.
    bool Paused() const;
    // Empty chunks ready for Add to hand back (tests, diagnostics).
    std::size_t SpareChunkCount() const;

private:
    void Run();
    bool EnsureOpen(std::unique_ptr<THistoryDatabase>& Db);
    // Writes the batch; into a new file once when the write found the file
    // damaged and the store started one.
    bool WriteBatch(THistoryDatabase& Db);
    // Says where Db set a damaged file aside, once per file.
    void SaySetAside(const THistoryDatabase& Db);
    // Called between the chunks of a write: spares topped up, the start of
    // drops said.
    void BetweenChunks();
    // Says that drops started when Add dropped records since last said.
    void SayDropStart();
    // Ends the drops said so far: their number (0: none). Under FLock.
    quint64 TakeDropTotal();
    // Gives Empty (an empty chunk) a spare's buffers when there is one.
    // Under FLock.
    void TakeSpare(THistoryBatch& Empty);
    // Empties the written batch, keeps as many of its chunks as spares as the
    // next round will want (FReady), prepares more when they are short and
    // frees the rest, all outside the lock but for the hand-over.
    void RecycleBatch();
    // Fewer than half of the spares wanted are left. Under FLock.
    bool SparesShort() const { return FSpare.size() < FReady / 2; }
    // Add dropped records that the writer has not said yet. Under FLock.
    bool DropStartUnsaid() const { return FDropped > 0 && !FDropsSaid; }
    // Records dropped by Add: wakes the writer at the first of a run. Under
    // FLock.
    bool NoteDropped(std::size_t Count);
    // Prepares spares up to FReady when SparesShort().
    void TopUpSpares();
    // Prepares Count spares outside the lock, handing them over a few at a
    // time so that Add can take the first ones while the rest are made.
    void PrepareSpares(std::size_t Count);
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

    // Shared, under FLock.
    alignas(CacheLine) mutable std::mutex FLock;
    std::condition_variable FWake;     // the writer: work or stop
    std::condition_variable FDoneWake; // Flush(): a round is done
    std::vector<THistoryBatch> FQueue; // chunks, oldest first
    std::size_t FQueuedRecords = 0;
    std::size_t FTakenRecords = 0; // in the writer's batch: they wait too
    std::vector<THistoryBatch> FSpare; // empty chunks with room, ready for Add
    std::size_t FReady = MinReadyChunks; // spares wanted (set by the writer)
    bool FSparesShort = false; // Add found fewer than FReady / 2: wakes the writer
    quint64 FAdded = 0;      // records added so far (sequence)
    quint64 FDone = 0;       // records whose fate is settled
    quint64 FDropped = 0;    // dropped, not yet counted by the writer
    bool FDropsSaid = false; // the writer has said that drops started
    bool FFlushRequested = false;
    bool FStop = false;
    bool FPaused = false;

    // Writer thread only.
    alignas(CacheLine) std::vector<THistoryBatch> FBatch; // chunks being written
    std::size_t FBatchRecords = 0;
    quint64 FBatchEnd = 0; // FAdded when the batch was taken
    std::size_t FChunkBytes = ChunkRows * 256;   // room a new chunk gets (learnt)
    quint64 FDropTotal = 0; // counted since drops were said to start
    QString FSetAsideSaid;  // the damaged file last said to be set aside
    bool FClosing = false;  // the last round: Say keeps its messages
    QStringList FCloseReport; // said by the destructor, after the thread ends

    std::thread FThread; // last: starts after everything above exists
};
