// THistoryDatabase: the alert history kept in an SQLite file, one row per
// alert that at least one alert window applied.
//
// File: ${XDG_DATA_HOME:-~/.local/share}/Quillet/BrenikAlerts/history.sqlite
// (HistoryFileName), write-ahead log, PRAGMA user_version 3:
//
//   alerts(id INTEGER PRIMARY KEY,     -- grows with every row: newest = largest
//          received_ms INTEGER,        -- when the client received it, UTC ms
//          category BLOB,              -- the message's category line
//          w_id INTEGER,               -- the alert's "w_id" (-1: none)
//          windows TEXT,               -- titles of the windows that showed it, "; "-joined
//          symbol BLOB,                -- "symbol", or "symbol0" for a points top list
//          symbol_key BLOB,            -- symbol with ASCII letters in upper case
//          fields BLOB)                -- the field line exactly as received
//     rows are appended in id order, the cheapest write SQLite has; the
//     table has no index.
//   alerts_by_symbol(symbol_key BLOB, last_id INTEGER, first_id INTEGER,
//          ids BLOB,                   -- the ids after first_id, ascending,
//                                      -- each as a varint of its step from the one before
//          PRIMARY KEY(symbol_key, last_id)) WITHOUT ROWID
//     one row per symbol and transaction: the ids of that symbol's rows
//     written by it. A transaction adds one row per symbol it wrote instead
//     of one index entry per alert in random order (the cost of the old
//     layout). An id whose row was pruned is skipped when read.
//     index alerts_by_symbol_age(last_id): pruning finds spent rows.
//   alerts_by_window(w_id INTEGER, last_id, first_id, ids,
//          PRIMARY KEY(w_id, last_id)) WITHOUT ROWID
//     the same by window: one row per window and transaction (an index
//     entry per alert cost the writer a fifth of its rate).
//     index alerts_by_window_age(last_id).
//   alerts_time_steps(id INTEGER PRIMARY KEY)
//     the rows whose received_ms is below the row before theirs (the clock
//     was set back). Between two of them received_ms never goes down, so a
//     time range is found by binary search over ids within each such run:
//     exact, with no index on time.
//
// Searches: a symbol prefix merges the matching alerts_by_symbol rows by id;
// without one, a window's rows come from its alerts_by_window rows, and with
// neither, rows are read down (or up) the ids; either way within the id range
// of a time range. Each search pages by id ("rows
// older than the last one shown"), so none loads more than one page.
//
// Files of the oldest layout (user_version 0: the same table with indexes
// (symbol_key, id), (w_id, id) and (received_ms)) open as they are and are
// read through those indexes; the writer converts them in steps between its
// batches (PruneStep): it fills alerts_by_symbol, alerts_by_window and
// alerts_time_steps from the rows, oldest first, keeping its place in
// history_migration, and when it reaches the newest row drops the three
// indexes and sets user_version 3, in the step's transaction. Files of
// layout 2 (the symbol tables, and the index alerts_window(w_id, id) unless
// written before it existed) are searched as they are, a window through
// that index, while the writer fills alerts_by_window in the same way from
// the rows that were there when it began (window_lists_migration; it lists
// every later row itself), then drops the index and sets user_version 3.
// No row is copied or lost; a reader sees one layout or the other, whole.
//
// Damage: a file that SQLite cannot read as a database, found at opening or
// by any later statement (SQLITE_CORRUPT, SQLITE_NOTADB: a file whose first
// page is sound opens, and its damaged table or index pages show only when a
// statement reads them), is renamed to
// "history.sqlite.damaged-<yyyyMMdd-HHmmss>" with its -wal and -shm
// companions, and a new, empty database is started in its place (read-write
// mode only: the writer owns the file). SetAsideFileName() then names where
// the old one went. A read-only connection only reports the damage
// (LastErrorWasDamage()) and closes; the file is set aside when the writer's
// own statements find it.
//
// Threads: one object per thread; SQLite's own locking lets a writer and
// readers on other connections work at once (write-ahead log).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

class TIniFile;
struct sqlite3;
struct sqlite3_stmt;

// ZVR.ini section "History".
struct THistorySettings {
    static constexpr int DefaultKeepDays = 30;
    static constexpr qint64 DefaultMaxRows = 5000000;

