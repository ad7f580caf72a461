#include "HistoryStore.h"

#include "IniFiles.h"
#include "Pipeline/ParsedAlert.h"
#include "UrlEncode.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <queue>
#include <string_view>

namespace {

// Waits this long for a lock held by another connection (a reader that is
// checkpointing, an export) before a statement gives up.
constexpr int BusyTimeoutMs = 2000;
constexpr qint64 MsPerDay = 24LL * 60 * 60 * 1000;

// The layout of a file: PRAGMA user_version. Files of the oldest layout
// (0) have the alerts table with three indexes and nothing else; those of
// layout 2 have the symbol tables, and a window's rows are found through an
// index on the alerts table (or row by row, when written before it existed).
constexpr int SymbolListsLayout = 2;
constexpr int CurrentLayout = 3;

// The tables that the current layout adds to the older one.
const char* const SymbolTables =
    "CREATE TABLE IF NOT EXISTS alerts_by_symbol("
    " symbol_key BLOB NOT NULL,"
    " last_id INTEGER NOT NULL,"
    " first_id INTEGER NOT NULL,"
    " ids BLOB NOT NULL,"
    " PRIMARY KEY(symbol_key, last_id)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS alerts_by_symbol_age ON alerts_by_symbol(last_id);"
    "CREATE TABLE IF NOT EXISTS alerts_time_steps(id INTEGER PRIMARY KEY);";

// A window's rows as the symbols' are kept: one row per window and
// transaction with the ids of its rows, packed. An index entry per row cost
// the writer a fifth of its rate; without either, a window that alerts rarely
// is found only by reading every row.
const char* const WindowTables =
    "CREATE TABLE IF NOT EXISTS alerts_by_window("
    " w_id INTEGER NOT NULL,"
    " last_id INTEGER NOT NULL,"
    " first_id INTEGER NOT NULL,"
    " ids BLOB NOT NULL,"
    " PRIMARY KEY(w_id, last_id)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS alerts_by_window_age ON alerts_by_window(last_id);";

const char* const AlertsTable =
    "CREATE TABLE alerts("
    " id INTEGER PRIMARY KEY,"
    " received_ms INTEGER NOT NULL,"
    " category BLOB NOT NULL,"
    " w_id INTEGER NOT NULL,"
    " windows TEXT NOT NULL,"
    " symbol BLOB NOT NULL,"
    " symbol_key BLOB NOT NULL,"
    " fields BLOB NOT NULL);";

// Converting an older file: the rows up to done_id are in the new tables;
// last_ms is that row's received_ms.
const char* const ConversionTable = "CREATE TABLE IF NOT EXISTS history_migration(done_id INTEGER NOT NULL, last_ms INTEGER);";
const char* const ConversionEnd =
    "DROP INDEX IF EXISTS alerts_symbol;"
    "DROP INDEX IF EXISTS alerts_time;"
    "DROP INDEX IF EXISTS alerts_window;"
    "DROP TABLE history_migration;"
    "PRAGMA user_version=3;";
// Filling the window lists of a file of layout 2: the rows up to end_id (the
// newest when it began; the writer lists every later one) are listed up to
// done_id. Until the end the file stays of layout 2 and is searched as such.
const char* const WindowFillTable =
    "CREATE TABLE IF NOT EXISTS window_lists_migration(done_id INTEGER NOT NULL, end_id INTEGER NOT NULL);"
    "INSERT INTO window_lists_migration SELECT 0, coalesce(max(id), 0) FROM alerts"
    " WHERE NOT EXISTS (SELECT 1 FROM window_lists_migration);";
const char* const WindowFillEnd =
    "DROP INDEX IF EXISTS alerts_window;"
    "DROP TABLE window_lists_migration;"
    "PRAGMA user_version=3;";
// Rows an older file's conversion takes per step (a few tenths of a second).
constexpr int ConversionStepRows = 100000;

const char* const Columns = "id, received_ms, category, w_id, windows, symbol, fields";

// The writer's page cache: 8 MB of 16 KB pages. All of it is resident from
// the first opening (below), so it stays small. Pages of 16 KB (new files;
// a file keeps the size it was made with) write a row with a quarter of the
// system calls and page headers of 4 KB ones, in the log and in the
// checkpoint that copies it back.
constexpr int PageBytes = 16384;
constexpr int WriterCachePages = 8 * 1024 * 1024 / PageBytes;
const QByteArray NewFilePageSize = "PRAGMA page_size=" + QByteArray::number(PageBytes);
const QByteArray WriterCacheSize = "PRAGMA cache_size=" + QByteArray::number(WriterCachePages);

// Before the first connection:
//   - SQLite's allocation statistics take a lock shared by all connections
//     at every allocation, and nothing here reads them;
//   - the page cache gets one block of its own, reserved at once (SQLite
//     links every slot of it into its free list, so all of it is resident
//     from the start). Filled from malloc instead, the
//     writer thread's heap would grow by one page of the cache at a time,
//     each step a change of the process's memory map that holds up the
//     page faults of every other thread, the alert path's among them.
//     Pages beyond the block (another connection's, or of another size)
//     still come from malloc.
void ConfigureSqliteOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Both are refused (harmlessly) if SQLite is already in use.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        int headerBytes = 0;
        if (sqlite3_config(SQLITE_CONFIG_PCACHE_HDRSZ, &headerBytes) == SQLITE_OK) {
            const int slotBytes = (PageBytes + headerBytes + 7) / 8 * 8;
            // Kept for the life of the process, as SQLite requires.
            if (void* block = std::malloc(std::size_t(slotBytes) * WriterCachePages))
                if (sqlite3_config(SQLITE_CONFIG_PAGECACHE, block, slotBytes, WriterCachePages) != SQLITE_OK)
                    std::free(block);
        }
        sqlite3_initialize();
    });
}

