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
#include <limits>
#include <mutex>

namespace {

// Waits this long for a lock held by another connection (a reader that is
// checkpointing, an export) before a statement gives up.
constexpr int BusyTimeoutMs = 2000;
constexpr qint64 MsPerDay = 24LL * 60 * 60 * 1000;

const char* const Schema =
    "CREATE TABLE IF NOT EXISTS alerts("
    " id INTEGER PRIMARY KEY,"
    " received_ms INTEGER NOT NULL,"
    " category BLOB NOT NULL,"
    " w_id INTEGER NOT NULL,"
    " windows TEXT NOT NULL,"
    " symbol BLOB NOT NULL,"
    " symbol_key BLOB NOT NULL,"
    " fields BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS alerts_symbol ON alerts(symbol_key, id);"
    "CREATE INDEX IF NOT EXISTS alerts_window ON alerts(w_id, id);"
    "CREATE INDEX IF NOT EXISTS alerts_time ON alerts(received_ms);";

const char* const Columns = "id, received_ms, category, w_id, windows, symbol, fields";

// The writer's page cache: 8 MB of 4 KB pages. All of it is resident from
// the first opening (below), so it stays small: 32 MB wrote about a third
// more rows a second into a file of five million, which no alert rate needs.
constexpr int WriterCachePages = 2048;
constexpr int PageBytes = 4096;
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
    sqlite3_finalize(FInsert);
    FInsert = nullptr;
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
        if (!Exec("PRAGMA journal_mode=WAL") || !Exec("PRAGMA synchronous=NORMAL") || !Exec(WriterCacheSize.constData())
            || !Exec(Schema))
            return false;
        if (!(FInsert = Prepare("INSERT INTO alerts(received_ms, category, w_id, windows, symbol, symbol_key, fields)"
                                " VALUES(?, ?, ?, ?, ?, ?, ?)")))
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
    std::string key; // reused for every row
    for (const THistoryBatch& chunk : Chunks) {
        for (std::size_t i = 0; i < chunk.Size(); ++i) {
            if (!InsertRow(chunk[i], key)) {
                Fail("writing");
                return AbandonTransaction();
            }
        }
        if (AfterChunk)
            AfterChunk();
    }
    if (!Exec("COMMIT"))
        return AbandonTransaction();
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
    FErrorText = error;
    FDamage = damage;
    return false;
}

qint64 THistoryDatabase::PruneStep(qint64 NowMs, const THistorySettings& Settings, int ChunkRows)
{
    if (!FDb)
        return -1;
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

QList<THistoryRow> THistoryDatabase::Select(const THistoryFilter& Filter, const char* IdCondition, qint64 Id, bool Descending, int Limit)
{
    QList<THistoryRow> rows;
    if (!FDb)
        return rows;
    const TDamageCheck check(*this);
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
    return Select(Filter, "id < ?", BeforeId > 0 ? BeforeId : std::numeric_limits<qint64>::max(), true, Limit);
}

QList<THistoryRow> THistoryDatabase::QueryNewer(const THistoryFilter& Filter, qint64 AfterId, int Limit)
{
    return Select(Filter, "id > ?", AfterId, true, Limit);
}

qint64 THistoryDatabase::Count(const THistoryFilter& Filter)
{
    if (!FDb)
        return -1;
    const TDamageCheck check(*this);
    const TWhere where(Filter);
    TStatement statement;
    if (!(statement.S = Prepare("SELECT count(*) FROM alerts" + TWhere::IndexFor(Filter) + " WHERE " + where.Sql)))
        return -1;
    where.Bind(statement.S);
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