    bool Enabled = true;                  // "Enabled": anything but 0 keeps history
    int KeepDays = DefaultKeepDays;       // "KeepDays": rows older are pruned; 0 or less keeps all
    qint64 MaxRows = DefaultMaxRows;      // "MaxRows": the oldest rows beyond are pruned; 0 or less: no limit

    // Values that are not integers keep their defaults.
    static THistorySettings FromIni(const TIniFile& Ini);
};

// Now, in UTC milliseconds since the epoch: the clock that stamps records,
// read for every alert (the system clock directly, without QDateTime's
// detour).
qint64 HistoryNowMs();

// The history file of this user: $XDG_DATA_HOME (or ~/.local/share when unset
// or empty) + "/Quillet/BrenikAlerts/history.sqlite".
QString HistoryFileName();

// A record made by hand (tests, tools): owns its bytes. Category, symbol and
// field line are cut out when it is written.
struct THistoryRecord {
    qint64 ReceivedMs = 0;
    qint32 WindowId = -1;
    QByteArray Message; // category line, CR LF, field line
    QString Windows;    // the titles of the windows that applied it
};

// A record as the writer stores it: views of bytes kept elsewhere.
struct THistoryRecordView {
    qint64 ReceivedMs = 0;
    qint32 WindowId = -1;
    QByteArrayView Message; // category line, CR LF, field line
    QByteArrayView Windows; // the titles, "; "-joined, UTF-8
};

// Records packed into one byte buffer and one table: adding a record copies
// its bytes and, once the buffers have grown to a batch's size, allocates
// nothing; clear() keeps the capacity. The alert path fills one on the GUI
// thread and the writer's thread empties it, so no record's memory is
// allocated on one thread and freed on the other.
class THistoryBatch {
public:
    void Add(const THistoryRecordView& Record)
    {
        FItems.push_back({Record.ReceivedMs, Record.WindowId, FBytes.size(), std::size_t(Record.Message.size()),
            std::size_t(Record.Windows.size())});
        FBytes.append(Record.Message.data(), std::size_t(Record.Message.size()));
        FBytes.append(Record.Windows.data(), std::size_t(Record.Windows.size()));
    }
    void Add(const THistoryRecord& Record);
    // Room for Records records of Bytes bytes in all, so that filling a new
    // batch does not grow its buffers step by step.
    void Reserve(std::size_t Records, std::size_t Bytes);
    // Reserve, and every page of that room written once, so that filling the
    // batch takes no page faults on the thread that fills it.
    void Prepare(std::size_t Records, std::size_t Bytes);
    void Clear();
    // Keeps the first Records records (all when it holds fewer).
    void Truncate(std::size_t Records);
    void Swap(THistoryBatch& Other) noexcept;

    std::size_t Size() const { return FItems.size(); }
    std::size_t Bytes() const { return FBytes.size(); } // of the records held
    bool Empty() const { return FItems.empty(); }
    // Bytes held, used or not.
    std::size_t Capacity() const { return FBytes.capacity() + FItems.capacity() * sizeof(TItem); }
    // Valid until the batch changes.
    THistoryRecordView operator[](std::size_t Index) const;

private:
    struct TItem {
        qint64 ReceivedMs;
        qint32 WindowId;
        std::size_t At;          // in FBytes: the message, then the titles
        std::size_t MessageSize;
        std::size_t WindowsSize;
    };
    std::vector<TItem> FItems;
    std::string FBytes;
};

struct THistoryRow {
    qint64 Id = 0;
    qint64 ReceivedMs = 0;
    QByteArray Category;
    qint32 WindowId = -1;
    QString Windows;
    QByteArray Symbol;
    QByteArray Fields;
};

struct THistoryFilter {
    QByteArray SymbolPrefix;        // case-insensitive (ASCII) prefix; empty: any
    std::optional<qint32> WindowId; // only this "w_id"
    std::optional<qint64> FromMs;   // received at or after
    std::optional<qint64> ToMs;     // received at or before
};

class THistoryDatabase {
public:
    enum class TMode { ReadWrite, ReadOnly };

    // ReadWrite creates the folder, the file and the table as needed and sets
    // a damaged file aside. ReadOnly opens an existing file only (an absent
    // file is no error: IsOpen() is false and ErrorText() empty).
    //
    // A call below that finds the file damaged fails, closes the connection
    // and, in ReadWrite mode, sets the file aside and starts a new one before
    // it returns: LastErrorWasDamage() and ErrorText() tell of the damage,
    // SetAsideFileName() where the file went, and IsOpen() whether the new
    // one is ready for the call to be made again.
    THistoryDatabase(const QString& FileName, TMode Mode);
    ~THistoryDatabase();
    THistoryDatabase(const THistoryDatabase&) = delete;
    THistoryDatabase& operator=(const THistoryDatabase&) = delete;