bool IsDamage(int Code)
{
    const int primary = Code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

QByteArray ColumnBytes(sqlite3_stmt* Statement, int Column)
{
    const void* data = sqlite3_column_blob(Statement, Column);
    const int size = sqlite3_column_bytes(Statement, Column);
    return data ? QByteArray(static_cast<const char*>(data), size) : QByteArray();
}

THistoryRow ReadRow(sqlite3_stmt* Statement)
{
    THistoryRow row;
    row.Id = sqlite3_column_int64(Statement, 0);
    row.ReceivedMs = sqlite3_column_int64(Statement, 1);
    row.Category = ColumnBytes(Statement, 2);
    row.WindowId = sqlite3_column_int(Statement, 3);
    row.Windows = QString::fromUtf8(ColumnBytes(Statement, 4));
    row.Symbol = ColumnBytes(Statement, 5);
    row.Fields = ColumnBytes(Statement, 6);
    return row;
}

// The smallest key above every key that starts with Prefix; empty when there
// is none (a prefix of only 0xFF bytes).
QByteArray PrefixEnd(QByteArray Prefix)
{
    while (!Prefix.isEmpty() && quint8(Prefix.back()) == 0xff)
        Prefix.chop(1);
    if (!Prefix.isEmpty())
        Prefix.back() = char(quint8(Prefix.back()) + 1);
    return Prefix;
}

// Owns a prepared statement for one call.
struct TStatement {
    sqlite3_stmt* S = nullptr;
    ~TStatement() { sqlite3_finalize(S); }
};

// One value of a statement: Ok false on failure; Null when there is no row
// or the value is NULL.
struct TValue {
    bool Ok = false;
    bool Null = true;
    qint64 Value = 0;
};

TValue ReadValue(sqlite3* Db, const char* Sql, std::initializer_list<qint64> Arguments = {})
{
    TValue result;
    TStatement statement;
    if (sqlite3_prepare_v2(Db, Sql, -1, &statement.S, nullptr) != SQLITE_OK)
        return result;
    int index = 1;
    for (const qint64 argument : Arguments)
        sqlite3_bind_int64(statement.S, index++, argument);
    const int code = sqlite3_step(statement.S);
    if (code == SQLITE_ROW) {
        result.Ok = true;
        result.Null = sqlite3_column_type(statement.S, 0) == SQLITE_NULL;
        result.Value = sqlite3_column_int64(statement.S, 0);
    } else {
        result.Ok = code == SQLITE_DONE;
    }
    return result;
}

// The statements of one search share one view of the file (write-ahead
// log): the layout they find is the layout they read. Refers to the
// connection member, which a damage check may close and replace.
struct TReadSnapshot {
    sqlite3*& Db;
    bool Began = false;

    explicit TReadSnapshot(sqlite3*& Connection)
        : Db(Connection)
    {
        Began = Db && sqlite3_get_autocommit(Db) && sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~TReadSnapshot()
    {
        if (Began && Db && !sqlite3_get_autocommit(Db))
            sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
    }
    TReadSnapshot(const TReadSnapshot&) = delete;
    TReadSnapshot& operator=(const TReadSnapshot&) = delete;
};

void AppendVarint(std::string& Bytes, quint64 Value)
{
    while (Value >= 0x80) {
        Bytes.push_back(char((Value & 0x7f) | 0x80));
        Value >>= 7;
    }
    Bytes.push_back(char(Value));
}

// The WHERE clause of Filter and what it binds, in order.
struct TWhere {
    QByteArray Sql;
    QList<QByteArray> Blobs; // bound first, in order
    QList<qint64> Integers;  // bound after the blobs, in order

    explicit TWhere(const THistoryFilter& Filter)
    {
        QList<QByteArray> conditions;
        if (!Filter.SymbolPrefix.isEmpty()) {
            const QByteArray key = HistorySymbolKey(Filter.SymbolPrefix);
            conditions << "symbol_key >= ?";
            Blobs << key;
            const QByteArray end = PrefixEnd(key);
            if (!end.isEmpty()) {
                conditions << "symbol_key < ?";
                Blobs << end;
            }
        }
        if (Filter.WindowId) {
            conditions << "w_id = ?";
            Integers << *Filter.WindowId;
        }
        if (Filter.FromMs) {
            conditions << "received_ms >= ?";
            Integers << *Filter.FromMs;
        }
        if (Filter.ToMs) {
            conditions << "received_ms <= ?";
            Integers << *Filter.ToMs;
        }
        Sql = conditions.isEmpty() ? QByteArray("1") : conditions.join(" AND ");
    }

    // The index that serves the filter best: the planner has no statistics,
    // and a wrong guess scans millions of rows.
    static QByteArray IndexFor(const THistoryFilter& Filter)
    {
        if (!Filter.SymbolPrefix.isEmpty())
            return " INDEXED BY alerts_symbol";
        if (Filter.WindowId)
            return " INDEXED BY alerts_window";
        return QByteArray();
    }

    int Bind(sqlite3_stmt* Statement) const
    {
        int index = 1;
        for (const QByteArray& blob : Blobs)
            sqlite3_bind_blob(Statement, index++, blob.constData(), int(blob.size()), SQLITE_TRANSIENT);
        for (qint64 value : Integers)
            sqlite3_bind_int64(Statement, index++, value);
        return index;
    }
};

} // namespace

THistorySettings THistorySettings::FromIni(const TIniFile& Ini)
{
    THistorySettings settings;
    const QString section = QStringLiteral("History");
    bool ok = false;
    const int enabled = Ini.ReadString(section, QStringLiteral("Enabled"), QStringLiteral("1")).toInt(&ok);
    if (ok)
        settings.Enabled = enabled != 0;
    const int keepDays = Ini.ReadString(section, QStringLiteral("KeepDays"), QString()).toInt(&ok);
    if (ok)
        settings.KeepDays = keepDays;
    const qint64 maxRows = Ini.ReadString(section, QStringLiteral("MaxRows"), QString()).toLongLong(&ok);
    if (ok)
        settings.MaxRows = maxRows;
    return settings;
}

qint64 HistoryNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

QString HistoryFileName()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/Quillet/BrenikAlerts/history.sqlite");
}

namespace {

// Symbol as the index keeps it, appended to Key.
template <typename TBytes>
void AppendSymbolKey(TBytes& Key, QByteArrayView Symbol)
{
    for (const char c : Symbol)
        Key.push_back(c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
}

} // namespace

QByteArray HistorySymbolKey(QByteArrayView Symbol)
{
    QByteArray key;
    key.reserve(Symbol.size());
    AppendSymbolKey(key, Symbol);
    return key;
}

QByteArrayView HistorySymbolOf(QByteArrayView Fields, QByteArray& Storage)
{
    // Read as TParsedAlert reads the line (the last pair of a key wins; keys
    // and values percent-decoded), without cutting out the pairs nobody asks
    // for. Decoding keeps a value empty or not, so only the chosen one is
    // decoded.
    QByteArrayView symbol;
    QByteArrayView symbol0;
    QByteArray decodedKey;
    ForEachFieldPair(Fields, [&](QByteArrayView Key, QByteArrayView Value) {
        if (Key.contains('%')) {
            decodedKey = UrlDecode(Key.toByteArray());
            Key = decodedKey;
        }
        if (Key == "symbol")
            symbol = Value;
        else if (Key == "symbol0")
            symbol0 = Value;
    });
    const QByteArrayView chosen = symbol.isEmpty() ? symbol0 : symbol; // a points top list: its first symbol
    if (!chosen.contains('%'))
        return chosen;
    Storage = UrlDecode(chosen.toByteArray());
    return Storage;
}

void THistoryBatch::Add(const THistoryRecord& Record)
{
    const QByteArray windows = Record.Windows.toUtf8();
    Add(THistoryRecordView{Record.ReceivedMs, Record.WindowId, Record.Message, windows});
}

void THistoryBatch::Reserve(std::size_t Records, std::size_t Bytes)
{
    FItems.reserve(Records);
    FBytes.reserve(Bytes);
}

void THistoryBatch::Prepare(std::size_t Records, std::size_t Bytes)
{
    FItems.resize(Records);
    FItems.clear();
    FBytes.resize(Bytes);
    FBytes.clear();
}

void THistoryBatch::Clear()
{
    FItems.clear();
    FBytes.clear();
}

void THistoryBatch::Truncate(std::size_t Records)
{
    if (Records >= FItems.size())
        return;
    FBytes.resize(FItems[Records].At);
    FItems.resize(Records);
}

void THistoryBatch::Swap(THistoryBatch& Other) noexcept
{
    FItems.swap(Other.FItems);
    FBytes.swap(Other.FBytes);
}

THistoryRecordView THistoryBatch::operator[](std::size_t Index) const
{
    const TItem& item = FItems[Index];
    const char* at = FBytes.data() + item.At;
    return {item.ReceivedMs, item.WindowId, QByteArrayView(at, qsizetype(item.MessageSize)),
        QByteArrayView(at + item.MessageSize, qsizetype(item.WindowsSize))};
}

struct THistoryDatabase::TDamageCheck {
    THistoryDatabase& Db;

    explicit TDamageCheck(THistoryDatabase& Database)
        : Db(Database)
    {
        Db.FErrorText.clear();
        Db.FDamage = false;
    }
    ~TDamageCheck()
    {
        if (Db.FDamage)
            Db.SetAsideAfterDamage();
    }
    TDamageCheck(const TDamageCheck&) = delete;
    TDamageCheck& operator=(const TDamageCheck&) = delete;
};

THistoryDatabase::THistoryDatabase(const QString& FileName, TMode Mode)
    : FFileName(FileName), FMode(Mode)
{
    if (Open(Mode))
        return;
    Close(); // keep no half-open connection
    if (Mode == TMode::ReadOnly || !FDamage)
        return;
    // Not a database, or a damaged one: keep it for whoever wants to look,
    // and start again.
    if (SetAside() && !Open(Mode))
        Close();
}

THistoryDatabase::~THistoryDatabase()
{
    Close();
}

void THistoryDatabase::Close()
{
    for (sqlite3_stmt** statement : {&FInsert, &FInsertSymbolRow, &FInsertWindowRow, &FInsertTimeStep}) {
        sqlite3_finalize(*statement);
        *statement = nullptr;
    }
    FConverting = false;
    FFillingWindowLists = false;
    FLastMs.reset();
    ForgetNotedRows();
    // Every other statement is finalized by now: with one left, SQLite would
    // close the file only when it goes, and closing the log of a file set
    // aside by then would delete the new file's log (it goes by name).
    if (FDb)
        sqlite3_close_v2(FDb);
    FDb = nullptr;
}

void THistoryDatabase::SetAsideAfterDamage()
{
    const QString error = FErrorText;
    Close();
    if (FMode == TMode::ReadWrite && SetAside()) {
        if (Open(FMode)) {
            FErrorText = error;
        } else {
            const QString why = FErrorText;
            Close();
            FErrorText = error + QStringLiteral("; no new file could be started: ") + why;
        }
    }
    FDamage = true;
}

bool THistoryDatabase::Open(TMode Mode)
{
    FDamage = false;
    FErrorText.clear();
    ConfigureSqliteOnce();
    int flags = SQLITE_OPEN_NOMUTEX;
    if (Mode == TMode::ReadOnly) {
        if (!QFileInfo::exists(FFileName))
            return false;
        flags |= SQLITE_OPEN_READONLY;
    } else {
        QDir().mkpath(QFileInfo(FFileName).absolutePath());
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    }
    sqlite3* db = nullptr;
    const QByteArray path = QFile::encodeName(FFileName);
    const int code = sqlite3_open_v2(path.constData(), &db, flags, nullptr);
    FDb = db;
    if (code != SQLITE_OK)
        return Fail("open");
    sqlite3_extended_result_codes(FDb, 1);
    sqlite3_busy_timeout(FDb, BusyTimeoutMs);
    // Reading the schema is where a file that is no database shows itself.
    if (!Exec("SELECT count(*) FROM sqlite_master"))
        return false;
    if (Mode == TMode::ReadWrite) {
        // NORMAL with a write-ahead log: a committed batch survives the
        // program's crash; only a power cut can lose the last ones.
        // The symbol index takes rows in random order: a cache of a few tens
        // of megabytes keeps its hot pages in memory at millions of rows.
        // The page size first: it takes effect only in a file without
        // tables, and only before the write-ahead log is turned on.
        if (!Exec(NewFilePageSize.constData()) || !Exec("PRAGMA journal_mode=WAL") || !Exec("PRAGMA synchronous=NORMAL")
            || !Exec(WriterCacheSize.constData()))
            return false;
        // A new file gets the current layout; an older one the tables its
        // conversion fills, and is converted by PruneStep.
        if (!Exec("BEGIN IMMEDIATE"))
            return false;
        const TValue exists = ReadValue(FDb, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'alerts'");
        const TValue layout = ReadValue(FDb, "PRAGMA user_version");
        if (!exists.Ok || !layout.Ok) {
            Fail("reading the layout");
            return AbandonTransaction();
        }
        FConverting = exists.Value > 0 && layout.Value < SymbolListsLayout;
        FFillingWindowLists = exists.Value > 0 && layout.Value == SymbolListsLayout;
        const QByteArray schema = exists.Value == 0
            ? QByteArray(AlertsTable) + SymbolTables + WindowTables + "PRAGMA user_version="
                + QByteArray::number(CurrentLayout) + ";"
            : QByteArray(SymbolTables) + WindowTables + (FConverting ? ConversionTable : "")
                + (FFillingWindowLists ? WindowFillTable : "");
        if (!Exec(schema.constData()))
            return AbandonTransaction();
        if (!Exec("COMMIT"))
            return AbandonTransaction();
        if (!(FInsert = Prepare("INSERT INTO alerts(received_ms, category, w_id, windows, symbol, symbol_key, fields)"
                                " VALUES(?, ?, ?, ?, ?, ?, ?)"))
            || !(FInsertSymbolRow = Prepare("INSERT INTO alerts_by_symbol(symbol_key, last_id, first_id, ids) VALUES(?, ?, ?, ?)"))
            || !(FInsertWindowRow = Prepare("INSERT INTO alerts_by_window(w_id, last_id, first_id, ids) VALUES(?, ?, ?, ?)"))
            || !(FInsertTimeStep = Prepare("INSERT OR IGNORE INTO alerts_time_steps(id) VALUES(?)")))
            return false;
    }
    return true;
}

bool THistoryDatabase::Fail(const char* What)
{
    const int code = FDb ? sqlite3_extended_errcode(FDb) : SQLITE_CANTOPEN;
    FDamage = IsDamage(code);
    FErrorText = QStringLiteral("%1: %2 failed: %3")
                     .arg(FFileName, QString::fromLatin1(What),
                         FDb ? QString::fromUtf8(sqlite3_errmsg(FDb)) : QString::fromUtf8(sqlite3_errstr(code)));
    return false;
}

bool THistoryDatabase::Exec(const char* Sql)
{
    char* message = nullptr;
    const int code = sqlite3_exec(FDb, Sql, nullptr, nullptr, &message);
    sqlite3_free(message);
    return code == SQLITE_OK || Fail("a statement");
}

sqlite3_stmt* THistoryDatabase::Prepare(const QByteArray& Sql)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(FDb, Sql.constData(), int(Sql.size()), SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
        Fail("preparing a statement");
        return nullptr;
    }
    return statement;
}

bool THistoryDatabase::SetAside()
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = FFileName + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = FFileName + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(n);
    if (!QFile::rename(FFileName, target)) {
        FErrorText += QStringLiteral("; it could not be set aside");
        return false;
    }
    // The log and shared memory belong to the old file; left in place they
    // would be replayed into the new one.
    for (const char* suffix : {"-wal", "-shm"}) {
        const QString companion = FFileName + QLatin1String(suffix);
        if (QFileInfo::exists(companion) && !QFile::rename(companion, target + QLatin1String(suffix)))
            QFile::remove(companion);
    }
    FSetAsideFileName = target;
    return true;
}