    bool IsOpen() const { return FDb != nullptr; }
    // ReadWrite: the file is still of the older layout, being converted.
    bool Converting() const { return FConverting; }
    const QString& FileName() const { return FFileName; }
    // Why the last operation failed; empty after success.
    const QString& ErrorText() const { return FErrorText; }
    // Where a damaged file was last moved; empty when none was.
    const QString& SetAsideFileName() const { return FSetAsideFileName; }
    // The last operation failed because the file is damaged (not full, not
    // locked).
    bool LastErrorWasDamage() const { return FDamage; }

    // Writes all Records in one transaction: all or nothing. False (and
    // ErrorText) on failure, with the database as before. AfterChunk, when
    // given, is called after each chunk's rows (the writer keeps its spare
    // chunks topped up there while a long batch is written).
    bool Insert(std::span<const THistoryBatch> Chunks, const std::function<void()>& AfterChunk = {});
    bool Insert(const THistoryBatch& Records) { return Insert(std::span<const THistoryBatch>(&Records, 1)); }
    bool Insert(const std::vector<THistoryRecord>& Records);

    // Deletes at most ChunkRows of the rows that Settings no longer keeps
    // (older than KeepDays before NowMs, or the oldest beyond MaxRows), of
    // each of its two kinds. The larger number deleted of the two (less than
    // ChunkRows: done), or -1 on failure. A file of an older layout is
    // converted (or its window lists filled) a step at a time first:
    // ChunkRows while that is not finished.
    qint64 PruneStep(qint64 NowMs, const THistorySettings& Settings, int ChunkRows);

    // Newest first: at most Limit rows of Filter with id below BeforeId
    // (0: from the newest).
    QList<THistoryRow> Query(const THistoryFilter& Filter, qint64 BeforeId, int Limit);
    // Newest first: at most Limit rows of Filter with id above AfterId.
    QList<THistoryRow> QueryNewer(const THistoryFilter& Filter, qint64 AfterId, int Limit);
    // Rows of Filter (for progress; -1 on failure).
    qint64 Count(const THistoryFilter& Filter);
    // Oldest first: every row of Filter, until Visit returns false. False on
    // a database failure.
    bool ForEach(const THistoryFilter& Filter, const std::function<bool(const THistoryRow&)>& Visit);
    qint64 RowCount();

private:
    // Declared first in a call that runs statements, so that it acts once
    // every statement of the call is finalized: starts the call with no
    // error, and ends it by closing the connection, and setting the file
    // aside, when the call found damage.
    struct TDamageCheck;