bool THistoryDatabase::Insert(const std::vector<THistoryRecord>& Records)
{
    THistoryBatch batch;
    for (const THistoryRecord& record : Records)
        batch.Add(record);
    return Insert(batch);
}

bool THistoryDatabase::Insert(std::span<const THistoryBatch> Chunks, const std::function<void()>& AfterChunk)
{
    if (!FDb || !FInsert)
        return false;
    const TDamageCheck check(*this);
    if (!Exec("BEGIN IMMEDIATE"))
        return false;
    if (!FConverting && !FLastMs) {
        const TValue last = ReadValue(FDb, "SELECT received_ms FROM alerts ORDER BY id DESC LIMIT 1");
        if (!last.Ok) {
            Fail("writing");
            return AbandonTransaction();
        }
        FLastMs = last.Null ? std::numeric_limits<qint64>::min() : last.Value;
    }
    std::string key; // reused for every row
    for (const THistoryBatch& chunk : Chunks) {
        for (std::size_t i = 0; i < chunk.Size(); ++i) {
            const THistoryRecordView record = chunk[i];
            // While an older file is converted, its indexes take the row and
            // a later conversion step its symbol and window rows.
            if (!InsertRow(record, key)
                || (!FConverting
                    && !NoteRow(sqlite3_last_insert_rowid(FDb), record.ReceivedMs,
                        QByteArrayView(key.data(), qsizetype(key.size())), record.WindowId))) {
                Fail("writing");
                return AbandonTransaction();
            }
        }
        if (AfterChunk)
            AfterChunk();
    }
    if (!FConverting && (!WriteSymbolRows() || !WriteWindowRows())) {
        Fail("writing");
        return AbandonTransaction();
    }
    if (!Exec("COMMIT"))
        return AbandonTransaction();
    return true;
}

bool THistoryDatabase::NoteRow(qint64 Id, qint64 Ms, QByteArrayView SymbolKey, qint32 WindowId)
{
    NoteWindowRow(Id, WindowId);
    // The clock was set back: a new run of rising times starts here.
    if (FLastMs && Ms < *FLastMs) {
        sqlite3_bind_int64(FInsertTimeStep, 1, Id);
        const int code = sqlite3_step(FInsertTimeStep);
        sqlite3_reset(FInsertTimeStep);
        if (code != SQLITE_DONE)
            return false;
    }
    FLastMs = Ms;
    FKeyedIds.push_back({Id, FKeys.size(), std::size_t(SymbolKey.size())});
    FKeys.append(SymbolKey.data(), std::size_t(SymbolKey.size()));
    return true;
}

bool THistoryDatabase::WriteSymbolRows()
{
    const auto keyOf = [this](const TKeyedId& Item) { return std::string_view(FKeys.data() + Item.At, Item.Size); };
    std::sort(FKeyedIds.begin(), FKeyedIds.end(), [&](const TKeyedId& A, const TKeyedId& B) {
        const int order = keyOf(A).compare(keyOf(B));
        return order != 0 ? order < 0 : A.Id < B.Id;
    });
    bool written = true;
    for (std::size_t first = 0; first < FKeyedIds.size() && written;) {
        const std::string_view key = keyOf(FKeyedIds[first]);
        std::size_t end = first + 1;
        FIdBytes.clear();
        for (; end < FKeyedIds.size() && keyOf(FKeyedIds[end]) == key; ++end)
            AppendVarint(FIdBytes, quint64(FKeyedIds[end].Id - FKeyedIds[end - 1].Id));
        sqlite3_bind_blob(FInsertSymbolRow, 1, key.empty() ? "" : key.data(), int(key.size()), SQLITE_STATIC);
        sqlite3_bind_int64(FInsertSymbolRow, 2, FKeyedIds[end - 1].Id);
        sqlite3_bind_int64(FInsertSymbolRow, 3, FKeyedIds[first].Id);
        sqlite3_bind_blob(FInsertSymbolRow, 4, FIdBytes.data(), int(FIdBytes.size()), SQLITE_STATIC);
        written = sqlite3_step(FInsertSymbolRow) == SQLITE_DONE;
        sqlite3_reset(FInsertSymbolRow);
        first = end;
    }
    FKeyedIds.clear();
    FKeys.clear();
    return written;
}

void THistoryDatabase::NoteWindowRow(qint64 Id, qint32 WindowId)
{
    // Rows come in id order: each window's list grows at its end.
    auto [at, added] = FWindowListAt.try_emplace(WindowId, FWindowLists.size());
    if (added)
        FWindowLists.push_back({WindowId, Id, Id, {}});
    TWindowList& list = FWindowLists[at->second];
    if (!added) {
        AppendVarint(list.Ids, quint64(Id - list.Last));
        list.Last = Id;
    }
}

bool THistoryDatabase::WriteWindowRows()
{
    bool written = true;
    for (const TWindowList& list : FWindowLists) {
        if (!written)
            break;
        sqlite3_bind_int64(FInsertWindowRow, 1, list.WindowId);
        sqlite3_bind_int64(FInsertWindowRow, 2, list.Last);
        sqlite3_bind_int64(FInsertWindowRow, 3, list.First);
        sqlite3_bind_blob(FInsertWindowRow, 4, list.Ids.data(), int(list.Ids.size()), SQLITE_STATIC);
        written = sqlite3_step(FInsertWindowRow) == SQLITE_DONE;
        sqlite3_reset(FInsertWindowRow);
    }
    FWindowLists.clear();
    FWindowListAt.clear();
    return written;
}

void THistoryDatabase::ForgetNotedRows()
{
    FKeyedIds.clear();
    FKeys.clear();
    FWindowLists.clear();
    FWindowListAt.clear();
}

bool THistoryDatabase::ConvertStep(int Rows)
{
    if (!Exec("BEGIN IMMEDIATE"))
        return false;
    const TValue done = ReadValue(FDb, "SELECT done_id FROM history_migration");
    const TValue lastMs = ReadValue(FDb, "SELECT last_ms FROM history_migration");
    if (!done.Ok || !lastMs.Ok) {
        Fail("converting");
        return AbandonTransaction();
    }
    FLastMs.reset();
    if (!lastMs.Null)
        FLastMs = lastMs.Value;
    qint64 doneId = done.Null ? 0 : done.Value;
    int read = 0;
    {
        TStatement rows;
        if (!(rows.S = Prepare("SELECT id, received_ms, symbol_key, w_id FROM alerts WHERE id > ? ORDER BY id LIMIT ?")))
            return AbandonTransaction();
        sqlite3_bind_int64(rows.S, 1, doneId);
        sqlite3_bind_int(rows.S, 2, Rows);
        int code;
        while ((code = sqlite3_step(rows.S)) == SQLITE_ROW) {
            doneId = sqlite3_column_int64(rows.S, 0);
            const void* key = sqlite3_column_blob(rows.S, 2);
            const QByteArrayView keyView(static_cast<const char*>(key), key ? sqlite3_column_bytes(rows.S, 2) : 0);
            if (!NoteRow(doneId, sqlite3_column_int64(rows.S, 1), keyView, sqlite3_column_int(rows.S, 3))) {
                Fail("converting");
                return AbandonTransaction();
            }
            ++read;
        }
        if (code != SQLITE_DONE) {
            Fail("converting");
            return AbandonTransaction();
        }
    }
    if (!WriteSymbolRows() || !WriteWindowRows()) {
        Fail("converting");
        return AbandonTransaction();
    }
    const bool finished = read < Rows;
    if (finished) {
        if (!Exec(ConversionEnd))
            return AbandonTransaction();
    } else {
        TStatement place;
        if (!(place.S = Prepare("DELETE FROM history_migration")) || sqlite3_step(place.S) != SQLITE_DONE) {
            Fail("converting");
            return AbandonTransaction();
        }
        sqlite3_finalize(place.S);
        if (!(place.S = Prepare("INSERT INTO history_migration(done_id, last_ms) VALUES(?, ?)")))
            return AbandonTransaction();
        sqlite3_bind_int64(place.S, 1, doneId);
        if (FLastMs)
            sqlite3_bind_int64(place.S, 2, *FLastMs);
        if (sqlite3_step(place.S) != SQLITE_DONE) {
            Fail("converting");
            return AbandonTransaction();
        }
    }
    if (!Exec("COMMIT"))
        return AbandonTransaction();
    FLastMs.reset(); // read again from the newest row when next needed
    if (finished)
        FConverting = false;
    return true;
}

bool THistoryDatabase::FillWindowListsStep(int Rows)
{
    if (!Exec("BEGIN IMMEDIATE"))
        return false;
    const TValue done = ReadValue(FDb, "SELECT done_id FROM window_lists_migration");
    const TValue end = ReadValue(FDb, "SELECT end_id FROM window_lists_migration");
    if (!done.Ok || !end.Ok || done.Null || end.Null) {
        Fail("listing the windows' rows");
        return AbandonTransaction();
    }
    qint64 doneId = done.Value;
    int read = 0;
    {
        TStatement rows;
        if (!(rows.S = Prepare("SELECT id, w_id FROM alerts WHERE id > ? AND id <= ? ORDER BY id LIMIT ?")))
            return AbandonTransaction();
        sqlite3_bind_int64(rows.S, 1, doneId);
        sqlite3_bind_int64(rows.S, 2, end.Value);
        sqlite3_bind_int(rows.S, 3, Rows);
        int code;
        while ((code = sqlite3_step(rows.S)) == SQLITE_ROW) {
            doneId = sqlite3_column_int64(rows.S, 0);
            NoteWindowRow(doneId, sqlite3_column_int(rows.S, 1));
            ++read;
        }
        if (code != SQLITE_DONE) {
            Fail("listing the windows' rows");
            return AbandonTransaction();
        }
    }
    if (!WriteWindowRows()) {
        Fail("listing the windows' rows");
        return AbandonTransaction();
    }
    const bool finished = read < Rows;
    if (finished) {
        if (!Exec(WindowFillEnd))
            return AbandonTransaction();
    } else {
        TStatement place;
        if (!(place.S = Prepare("UPDATE window_lists_migration SET done_id = ?")))
            return AbandonTransaction();
        sqlite3_bind_int64(place.S, 1, doneId);
        if (sqlite3_step(place.S) != SQLITE_DONE) {
            Fail("listing the windows' rows");
            return AbandonTransaction();
        }
    }
    if (!Exec("COMMIT"))
        return AbandonTransaction();
    if (finished)
        FFillingWindowLists = false;
    return true;
}

bool THistoryDatabase::InsertRow(const THistoryRecordView& Record, std::string& Key)
{
    // SQLite copies nothing it is given as static: every value below lives
    // until the row's step is done.
    const auto bindBytes = [this](int Column, QByteArrayView Bytes) {
        sqlite3_bind_blob(FInsert, Column, Bytes.isNull() ? "" : Bytes.data(), int(Bytes.size()), SQLITE_STATIC);
    };
    QByteArrayView category;
    QByteArrayView fields;
    SplitAlertMessage(Record.Message, category, fields);
    const QByteArrayView symbol = HistorySymbolOf(fields, FSymbolStorage);
    Key.clear();
    AppendSymbolKey(Key, symbol);
    sqlite3_bind_int64(FInsert, 1, Record.ReceivedMs);
    bindBytes(2, category);
    sqlite3_bind_int(FInsert, 3, Record.WindowId);
    sqlite3_bind_text(FInsert, 4, Record.Windows.isNull() ? "" : Record.Windows.data(), int(Record.Windows.size()),
        SQLITE_STATIC);
    bindBytes(5, symbol);
    bindBytes(6, QByteArrayView(Key.data(), qsizetype(Key.size())));
    bindBytes(7, fields);
    const int code = sqlite3_step(FInsert);
    sqlite3_reset(FInsert);
    return code == SQLITE_DONE;
}

bool THistoryDatabase::AbandonTransaction()
{
    // The rollback must not replace the error that made the batch fail.
    const QString error = FErrorText;
    const bool damage = FDamage;
    if (FDb && !sqlite3_get_autocommit(FDb))
        sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
    ForgetNotedRows();
    FLastMs.reset();
    FErrorText = error;
    FDamage = damage;
    return false;
}

qint64 THistoryDatabase::PruneStep(qint64 NowMs, const THistorySettings& Settings, int ChunkRows)
{
    if (!FDb)
        return -1;
    if (FConverting) {
        {
            const TDamageCheck check(*this);
            if (!ConvertStep(ConversionStepRows))
                return -1;
        }
        if (FConverting) {
            const qint64 deleted = PruneOlderLayout(NowMs, Settings, ChunkRows);
            return deleted < 0 ? -1 : std::max<qint64>(deleted, ChunkRows);
        }
    }
    // A file of layout 2 is pruned as one of the current layout while its
    // window lists are filled; until they are, the step is not done.
    if (FFillingWindowLists) {
        const TDamageCheck check(*this);
        if (!FillWindowListsStep(ConversionStepRows))
            return -1;
    }
    const qint64 pruned = PruneCurrentLayout(NowMs, Settings, ChunkRows);
    return pruned < 0 || !FFillingWindowLists ? pruned : std::max<qint64>(pruned, ChunkRows);
}