    bool Open(TMode Mode);
    void Close();
    // After a call found damage: closes the connection and, in ReadWrite
    // mode, sets the file aside and opens a new one, keeping the error.
    void SetAsideAfterDamage();
    bool Exec(const char* Sql);
    // One row of Insert's transaction; Key is scratch space.
    bool InsertRow(const THistoryRecordView& Record, std::string& Key);
    // Rolls back the open transaction, keeping the error; returns false.
    bool AbandonTransaction();
    bool Fail(const char* What);
    bool SetAside();
    sqlite3_stmt* Prepare(const QByteArray& Sql);
    // How a file's rows are found: the oldest layout's indexes, the
    // symbols' lists and perhaps an index by window (layout 2), or the
    // symbols' and windows' lists (the current layout).
    enum class TLayout { Indexes, SymbolLists, Lists };
    std::optional<TLayout> Layout();
    // The index that finds a page of Filter's rows, newest first, fastest.
    QByteArray PageIndexFor(const THistoryFilter& Filter);
    // In a file of layout 2: " INDEXED BY alerts_window" for a window filter
    // where the file has the window index, else empty; nullopt on an error.
    std::optional<QByteArray> WindowIndexFor(const THistoryFilter& Filter);
    QList<THistoryRow> Select(const THistoryFilter& Filter, const char* IdCondition, qint64 Id, bool Descending, int Limit);
    // Query (ids below Id) or QueryNewer (above Id), in either layout.
    QList<THistoryRow> Page(const THistoryFilter& Filter, bool Newer, qint64 Id, int Limit);
    // A file of layout 2 or later (Layout): calls Visit with each row of
    // Filter whose id lies between Low and High (both excluded), ids going
    // down or up, the statement's columns being ColumnList, until Visit
    // returns false. False on a database failure.
    bool Scan(const THistoryFilter& Filter, TLayout Layout, qint64 Low, qint64 High, bool Descending,
        const char* ColumnList, const std::function<bool(sqlite3_stmt*)>& Visit);
    // The runs of ids within which received_ms never goes down, oldest
    // first; empty when there are no rows.
    bool TimeRuns(std::vector<std::pair<qint64, qint64>>& Runs);
    // The first id in [First, Last] whose received_ms is at least Ms
    // (above Ms when Above); Last + 1 when none is. -1 on failure.
    qint64 FirstIdReaching(qint64 First, qint64 Last, qint64 Ms, bool Above);
    // Narrows the ids between Low and High (excluded) to Filter's time
    // range; false on failure.
    bool NarrowToTimes(const THistoryFilter& Filter, qint64& Low, qint64& High);
    // Writes the symbol rows of the ids collected in FKeyedIds, then forgets
    // them.
    bool WriteSymbolRows();
    // Writes the window rows of the ids collected in FWindowLists, then
    // forgets them.
    bool WriteWindowRows();
    // Notes row Id of SymbolKey and WindowId, received at Ms, for
    // WriteSymbolRows and WriteWindowRows, and a clock step before it.
    bool NoteRow(qint64 Id, qint64 Ms, QByteArrayView SymbolKey, qint32 WindowId);
    // Notes row Id of WindowId for WriteWindowRows; ids come in rising order.
    void NoteWindowRow(qint64 Id, qint32 WindowId);
    // Forgets what NoteRow noted (a transaction given up).
    void ForgetNotedRows();
    qint64 PruneOlderLayout(qint64 NowMs, const THistorySettings& Settings, int ChunkRows);
    qint64 PruneCurrentLayout(qint64 NowMs, const THistorySettings& Settings, int ChunkRows);
    // One step of converting the oldest layout: at most Rows rows. False on
    // failure; FConverting false once done.
    bool ConvertStep(int Rows);
    // One step of listing the rows of a file of layout 2 by window: at most
    // Rows rows. False on failure; FFillingWindowLists false once done.
    bool FillWindowListsStep(int Rows);

    QString FFileName;
    TMode FMode;
    sqlite3* FDb = nullptr;
    sqlite3_stmt* FInsert = nullptr; // prepared once, reused for every row
    sqlite3_stmt* FInsertSymbolRow = nullptr;
    sqlite3_stmt* FInsertWindowRow = nullptr;
    sqlite3_stmt* FInsertTimeStep = nullptr;
    bool FConverting = false; // ReadWrite: the oldest layout, not converted yet
    bool FFillingWindowLists = false; // ReadWrite: layout 2, its window lists not filled yet
    // The writer's rows of the transaction under way, for alerts_by_symbol:
    // their keys one after the other in FKeys.
    struct TKeyedId {
        qint64 Id;
        std::size_t At;
        std::size_t Size;
    };
    std::vector<TKeyedId> FKeyedIds;
    std::string FKeys;
    // ... and for alerts_by_window: each window's ids, packed as they come.
    struct TWindowList {
        qint32 WindowId;
        qint64 First;
        qint64 Last;
        std::string Ids; // after First, each as the step from the one before
    };
    std::vector<TWindowList> FWindowLists;
    std::unordered_map<qint32, std::size_t> FWindowListAt; // index in FWindowLists
    std::string FIdBytes; // scratch: one symbol row's ids
    std::optional<qint64> FLastMs; // received_ms of the newest row, once read
    QByteArray FSymbolStorage;       // a row's decoded symbol, when it needs decoding
    QString FErrorText;
    QString FSetAsideFileName;
    bool FDamage = false;
};

// Symbol as the index keeps it: ASCII letters in upper case.
QByteArray HistorySymbolKey(QByteArrayView Symbol);
// The symbol a row is kept under: the field line's "symbol", or "symbol0"
// when that is empty (a points top list: its first symbol), read as
// TParsedAlert::Field reads them. A view of Fields, or of Storage when the
// value needed decoding.
QByteArrayView HistorySymbolOf(QByteArrayView Fields, QByteArray& Storage);