qint64 THistoryDatabase::PruneCurrentLayout(qint64 NowMs, const THistorySettings& Settings, int ChunkRows)
{
    const TDamageCheck check(*this);
    if (!Exec("BEGIN IMMEDIATE"))
        return -1;
    const auto failed = [this] {
        Fail("pruning");
        AbandonTransaction();
        return qint64(-1);
    };
    const auto deleteRange = [&](qint64 From, qint64 To, qint64 Limit) -> qint64 { // ids From..To, oldest first
        TStatement remove;
        if (!(remove.S = Prepare("DELETE FROM alerts WHERE id IN (SELECT id FROM alerts WHERE id >= ?1 AND id <= ?2 ORDER BY id LIMIT ?3)")))
            return -1;
        sqlite3_bind_int64(remove.S, 1, From);
        sqlite3_bind_int64(remove.S, 2, To);
        sqlite3_bind_int64(remove.S, 3, Limit);
        return sqlite3_step(remove.S) == SQLITE_DONE ? sqlite3_changes64(FDb) : -1;
    };
    // Rows only ever leave from the old end, so the newest MaxRows rows all
    // have ids above max(id) - MaxRows.
    qint64 byRows = 0;
    if (Settings.MaxRows > 0) {
        const TValue max = ReadValue(FDb, "SELECT max(id) FROM alerts");
        if (!max.Ok)
            return failed();
        const qint64 cutoff = max.Null ? 0 : max.Value - Settings.MaxRows;
        if (cutoff > 0 && (byRows = deleteRange(std::numeric_limits<qint64>::min(), cutoff, ChunkRows)) < 0)
            return failed();
    }
    // Within each run of rising times the rows older than the cutoff come
    // first.
    qint64 byAge = 0;
    if (Settings.KeepDays > 0) {
        const qint64 cutoff = NowMs - Settings.KeepDays * MsPerDay;
        std::vector<std::pair<qint64, qint64>> runs;
        if (!TimeRuns(runs))
            return failed();
        for (const auto& [first, last] : runs) {
            if (byAge >= ChunkRows)
                break;
            const qint64 kept = FirstIdReaching(first, last, cutoff, false);
            if (kept < 0)
                return failed();
            if (kept == first)
                continue;
            const qint64 deleted = deleteRange(first, kept - 1, ChunkRows - byAge);
            if (deleted < 0)
                return failed();
            byAge += deleted;
        }
    }
    // Symbol and window rows whose ids are all gone, and clock steps before
    // the oldest row (those of rows in between are skipped when read).
    if ((byRows > 0 || byAge > 0)
        && (!Exec("DELETE FROM alerts_by_symbol WHERE last_id < coalesce((SELECT min(id) FROM alerts), 9223372036854775807)")
            || !Exec("DELETE FROM alerts_by_window WHERE last_id < coalesce((SELECT min(id) FROM alerts), 9223372036854775807)")
            || !Exec("DELETE FROM alerts_time_steps WHERE id <= coalesce((SELECT min(id) FROM alerts), 9223372036854775807)")))
        return failed();
    if (!Exec("COMMIT")) {
        AbandonTransaction();
        return -1;
    }
    return std::max(byRows, byAge);
}

qint64 THistoryDatabase::PruneOlderLayout(qint64 NowMs, const THistorySettings& Settings, int ChunkRows)
{
    const TDamageCheck check(*this);
    // Rows only ever leave from the old end, so the newest MaxRows rows all
    // have ids above max(id) - MaxRows.
    qint64 rowsCutoff = 0; // ids at or below go
    if (Settings.MaxRows > 0) {
        TStatement max;
        if (!(max.S = Prepare("SELECT max(id) FROM alerts")))
            return -1;
        if (sqlite3_step(max.S) != SQLITE_ROW) {
            Fail("pruning");
            return -1;
        }
        rowsCutoff = std::max<qint64>(0, sqlite3_column_int64(max.S, 0) - Settings.MaxRows);
    }
    const qint64 timeCutoff = Settings.KeepDays > 0 ? NowMs - Settings.KeepDays * MsPerDay : std::numeric_limits<qint64>::min();
    // Two statements, each on its own index: one over both would read the
    // whole table to merge them in id order.
    static const char* const Deletes[] = {
        "DELETE FROM alerts WHERE id IN (SELECT id FROM alerts WHERE id <= ?1 ORDER BY id LIMIT ?2)",
        "DELETE FROM alerts WHERE id IN (SELECT id FROM alerts INDEXED BY alerts_time WHERE received_ms < ?1"
        " ORDER BY received_ms LIMIT ?2)",
    };
    qint64 deleted = 0;
    for (int i = 0; i < 2; ++i) {
        const qint64 cutoff = i == 0 ? rowsCutoff : timeCutoff;
        if (i == 0 ? cutoff <= 0 : Settings.KeepDays <= 0)
            continue;
        TStatement remove;
        if (!(remove.S = Prepare(Deletes[i])))
            return -1;
        sqlite3_bind_int64(remove.S, 1, cutoff);
        sqlite3_bind_int(remove.S, 2, ChunkRows);
        if (sqlite3_step(remove.S) != SQLITE_DONE) {
            Fail("pruning");
            return -1;
        }
        deleted = std::max(deleted, sqlite3_changes64(FDb));
    }
    return deleted;
}

std::optional<THistoryDatabase::TLayout> THistoryDatabase::Layout()
{
    const TValue layout = ReadValue(FDb, "PRAGMA user_version");
    if (!layout.Ok) {
        Fail("reading the layout");
        return std::nullopt;
    }
    return layout.Value < SymbolListsLayout ? TLayout::Indexes
        : layout.Value == SymbolListsLayout  ? TLayout::SymbolLists
                                             : TLayout::Lists;
}

std::optional<QByteArray> THistoryDatabase::WindowIndexFor(const THistoryFilter& Filter)
{
    if (!Filter.WindowId)
        return QByteArray();
    // A file of layout 2 may or may not have the index (it came later).
    const TValue index = ReadValue(FDb, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'alerts_window'");
    if (!index.Ok) {
        Fail("reading the layout");
        return std::nullopt;
    }
    // The planner has no statistics: named, or a rowid range might be read
    // row by row instead.
    return index.Value > 0 ? QByteArray(" INDEXED BY alerts_window") : QByteArray();
}

bool THistoryDatabase::TimeRuns(std::vector<std::pair<qint64, qint64>>& Runs)
{
    Runs.clear();
    const TValue first = ReadValue(FDb, "SELECT min(id) FROM alerts");
    const TValue last = ReadValue(FDb, "SELECT max(id) FROM alerts");
    if (!first.Ok || !last.Ok)
        return Fail("reading");
    if (first.Null || last.Null)
        return true;
    TStatement steps;
    if (!(steps.S = Prepare("SELECT id FROM alerts_time_steps WHERE id > ? AND id <= ? ORDER BY id")))
        return false;
    sqlite3_bind_int64(steps.S, 1, first.Value);
    sqlite3_bind_int64(steps.S, 2, last.Value);
    qint64 start = first.Value;
    int code;
    while ((code = sqlite3_step(steps.S)) == SQLITE_ROW) {
        const qint64 step = sqlite3_column_int64(steps.S, 0);
        Runs.emplace_back(start, step - 1);
        start = step;
    }
    if (code != SQLITE_DONE)
        return Fail("reading");
    Runs.emplace_back(start, last.Value);
    return true;
}

qint64 THistoryDatabase::FirstIdReaching(qint64 First, qint64 Last, qint64 Ms, bool Above)
{
    TStatement probe;
    if (!(probe.S = Prepare("SELECT id, received_ms FROM alerts WHERE id >= ? ORDER BY id LIMIT 1")))
        return -1;
    // The first row at or after id X: its id (Last + 1 when it is beyond
    // the run) and whether it reaches Ms. Times rise within the run, so
    // "reaches" goes from false to true once as X grows.
    qint64 found = Last + 1;
    const auto reaches = [&](qint64 X) -> int {
        sqlite3_reset(probe.S);
        sqlite3_bind_int64(probe.S, 1, X);
        const int code = sqlite3_step(probe.S);
        if (code != SQLITE_ROW && code != SQLITE_DONE)
            return -1;
        found = code == SQLITE_ROW ? sqlite3_column_int64(probe.S, 0) : Last + 1;
        if (found > Last) {
            found = Last + 1;
            return 1;
        }
        const qint64 ms = sqlite3_column_int64(probe.S, 1);
        return (Above ? ms > Ms : ms >= Ms) ? 1 : 0;
    };
    qint64 low = First;
    qint64 high = Last + 1; // reaches (beyond the run)
    while (low < high) {
        const qint64 middle = low + (high - low) / 2;
        const int result = reaches(middle);
        if (result < 0) {
            Fail("reading");
            return -1;
        }
        if (result > 0)
            high = middle;
        else
            low = middle + 1;
    }
    if (low > Last)
        return Last + 1;
    if (reaches(low) < 0) {
        Fail("reading");
        return -1;
    }
    return found;
}

bool THistoryDatabase::NarrowToTimes(const THistoryFilter& Filter, qint64& Low, qint64& High)
{
    if (!Filter.FromMs && !Filter.ToMs)
        return true;
    std::vector<std::pair<qint64, qint64>> runs;
    if (!TimeRuns(runs))
        return false;
    // Within each run the rows of the range lie between the first one
    // received at or after From and the first one received after To.
    qint64 low = std::numeric_limits<qint64>::max(); // first id of any run's rows in range
    qint64 high = std::numeric_limits<qint64>::min(); // past the last
    for (const auto& [first, last] : runs) {
        const qint64 begin = Filter.FromMs ? FirstIdReaching(first, last, *Filter.FromMs, false) : first;
        const qint64 end = Filter.ToMs ? FirstIdReaching(first, last, *Filter.ToMs, true) : last + 1;
        if (begin < 0 || end < 0)
            return false;
        if (begin < end) {
            low = std::min(low, begin);
            high = std::max(high, end);
        }
    }
    if (low > high) { // no row in range
        High = Low;
        return true;
    }
    Low = std::max(Low, low - 1);
    High = std::min(High, high);
    return true;
}

bool THistoryDatabase::Scan(const THistoryFilter& Filter, TLayout Layout, qint64 Low, qint64 High, bool Descending,
    const char* ColumnList, const std::function<bool(sqlite3_stmt*)>& Visit)
{
    if (!NarrowToTimes(Filter, Low, High))
        return false;
    if (High <= Low || High - Low <= 1)
        return true;
    THistoryFilter rest = Filter;
    rest.SymbolPrefix.clear();
    const TWhere where(rest);
    // A symbol's lists serve a symbol with or without a window; a window
    // alone is served by its own lists where the file has them.
    const bool windowLists = Filter.SymbolPrefix.isEmpty() && Filter.WindowId && Layout == TLayout::Lists;
    if (Filter.SymbolPrefix.isEmpty() && !windowLists) {
        const std::optional<QByteArray> byWindow = WindowIndexFor(Filter);
        if (!byWindow)
            return false;
        TStatement rows;
        if (!(rows.S = Prepare(QByteArray("SELECT ") + ColumnList + " FROM alerts" + *byWindow + " WHERE " + where.Sql
                  + " AND id > ? AND id < ? ORDER BY id " + (Descending ? "DESC" : "ASC"))))
            return false;
        int index = where.Bind(rows.S);
        sqlite3_bind_int64(rows.S, index++, Low);
        sqlite3_bind_int64(rows.S, index, High);
        int code;
        while ((code = sqlite3_step(rows.S)) == SQLITE_ROW)
            if (!Visit(rows.S))
                return true;
        return code == SQLITE_DONE || Fail("reading");
    }
    const QByteArray columns = QByteArray("SELECT ") + ColumnList + " FROM alerts WHERE " + where.Sql;

    // The symbol (or window) rows of the filter, in the order of their newest
    // (oldest) ids, merged: an id waits until no later list can hold a newer
    // (older) one.
    const QByteArray key = HistorySymbolKey(Filter.SymbolPrefix);
    const QByteArray end = PrefixEnd(key);
    const QByteArray order = QByteArray(" AND last_id > ? AND first_id < ? ORDER BY ") + (Descending ? "last_id DESC" : "first_id ASC");
    TStatement lists;
    if (!(lists.S = Prepare(windowLists
                  ? "SELECT first_id, last_id, ids FROM alerts_by_window WHERE w_id = ?" + order
                  : QByteArray("SELECT first_id, last_id, ids FROM alerts_by_symbol WHERE symbol_key >= ?")
                      + (end.isEmpty() ? "" : " AND symbol_key < ?") + order)))
        return false;
    int index = 1;
    if (windowLists) {
        sqlite3_bind_int64(lists.S, index++, *Filter.WindowId);
    } else {
        sqlite3_bind_blob(lists.S, index++, key.constData(), int(key.size()), SQLITE_STATIC);
        if (!end.isEmpty())
            sqlite3_bind_blob(lists.S, index++, end.constData(), int(end.size()), SQLITE_STATIC);
    }
    sqlite3_bind_int64(lists.S, index++, Low);
    sqlite3_bind_int64(lists.S, index, High);
    TStatement row;
    if (!(row.S = Prepare(columns + " AND id = ?")))
        return false;
    const int idIndex = where.Bind(row.S);
    // Descending: ids; ascending: ids negated. Either way the next to visit
    // is the largest.
    std::priority_queue<qint64> waiting;
    const qint64 sign = Descending ? 1 : -1;
    enum { Stop, Go, Failed };
    const auto visit = [&](qint64 Id) {
        sqlite3_bind_int64(row.S, idIndex, Id);
        const int code = sqlite3_step(row.S);
        const int result = code == SQLITE_ROW ? (Visit(row.S) ? Go : Stop) : code == SQLITE_DONE ? Go : Failed;
        sqlite3_reset(row.S);
        return result;
    };
    const auto visitUpTo = [&](qint64 Bound) { // the waiting ids beyond Bound
        while (!waiting.empty() && waiting.top() > Bound) {
            const qint64 id = sign * waiting.top();
            waiting.pop();
            const int result = visit(id);
            if (result != Go)
                return result;
        }
        return int(Go);
    };
    int code;
    while ((code = sqlite3_step(lists.S)) == SQLITE_ROW) {
        const qint64 first = sqlite3_column_int64(lists.S, 0);
        const qint64 last = sqlite3_column_int64(lists.S, 1);
        const int result = visitUpTo(Descending ? last : -first);
        if (result != Go)
            return result == Stop || Fail("reading");
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(lists.S, 2));
        const int size = sqlite3_column_bytes(lists.S, 2);
        qint64 id = first;
        for (int at = 0;;) {
            if (id > Low && id < High)
                waiting.push(sign * id);
            if (at >= size)
                break;
            quint64 step = 0;
            for (int shift = 0; at < size && shift < 64; shift += 7) {
                const unsigned char byte = bytes[at++];
                step |= quint64(byte & 0x7f) << shift;
                if (!(byte & 0x80))
                    break;
            }
            id += qint64(step);
        }
    }
    if (code != SQLITE_DONE)
        return Fail("reading");
    const int result = visitUpTo(std::numeric_limits<qint64>::min());
    return result != Failed || Fail("reading");
}

QList<THistoryRow> THistoryDatabase::Page(const THistoryFilter& Filter, bool Newer, qint64 Id, int Limit)
{
    QList<THistoryRow> rows;
    if (!FDb || Limit <= 0)
        return rows;
    const TDamageCheck check(*this);
    const TReadSnapshot snapshot(FDb);
    const std::optional<TLayout> layout = Layout();
    if (!layout)
        return rows;
    if (*layout == TLayout::Indexes)
        return Select(Filter, Newer ? "id > ?" : "id < ?", Id, true, Limit);
    Scan(Filter, *layout, Newer ? Id : 0, Newer ? std::numeric_limits<qint64>::max() : Id, true, Columns, [&](sqlite3_stmt* Statement) {
        rows.append(ReadRow(Statement));
        return rows.size() < Limit;
    });
    return rows;
}

QList<THistoryRow> THistoryDatabase::Select(const THistoryFilter& Filter, const char* IdCondition, qint64 Id, bool Descending, int Limit)
{
    QList<THistoryRow> rows;
    const TWhere where(Filter);
    const QByteArray sql = QByteArray("SELECT ") + Columns + " FROM alerts" + PageIndexFor(Filter) + " WHERE "
        + where.Sql + " AND " + IdCondition + " ORDER BY id " + (Descending ? "DESC" : "ASC") + " LIMIT ?";
    TStatement statement;
    if (!(statement.S = Prepare(sql)))
        return rows;
    int index = where.Bind(statement.S);
    sqlite3_bind_int64(statement.S, index++, Id);
    sqlite3_bind_int(statement.S, index, Limit);
    int code;
    while ((code = sqlite3_step(statement.S)) == SQLITE_ROW)
        rows.append(ReadRow(statement.S));
    if (code != SQLITE_DONE)
        Fail("reading");
    return rows;
}
QByteArray THistoryDatabase::PageIndexFor(const THistoryFilter& Filter)
{
    if (!Filter.SymbolPrefix.isEmpty() || Filter.WindowId || !Filter.FromMs || !Filter.ToMs)
        return TWhere::IndexFor(Filter);
    // A time range alone: the time index finds it but must then sort all of
    // it by id; walking the ids down from the newest needs no sort but reads
    // every newer row first. Rows arrive in time order, so ids tell both
    // costs: take the smaller.
    const auto idAt = [this](const char* Sql, qint64 Value) -> std::optional<qint64> {
        TStatement statement;
        if (!(statement.S = Prepare(Sql)))
            return std::nullopt;
        sqlite3_bind_int64(statement.S, 1, Value);
        if (sqlite3_step(statement.S) != SQLITE_ROW || sqlite3_column_type(statement.S, 0) == SQLITE_NULL)
            return std::nullopt;
        return sqlite3_column_int64(statement.S, 0);
    };
    const auto low = idAt("SELECT id FROM alerts INDEXED BY alerts_time WHERE received_ms >= ?1 ORDER BY received_ms LIMIT 1", *Filter.FromMs);
    const auto high = idAt("SELECT id FROM alerts INDEXED BY alerts_time WHERE received_ms <= ?1 ORDER BY received_ms DESC LIMIT 1", *Filter.ToMs);
    const auto newest = idAt("SELECT max(id) FROM alerts WHERE ?1 = ?1", 0);
    if (!low || !high || !newest)
        return TWhere::IndexFor(Filter);
    return *high - *low > *newest - *high ? QByteArray(" NOT INDEXED") : QByteArray(" INDEXED BY alerts_time");
}


QList<THistoryRow> THistoryDatabase::Query(const THistoryFilter& Filter, qint64 BeforeId, int Limit)
{
    return Page(Filter, false, BeforeId > 0 ? BeforeId : std::numeric_limits<qint64>::max(), Limit);
}

QList<THistoryRow> THistoryDatabase::QueryNewer(const THistoryFilter& Filter, qint64 AfterId, int Limit)
{
    return Page(Filter, true, AfterId, Limit);
}

qint64 THistoryDatabase::Count(const THistoryFilter& Filter)
{
    if (!FDb)
        return -1;
    const TDamageCheck check(*this);
    const TReadSnapshot snapshot(FDb);
    const std::optional<TLayout> layout = Layout();
    if (!layout)
        return -1;
    const bool older = *layout == TLayout::Indexes;
    if (!older && (!Filter.SymbolPrefix.isEmpty() || (Filter.WindowId && *layout == TLayout::Lists))) {
        qint64 count = 0;
        const bool read = Scan(Filter, *layout, 0, std::numeric_limits<qint64>::max(), true, "id", [&](sqlite3_stmt*) {
            ++count;
            return true;
        });
        return read ? count : -1;
    }
    // Without a symbol a count reads the table (or a range of it): no page
    // of rows is built.
    qint64 low = 0;
    qint64 high = std::numeric_limits<qint64>::max();
    if (!older) {
        if (!NarrowToTimes(Filter, low, high))
            return -1;
        if (high - low <= 1)
            return 0;
    }
    const std::optional<QByteArray> indexed = older ? TWhere::IndexFor(Filter) : WindowIndexFor(Filter);
    if (!indexed)
        return -1;
    const TWhere where(Filter);
    TStatement statement;
    if (!(statement.S = Prepare("SELECT count(*) FROM alerts" + *indexed + " WHERE " + where.Sql + " AND id > ? AND id < ?")))
        return -1;
    int index = where.Bind(statement.S);
    sqlite3_bind_int64(statement.S, index++, low);
    sqlite3_bind_int64(statement.S, index, high);
    if (sqlite3_step(statement.S) != SQLITE_ROW) {
        Fail("counting");
        return -1;
    }
    return sqlite3_column_int64(statement.S, 0);
}

qint64 THistoryDatabase::RowCount()
{
    return Count(THistoryFilter());
}

bool THistoryDatabase::ForEach(const THistoryFilter& Filter, const std::function<bool(const THistoryRow&)>& Visit)
{
    if (!FDb)
        return false;
    const TDamageCheck check(*this);
    const TReadSnapshot snapshot(FDb);
    const std::optional<TLayout> layout = Layout();
    if (!layout)
        return false;
    if (*layout != TLayout::Indexes)
        return Scan(Filter, *layout, 0, std::numeric_limits<qint64>::max(), false, Columns,
            [&](sqlite3_stmt* Statement) { return Visit(ReadRow(Statement)); });
    const TWhere where(Filter);
    TStatement statement;
    if (!(statement.S = Prepare(QByteArray("SELECT ") + Columns + " FROM alerts" + TWhere::IndexFor(Filter) + " WHERE "
              + where.Sql + " ORDER BY id ASC")))
        return false;
    where.Bind(statement.S);
    int code;
    while ((code = sqlite3_step(statement.S)) == SQLITE_ROW)
        if (!Visit(ReadRow(statement.S)))
            return true;
    if (code != SQLITE_DONE)
        return Fail("reading");
    return true;
}
