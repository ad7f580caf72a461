// The alert history against real SQLite files in a temporary folder: what is
// kept, what survives a crash, retention, damaged files, write failures, CSV
// export, the command line and the History window.
#include "AlertWindowTestUnit.h"
#include "AlertWindowUnit.h"
#include "Alerting/AlertSettings.h"
#include "Alerting/WindowAlerting.h"
#include "Desktop/CommandLine.h"
#include "History/HistoryExport.h"
#include "History/HistoryModel.h"
#include "History/HistoryRecorder.h"
#include "History/HistoryTimeRange.h"
#include "History/HistoryWindow.h"
#include "History/HistoryWriter.h"
#include "IniFiles.h"
#include "MainConnectionUnit.h"
#include "MiscDebugWindows.h"
#include "Pipeline/ParsedAlert.h"
#include "SymbolHandOff.h"
#include "TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QDateTimeEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <random>

namespace {

constexpr qint64 Now = 1767225600000; // 2026-01-01T00:00:00Z
constexpr qint64 Day = 24LL * 60 * 60 * 1000;

THistoryRecord Record(qint64 ReceivedMs, qint32 WindowId, const QByteArray& Fields, const QString& Windows = QStringLiteral("W"))
{
    return THistoryRecord{ReceivedMs, WindowId, "cat\r\n" + Fields, Windows};
}

// Collects a writer's messages, which arrive on the writer's thread.
class TMessageLog {
public:
    THistoryWriter::TMessageSink Sink()
    {
        return [this](const QString& Text) {
            std::lock_guard<std::mutex> guard(FLock);
            FLines << Text;
        };
    }
    QStringList Lines() const
    {
        std::lock_guard<std::mutex> guard(FLock);
        return FLines;
    }

private:
    mutable std::mutex FLock;
    QStringList FLines;
};

QByteArray ReadAll(const QString& Path)
{
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Everything written to standard error while Action runs.
QByteArray StandardErrorOf(const std::function<void()>& Action)
{
    QTemporaryFile capture;
    if (!capture.open())
        return "<no capture file>";
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(capture.handle(), 2);
    Action();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    capture.seek(0);
    return capture.readAll();
}

// SQLite's own file system on a disk that can fill up: while Full, every
// write fails as writes to a full disk fail (SQLITE_FULL) and is counted.
// SQLite's default file system while it lives.
class TFillingDisk {
public:
    TFillingDisk()
    {
        // SQLite set up as the program sets it up (registering starts it).
        THistoryDatabase(QString(), THistoryDatabase::TMode::ReadOnly);
        FReal = sqlite3_vfs_find(nullptr);
        FVfs = *FReal;
        FVfs.pNext = nullptr;
        FVfs.zName = "filling-disk";
        FVfs.szOsFile = int(sizeof(TFile)) + FReal->szOsFile;
        FVfs.pAppData = this;
        FVfs.xOpen = &Open;
#define BRENIK_FORWARD(Method) FMethods.Method = &TForward<decltype(sqlite3_io_methods::Method)>::Call<&sqlite3_io_methods::Method>
        BRENIK_FORWARD(xClose);
        BRENIK_FORWARD(xRead);
        BRENIK_FORWARD(xTruncate);
        BRENIK_FORWARD(xSync);
        BRENIK_FORWARD(xFileSize);
        BRENIK_FORWARD(xLock);
        BRENIK_FORWARD(xUnlock);
        BRENIK_FORWARD(xCheckReservedLock);
        BRENIK_FORWARD(xFileControl);
        BRENIK_FORWARD(xSectorSize);
        BRENIK_FORWARD(xDeviceCharacteristics);
        BRENIK_FORWARD(xShmMap);
        BRENIK_FORWARD(xShmLock);
        BRENIK_FORWARD(xShmBarrier);
        BRENIK_FORWARD(xShmUnmap);
        BRENIK_FORWARD(xFetch);
        BRENIK_FORWARD(xUnfetch);
#undef BRENIK_FORWARD
        FMethods.xWrite = &Write;
        sqlite3_vfs_register(&FVfs, 1);
    }
    ~TFillingDisk()
    {
        sqlite3_vfs_unregister(&FVfs);
        sqlite3_vfs_register(FReal, 1);
    }
    TFillingDisk(const TFillingDisk&) = delete;
    TFillingDisk& operator=(const TFillingDisk&) = delete;

    std::atomic<bool> Full{false};
    std::atomic<int> RefusedWrites{0};

private:
    struct TFile {
        sqlite3_file Base;
        sqlite3_file* Real; // in the same block, after this
        TFillingDisk* Disk;
    };
    static sqlite3_file* RealOf(sqlite3_file* File) { return reinterpret_cast<TFile*>(File)->Real; }

    template <typename TMethod>
    struct TForward;
    template <typename TResult, typename... TArgs>
    struct TForward<TResult (*)(sqlite3_file*, TArgs...)> {
        template <TResult (*sqlite3_io_methods::*Method)(sqlite3_file*, TArgs...)>
        static TResult Call(sqlite3_file* File, TArgs... Args)
        {
            sqlite3_file* real = RealOf(File);
            return (real->pMethods->*Method)(real, Args...);
        }
    };

    static int Open(sqlite3_vfs* Vfs, sqlite3_filename Name, sqlite3_file* File, int Flags, int* OutFlags)
    {
        auto* disk = static_cast<TFillingDisk*>(Vfs->pAppData);
        auto* file = reinterpret_cast<TFile*>(File);
        file->Real = reinterpret_cast<sqlite3_file*>(file + 1);
        file->Disk = disk;
        const int code = disk->FReal->xOpen(disk->FReal, Name, file->Real, Flags, OutFlags);
        if (file->Real->pMethods)
            disk->FMethods.iVersion = file->Real->pMethods->iVersion;
        file->Base.pMethods = file->Real->pMethods ? &disk->FMethods : nullptr;
        return code;
    }
    static int Write(sqlite3_file* File, const void* Data, int Amount, sqlite3_int64 Offset)
    {
        TFillingDisk* disk = reinterpret_cast<TFile*>(File)->Disk;
        if (disk->Full) {
            ++disk->RefusedWrites;
            return SQLITE_FULL;
        }
        sqlite3_file* real = RealOf(File);
        return real->pMethods->xWrite(real, Data, Amount, Offset);
    }

    sqlite3_vfs* FReal = nullptr;
    sqlite3_vfs FVfs{};
    sqlite3_io_methods FMethods{};
};

class HistoryTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    QString File = Dir.filePath(QStringLiteral("data/Quillet/BrenikAlerts/history.sqlite"));

    void Insert(const std::vector<THistoryRecord>& Records)
    {
        THistoryDatabase db(File, THistoryDatabase::TMode::ReadWrite);
        ASSERT_TRUE(db.IsOpen()) << db.ErrorText().toStdString();
        ASSERT_TRUE(db.Insert(Records)) << db.ErrorText().toStdString();
    }

    QList<THistoryRow> All(const THistoryFilter& Filter = {})
    {
        THistoryDatabase db(File, THistoryDatabase::TMode::ReadOnly);
        return db.Query(Filter, 0, 1000000);
    }

    // Overwrites the root page of every table and index but the schema's
    // with zeros (the file closed cleanly: no log left). The first page and
    // the schema stay sound, so the file opens; any statement that reads
    // rows finds the damage.
    void DamageTables(QByteArray& Damaged)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(File).constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        QList<qint64> roots;
        qint64 pageSize = 0;
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE type IN ('table', 'index') AND rootpage > 1", -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW)
            roots << sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &statement, nullptr);
        if (sqlite3_step(statement) == SQLITE_ROW)
            pageSize = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
        ASSERT_EQ(roots.size(), 6); // the alerts, their symbols and windows with an index each, the clock's steps
        ASSERT_GT(pageSize, 0);
        ASSERT_FALSE(QFileInfo::exists(File + QStringLiteral("-wal")));
        QFile file(File);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        for (const qint64 root : roots) {
            ASSERT_TRUE(file.seek((root - 1) * pageSize));
            ASSERT_EQ(file.write(QByteArray(pageSize, '\0')), pageSize);
        }
        file.close();
        Damaged = ReadAll(File);
    }

    QStringList SetAsideFiles() const
    {
        return QDir(QFileInfo(File).absolutePath()).entryList({QStringLiteral("history.sqlite.damaged-*")});
    }
};

} // namespace

TEST_F(HistoryTest, TheFileLivesInTheDataFolder)
{
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "/tmp/some-data");
    EXPECT_EQ(HistoryFileName(), QStringLiteral("/tmp/some-data/Quillet/BrenikAlerts/history.sqlite"));
    qputenv("XDG_DATA_HOME", "");
    EXPECT_EQ(HistoryFileName(), QDir::homePath() + QStringLiteral("/.local/share/Quillet/BrenikAlerts/history.sqlite"));
    qputenv("XDG_DATA_HOME", saved);
}

TEST_F(HistoryTest, SettingsComeFromTheHistorySection)
{
    struct Case {
        const char* Ini;
        bool Enabled;
        int KeepDays;
        qint64 MaxRows;
    };
    const Case cases[] = {
        {"", true, 30, 5000000},
        {"[History]\nEnabled=0\nKeepDays=7\nMaxRows=1000\n", false, 7, 1000},
        {"[history]\nenabled=1\nkeepdays=x\nmaxrows=\n", true, 30, 5000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Ini);
        const THistorySettings settings = THistorySettings::FromIni(TIniFile::FromText(c.Ini));
        EXPECT_EQ(settings.Enabled, c.Enabled);
        EXPECT_EQ(settings.KeepDays, c.KeepDays);
        EXPECT_EQ(settings.MaxRows, c.MaxRows);
    }
}

// One row per alert that windows applied, with the captions of all of them;
// nothing for alerts that no window applied.
TEST_F(HistoryTest, AlertsAppliedByWindowsArriveWithTheirFields)
{
    TMainConnection connection(QStringLiteral("no-such-file.ini"));
    const TIniFile ini = TIniFile::FromText("[A]\nw_id=20\ntitle=Gainers A\n[B]\nw_id=20\ntitle=Gainers \xc3\xa9\n");
    auto first = std::make_unique<TAlertForm>(&connection);
    auto second = std::make_unique<TAlertForm>(&connection);
    auto other = std::make_unique<TAlertForm>(&connection);
    first->LoadDefinition(ini, QStringLiteral("A"));
    second->LoadDefinition(ini, QStringLiteral("B"));
    other->SetKind(1);
    {
        THistoryRecorder recorder(connection, File, THistorySettings(), [] { return Now; });
        for (const QByteArray& alert : {QByteArray("NASDAQ\r\nw_id=20&symbol=ABC&last=1.5&prev_close=1.25"),
                 QByteArray("NYSE\r\nw_id=1&symbol=xyz%20q&time=09%3A31"), QByteArray("NYSE\r\nw_id=77&symbol=NONE"),
                 QByteArray("no field line")})
            connection.ListenForAlertsResponse(true, alert, {});
        // What the title bar adds to the caption (a pause count, a state)
        // is not the window's name: later rows carry the caption still.
        second->setWindowTitle(QStringLiteral("Gainers \u00e9 (paused, 3 new)"));
        connection.ListenForAlertsResponse(true, "NYSE\r\nw_id=20&symbol=ABC&last=1.75", {});
        recorder.Flush();
    }
    const QList<THistoryRow> rows = All();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[2].Category, "NASDAQ");
    EXPECT_EQ(rows[2].WindowId, 20);
    EXPECT_EQ(rows[2].Windows, QStringLiteral("Gainers A; Gainers \u00e9"));
    EXPECT_EQ(rows[2].Symbol, "ABC");
    EXPECT_EQ(rows[2].Fields, "w_id=20&symbol=ABC&last=1.5&prev_close=1.25");
    EXPECT_EQ(rows[2].ReceivedMs, Now);
    EXPECT_EQ(rows[1].Windows, QStringLiteral("Quickstrike Down"));
    EXPECT_EQ(rows[1].Symbol, "xyz q"); // decoded
    EXPECT_EQ(rows[1].Fields, "w_id=1&symbol=xyz%20q&time=09%3A31"); // as received
    EXPECT_EQ(rows[0].Fields, "w_id=20&symbol=ABC&last=1.75");
    EXPECT_EQ(rows[0].Windows, QStringLiteral("Gainers A; Gainers \u00e9"));
    // The router keeps the recorder's observer; with the recorder gone it
    // records nothing.
    connection.ListenForAlertsResponse(true, "NYSE\r\nw_id=20&symbol=LATE", {});
    EXPECT_EQ(All().size(), 3);
    for (TAlertForm* window : {first.get(), second.get(), other.get()})
        window->PermitDestruction();
}

// The history is what the market sent: alerts typed into the alert test
// window reach the windows but not the file, and a top list sent again
// unchanged is kept once (the list in between makes the next one a change).
TEST_F(HistoryTest, TheHistoryKeepsWhatTheMarketSent)
{
    TMainConnection connection(QStringLiteral("no-such-file.ini"));
    const TIniFile ini = TIniFile::FromText("[P]\nw_id=20\ntitle=Points\ndisplay=pointslist\n");
    auto points = std::make_unique<TAlertForm>(&connection);
    auto quick = std::make_unique<TAlertForm>(&connection);
    points->LoadDefinition(ini, QStringLiteral("P"));
    quick->SetKind(1);
    TAlertTestForm typed(&connection);
    const QByteArray listA = "w_id=20&symbol0=A&last0=1.5&change0=0.5&symbol1=B&last1=2&change1=0.25";
    const QByteArray listB = "w_id=20&symbol0=A&last0=1.5&change0=0.5&symbol1=B&last1=2&change1=0.5";
    {
        THistoryRecorder recorder(connection, File, THistorySettings(), [] { return Now; });
        for (const QByteArray& list : {listA, listA, listB, listB, listB, listA})
            connection.ListenForAlertsResponse(true, "NASDAQ\r\n" + list, {});
        typed.AlertsMemo->setPlainText(QStringLiteral("w_id=1&symbol=TYPED\nw_id=20&symbol0=T&last0=1&change0=1"));
        typed.AlertsTestButtonClick();
        connection.ListenForAlertsResponse(true, "NASDAQ\r\nw_id=1&symbol=REAL", {});
        recorder.Flush();
    }
    EXPECT_EQ(quick->QuickStrikeList().size(), 2); // the typed alert showed
    EXPECT_EQ(points->PointsList().size(), 1);      // so did the typed list
    QList<QByteArray> kept;
    for (const THistoryRow& row : All())
        kept << row.Fields;
    EXPECT_EQ(kept, (QList<QByteArray>{"w_id=1&symbol=REAL", listA, listB, listA}));
    for (TAlertForm* window : {points.get(), quick.get()})
        window->PermitDestruction();
}

// History keeps what the windows showed: an alert that every window it was
// meant for left out (its filter hid the symbol, a "delete" of a row not
// there) is not kept, and the "windows" column names exactly the windows that
// showed it, by their own captions - a paused window's alerts are kept, under
// its caption, not its title bar's count.
TEST_F(HistoryTest, OnlyAlertsAWindowShowedAreKeptUnderTheWindowsCaptions)
{
    TMainConnection connection(QStringLiteral("no-such-file.ini"));
    const TIniFile ini = TIniFile::FromText("[A]\nw_id=20\ntitle=Gainers A\n[B]\nw_id=20\ntitle=Gainers B\n"
                                            "[L]\nw_id=21\ntitle=Top Losers\ndisplay=pointslist\n");
    struct TWindow {
        int Kind;        // 0: Section
        const char* Section;
        const char* Only;
        const char* Hide;
        bool Paused;
    };
    const TWindow definitions[] = {
        {0, "A", "ABC, QQQ", "", false},
        {0, "B", "", "ABC DEF", true},
        {7, "", "", "", true}, // Break Lo 5
        {3, "", "", "HID", false}, // Bollinger Long (NASDAQ)
        {0, "L", "", "X,Y", false},
    };
    std::vector<std::unique_ptr<TAlertForm>> windows;
    for (const TWindow& d : definitions) {
        auto& w = windows.emplace_back(std::make_unique<TAlertForm>(&connection));
        if (d.Kind)
            w->SetKind(d.Kind);
        else
            w->LoadDefinition(ini, QString::fromLatin1(d.Section));
        TWindowAlertSettings filter;
        filter.OnlySymbols = QString::fromLatin1(d.Only);
        filter.HideSymbols = QString::fromLatin1(d.Hide);
        w->Alerting()->SetSettings(filter);
        w->SetPaused(d.Paused);
        if (d.Paused) {
            ASSERT_TRUE(w->windowTitle().contains(QStringLiteral("(paused, 0 new)"))) << w->windowTitle().toStdString();
        }
    }

    struct TCase {
        QByteArray Fields;
        QString Windows; // empty: not kept
    };
    const TCase cases[] = {
        {"w_id=20&symbol=ABC", "Gainers A"},               // B hides it
        {"w_id=20&symbol=XYZ", "Gainers B"},               // not on A's list
        {"w_id=20&symbol=qqq", "Gainers A; Gainers B"},
        {"w_id=20&symbol=DEF", ""},                        // hidden by both
        {"w_id=7&symbol=P", "Break Lo 5"},                 // paused
        {"w_id=3&action=add&symbol=HID&last=1&dist_from_bb=1", ""},
        {"w_id=3&action=add&symbol=OK&last=1&dist_from_bb=1", "Bollinger Long (NASDAQ)"},
        {"w_id=3&action=add&symbol=OK&last=1&dist_from_bb=1", "Bollinger Long (NASDAQ)"}, // renewed
        {"w_id=3&action=delete&symbol=NOPE", ""},          // no such row
        {"w_id=3&action=move&symbol=OK", ""},              // no such action
        {"w_id=3&action=delete&symbol=OK", "Bollinger Long (NASDAQ)"},
        {"w_id=21&symbol0=X&last0=1&change0=1&symbol1=Y&last1=2&change1=2", ""}, // every row hidden
        {"w_id=21&symbol0=X&last0=1&change0=1&symbol1=Q&last1=2&change1=2", "Top Losers"},
        {"w_id=99&symbol=NONE", ""},
    };
    std::vector<std::string> expected; // "fields | windows", newest first
    {
        THistoryRecorder recorder(connection, File, THistorySettings(), [] { return Now; });
        for (const TCase& c : cases) {
            connection.ListenForAlertsResponse(true, "NYSE\r\n" + c.Fields, {});
            if (!c.Windows.isEmpty())
                expected.insert(expected.begin(), c.Fields.toStdString() + " | " + c.Windows.toStdString());
        }
        recorder.Flush();
    }
    std::vector<std::string> kept;
    for (const THistoryRow& row : All())
        kept.push_back(row.Fields.toStdString() + " | " + row.Windows.toStdString());
    EXPECT_EQ(kept, expected);
    for (auto& w : windows)
        w->PermitDestruction();
}

// The writer finds a row's symbol without parsing the whole line; it must
// read it exactly as the windows do.
TEST(HistorySymbol, ReadAsTheWindowsReadIt)
{
    const QByteArray lines[] = {
        "w_id=1&symbol=ABC&last=1",
        "symbol=abc&symbol=DEF",           // the last pair wins
        "symbol=&symbol0=TOP&symbol1=X",   // empty: a top list's first symbol
        "symbol0=&symbol=",                // neither
        "sym%62ol=KEY&last=2",             // an encoded key
        "symbol=A%26B%3DC&time=09%3A31",   // an encoded value
        "symbol0=%41%42&symbol=",          // an encoded top-list symbol
        "symbol",                          // no "=": skipped
        "symbol=a=b&&symbol0=Z",           // the first "=" splits
        "symbol=%zz%4",                    // not valid escapes: kept
        "",
    };
    for (const QByteArray& line : lines) {
        const TParsedAlert parsed("cat\r\n" + line);
        QByteArrayView expected = parsed.Field("symbol");
        if (expected.isEmpty())
            expected = parsed.Field("symbol0");
        QByteArray storage;
        EXPECT_EQ(HistorySymbolOf(line, storage), expected) << line.constData();
    }
}

// Whole chunks and single records keep their order however they were queued,
// and a chunk handed over comes back empty.
TEST_F(HistoryTest, ChunksAndSingleRecordsArriveInOrder)
{
    {
        THistoryWriter writer(File, THistorySettings(), {}, [] { return Now; });
        THistoryBatch chunk;
        int n = 0;
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 700; ++i, ++n)
                chunk.Add(Record(Now, 1, "symbol=S" + QByteArray::number(n)));
            writer.Add(chunk);
            EXPECT_TRUE(chunk.Empty());
            writer.Add(Record(Now, 1, "symbol=S" + QByteArray::number(n++)));
            if (round == 1)
                writer.Flush(); // the next chunk comes back as a spare
        }
    }
    const QList<THistoryRow> rows = All();
    ASSERT_EQ(rows.size(), 3 * 701);
    for (qsizetype i = 0; i < rows.size(); ++i)
        ASSERT_EQ(rows[rows.size() - 1 - i].Symbol, "S" + QByteArray::number(i)) << "row " << i;
}

// The writer keeps chunks ready for the alert path: with room from the
// start, more of them while a burst lasts, and back to a few once it is over
// (never more than MaxReadyChunks).
TEST_F(HistoryTest, ReadyChunksFollowTheLoad)
{
    THistoryWriter writer(File, THistorySettings(), {}, [] { return Now; });
    writer.Flush();
    EXPECT_EQ(writer.SpareChunkCount(), THistoryWriter::MinReadyChunks);
    THistoryBatch chunk;
    chunk.Add(Record(Now, 1, "symbol=FIRST"));
    writer.Add(chunk);
    EXPECT_TRUE(chunk.Empty());
    EXPECT_GT(chunk.Capacity(), 0u); // a prepared spare, not a bare batch

    // A burst: a little more than a round's worth of records.
    const std::size_t burstChunks = THistoryWriter::BatchRows / THistoryWriter::ChunkRows + 1;
    for (std::size_t c = 0; c < burstChunks; ++c) {
        for (std::size_t i = 0; i < THistoryWriter::ChunkRows; ++i)
            chunk.Add(Record(Now, 1, "symbol=BURST"));
        writer.Add(chunk);
    }
    writer.Flush();
    EXPECT_GT(writer.SpareChunkCount(), THistoryWriter::MinReadyChunks);
    EXPECT_LE(writer.SpareChunkCount(), THistoryWriter::MaxReadyChunks);
    for (int round = 0; round < 8; ++round)
        writer.Flush(); // quiet rounds
    EXPECT_EQ(writer.SpareChunkCount(), THistoryWriter::MinReadyChunks);
}

// The file opens when the writer starts, and spares taken by Add are made
// again without waiting for the writer's round: in a burst the alert path
// would otherwise allocate (and take page faults) for every chunk until then.
TEST_F(HistoryTest, TheWriterPreparesBeforeItsRound)
{
    // A round an hour away: nothing below is the round's doing.
    THistoryWriter writer(File, THistorySettings(), {}, [] { return Now; }, std::chrono::hours(1));
    ASSERT_TRUE(TestSupport::WaitFor([&] { return QFileInfo::exists(File); })) << "the file is not opened at start";
    writer.Flush(); // the opening round is over; the next is an hour away
    ASSERT_EQ(writer.SpareChunkCount(), THistoryWriter::MinReadyChunks);
    THistoryBatch chunk;
    const std::size_t taken = THistoryWriter::MinReadyChunks / 2 + 1; // fewer than half are left
    for (std::size_t i = 0; i < taken; ++i) {
        chunk.Add(Record(Now, 1, "symbol=EARLY"));
        writer.Add(chunk);
    }
    EXPECT_TRUE(TestSupport::WaitFor([&] { return writer.SpareChunkCount() == THistoryWriter::MinReadyChunks; }))
        << "spares left: " << writer.SpareChunkCount();
    EXPECT_TRUE(All().isEmpty()); // no round has run
    writer.Flush();
    EXPECT_EQ(All().size(), qsizetype(taken));
}

// The writer's page cache lives in the block reserved for it, not in pages
// taken from the heap one by one (each a change of the process's memory map
// that holds up the alert path's page faults).
TEST_F(HistoryTest, ThePageCacheUsesItsReservedBlock)
{
    THistoryWriter writer(File, THistorySettings(), {}, [] { return Now; });
    for (int i = 0; i < 2000; ++i)
        writer.Add(Record(Now, 1, "symbol=S" + QByteArray::number(i)));
    writer.Flush();
    int current = 0;
    int highest = 0;
    ASSERT_EQ(sqlite3_status(SQLITE_STATUS_PAGECACHE_USED, &current, &highest, 0), SQLITE_OK);
    EXPECT_GT(highest, 0);
}

// Without any flush, an alert a window showed is in the file within about a
// second (what a crash could lose).
TEST_F(HistoryTest, AnAlertReachesTheFileWithinASecond)
{
    TMainConnection connection(QStringLiteral("no-such-file.ini"));
    auto window = std::make_unique<TAlertForm>(&connection);
    window->SetKind(1);
    THistoryRecorder recorder(connection, File, THistorySettings());
    connection.ListenForAlertsResponse(true, "NYSE\r\nw_id=1&symbol=SOON", {});
    QElapsedTimer waited;
    waited.start();
    qsizetype rows = 0;
    while (rows == 0 && waited.elapsed() < 10000) {
        QTest::qWait(50);
        rows = All().size();
    }
    ASSERT_EQ(rows, 1);
    EXPECT_EQ(All()[0].Symbol, "SOON");
    window->PermitDestruction();
}

// A recorder told to start later leaves the file alone until it is started or
// has records to hand over; one that ends before then never makes the file.
TEST_F(HistoryTest, ARecorderStartedLaterOpensTheFileOnlyWhenNeeded)
{
    TMainConnection connection(QStringLiteral("no-such-file.ini"));
    auto window = std::make_unique<TAlertForm>(&connection);
    window->SetKind(1);
    const auto later = [&](const QString& File) {
        return std::make_unique<THistoryRecorder>(connection, File, THistorySettings(), [] { return Now; },
            THistoryRecorder::TStart::Later);
    };
    later(File).reset();
    EXPECT_FALSE(QFileInfo::exists(File));

    const QString started = Dir.filePath(QStringLiteral("started.sqlite"));
    auto recorder = later(started);
    EXPECT_FALSE(QFileInfo::exists(started));
    recorder->Start();
    recorder->Flush();
    EXPECT_TRUE(QFileInfo::exists(started));
    EXPECT_TRUE(THistoryDatabase(started, THistoryDatabase::TMode::ReadOnly).Query({}, 0, 10).isEmpty());
    recorder.reset();

    recorder = later(File);
    connection.ListenForAlertsResponse(true, "NYSE\r\nw_id=1&symbol=LATE", {});
    recorder->Flush();
    const QList<THistoryRow> rows = All();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].Symbol, "LATE");
    recorder.reset();
    window->PermitDestruction();
}

// A crash (the process ends without closing anything) loses at most what was
// added since the last batch; the file opens again with everything written.
TEST_F(HistoryTest, ACrashLosesAtMostTheUnflushedBatch)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        THistoryWriter writer(File, THistorySettings(), {}, [] { return Now; });
        for (int i = 0; i < 3; ++i)
            writer.Add(Record(Now + i, 1, "symbol=OLD" + QByteArray::number(i)));
        writer.Flush();
        for (int i = 0; i < 2; ++i)
            writer.Add(Record(Now + 10 + i, 1, "symbol=NEW" + QByteArray::number(i)));
        _exit(0); // no destructor, no close, no checkpoint
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));

    THistoryDatabase db(File, THistoryDatabase::TMode::ReadWrite);
    ASSERT_TRUE(db.IsOpen()) << db.ErrorText().toStdString();
    EXPECT_TRUE(db.SetAsideFileName().isEmpty());
    const qint64 rows = db.RowCount();
    EXPECT_GE(rows, 3);
    EXPECT_LE(rows, 5);
    THistoryFilter old;
    old.SymbolPrefix = "old";
    EXPECT_EQ(db.Count(old), 3);
    EXPECT_TRUE(db.Insert({Record(Now + 20, 1, "symbol=AFTER")}));
    EXPECT_EQ(db.RowCount(), rows + 1);
}

TEST_F(HistoryTest, RetentionByDaysAndRows)
{
    struct Case {
        int KeepDays;
        qint64 MaxRows;
        QList<QByteArray> Kept; // newest first
    };
    const Case cases[] = {
        {30, 0, {"D", "C"}},
        {0, 2, {"D", "C"}},
        {0, 3, {"D", "C", "B"}},
        {30, 1, {"D"}},
        {0, 0, {"D", "C", "B", "A"}},
        {45, 5000000, {"D", "C", "B", "A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.KeepDays << " days, " << c.MaxRows << " rows");
        QFile::remove(File);
        Insert({Record(Now - 40 * Day, 1, "symbol=A"), Record(Now - 31 * Day, 1, "symbol=B"),
            Record(Now - 29 * Day, 1, "symbol=C"), Record(Now - Day, 1, "symbol=D")});
        THistorySettings settings;
        settings.KeepDays = c.KeepDays;
        settings.MaxRows = c.MaxRows;
        {
            // The writer prunes when it opens the file.
            THistoryWriter writer(File, settings, {}, [] { return Now; });
            writer.Flush();
        }
        QList<QByteArray> kept;
        for (const THistoryRow& row : All())
            kept << row.Symbol;
        EXPECT_EQ(kept, c.Kept);
    }
    // In chunks: each step deletes at most its chunk, oldest first.
    QFile::remove(File);
    Insert({Record(Now - 40 * Day, 1, "symbol=A"), Record(Now - 31 * Day, 1, "symbol=B"), Record(Now - Day, 1, "symbol=C")});
    THistoryDatabase db(File, THistoryDatabase::TMode::ReadWrite);
    THistorySettings settings;
    settings.MaxRows = 0;
    QList<qint64> steps;
    for (int i = 0; i < 3; ++i)
        steps << db.PruneStep(Now, settings, 1);
    EXPECT_EQ(steps, (QList<qint64>{1, 1, 0}));
    ASSERT_EQ(db.RowCount(), 1);
    EXPECT_EQ(db.Query({}, 0, 10).value(0).Symbol, "C");
}

TEST_F(HistoryTest, ADamagedFileIsSetAsideOnceAndANewOneStarted)
{
    QDir().mkpath(QFileInfo(File).absolutePath());
    const QByteArray garbage = QByteArray("this is no database\n").repeated(300);
    ASSERT_TRUE(TestSupport::WriteFile(File, garbage));
    TMessageLog log;
    {
        THistoryWriter writer(File, THistorySettings(), log.Sink(), [] { return Now; });
        writer.Add(Record(Now, 1, "symbol=NEW"));
        writer.Flush();
        EXPECT_FALSE(writer.Paused());
    }
    const QStringList messages = log.Lines();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("set aside"))) << messages[0].toStdString();
    const QStringList setAside = QDir(QFileInfo(File).absolutePath()).entryList({QStringLiteral("history.sqlite.damaged-*")});
    ASSERT_EQ(setAside.size(), 1);
    EXPECT_EQ(ReadAll(QFileInfo(File).absolutePath() + QLatin1Char('/') + setAside[0]), garbage);
    const QList<THistoryRow> rows = All();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].Symbol, "NEW");
}

// A write error pauses history with one message and keeps the records;
// writing resumes, with everything kept, when the cause is gone.
TEST_F(HistoryTest, AWriteErrorPausesAndHistoryResumes)
{
    // A file where the history's folder should be: nothing can be written.
    const QString blocker = Dir.filePath(QStringLiteral("data/Quillet"));
    QDir().mkpath(Dir.filePath(QStringLiteral("data")));
    ASSERT_TRUE(TestSupport::WriteFile(blocker, "not a folder"));
    TMessageLog log;
    THistoryWriter writer(File, THistorySettings(), log.Sink(), [] { return Now; });
    writer.Add(Record(Now, 1, "symbol=FIRST"));
    writer.Flush();
    writer.Add(Record(Now + 1, 1, "symbol=SECOND"));
    writer.Flush();
    EXPECT_TRUE(writer.Paused());
    {
        const QStringList messages = log.Lines();
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].startsWith(QStringLiteral("History paused"))) << messages[0].toStdString();
    }
    ASSERT_TRUE(QFile::remove(blocker));
    writer.Add(Record(Now + 2, 1, "symbol=THIRD"));
    writer.Flush();
    EXPECT_FALSE(writer.Paused());
    {
        const QStringList messages = log.Lines();
        ASSERT_EQ(messages.size(), 2);
        EXPECT_TRUE(messages[1].contains(QStringLiteral("works again"))) << messages[1].toStdString();
    }
    QList<QByteArray> kept;
    for (const THistoryRow& row : All())
        kept << row.Symbol;
    EXPECT_EQ(kept, (QList<QByteArray>{"THIRD", "SECOND", "FIRST"}));
}

// Damage that opening cannot see (a sound first page and schema over
// broken index pages) shows when a write or a prune reads the indexes: the
// file is set aside as at opening, with one message, the batch in hand goes
// to the new file and history does not pause. A reader finds it too, but
// only reports it: the file is the writer's.
TEST_F(HistoryTest, DamageFoundAfterOpeningIsSetAsideAndANewFileStarted)
{
    struct Case {
        const char* Finder;
        bool Prune;         // the opening prune reads the rows (KeepDays)
        QByteArray NewRows; // symbols, newest first
    };
    const Case cases[] = {{"a write", false, "NEW"}, {"a prune", true, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Finder);
        QDir(QFileInfo(File).absolutePath()).removeRecursively();
        Insert({Record(Now - Day, 1, "symbol=OLD1"), Record(Now - Day, 1, "symbol=OLD2")});
        QByteArray damaged;
        DamageTables(damaged);
        if (HasFatalFailure())
            return;
        {
            THistoryDatabase reader(File, THistoryDatabase::TMode::ReadOnly);
            ASSERT_TRUE(reader.IsOpen());
            THistoryFilter bySymbol;
            bySymbol.SymbolPrefix = "OLD";
            EXPECT_TRUE(reader.Query(bySymbol, 0, 10).isEmpty());
            EXPECT_TRUE(reader.LastErrorWasDamage()) << reader.ErrorText().toStdString();
            EXPECT_TRUE(SetAsideFiles().isEmpty());
        }
        THistorySettings settings;
        settings.KeepDays = c.Prune ? 30 : 0;
        settings.MaxRows = 0;
        TMessageLog log;
        {
            THistoryWriter writer(File, settings, log.Sink(), [] { return Now; });
            if (!c.Prune)
                writer.Add(Record(Now, 1, "symbol=NEW"));
            writer.Flush();
            writer.Flush(); // nothing more to say
            EXPECT_FALSE(writer.Paused());
        }
        const QStringList messages = log.Lines();
        ASSERT_EQ(messages.size(), 1) << messages.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(messages[0].contains(QStringLiteral("set aside"))) << messages[0].toStdString();
        const QStringList setAside = SetAsideFiles();
        ASSERT_EQ(setAside.size(), 1);
        EXPECT_EQ(ReadAll(QFileInfo(File).absolutePath() + QLatin1Char('/') + setAside[0]), damaged);
        QByteArray rows;
        for (const THistoryRow& row : All())
            rows += row.Symbol;
        EXPECT_EQ(rows, c.NewRows);
        THistoryDatabase again(File, THistoryDatabase::TMode::ReadWrite);
        EXPECT_TRUE(again.Insert({Record(Now, 1, "symbol=LATER")})) << again.ErrorText().toStdString();
    }
}

// While the disk is full the writer keeps what waits, a million records in
// all (its kept batch and the queue together), tries to write it once a
// round however many more come, and says what it drops: once when dropping
// starts, with the number when writing works again. The newest are dropped.
TEST_F(HistoryTest, APausedWriterKeepsAMillionAndRetriesOnceARound)
{
    TFillingDisk disk;
    TMessageLog log;
    // Rounds come only from Flush(): the interval is an hour.
    THistoryWriter writer(File, THistorySettings(), log.Sink(), [] { return Now; }, std::chrono::hours(1));
    writer.Flush(); // the file is made
    disk.Full = true;
    writer.Add(Record(Now, 1, "symbol=S0"));
    writer.Flush();
    ASSERT_TRUE(writer.Paused());
    ASSERT_EQ(disk.RefusedWrites, 1);

    // Chunks as the recorder hands them over: up to the cap (which one of
    // them straddles), a round, and more than a round's worth beyond.
    const std::size_t cap = THistoryWriter::MaxQueuedRecords;
    std::size_t added = 1;
    const auto addUpTo = [&](std::size_t Total) {
        THistoryBatch chunk;
        while (added < Total) {
            for (std::size_t i = 0; i < THistoryWriter::ChunkRows && added < Total; ++i, ++added)
                chunk.Add(THistoryRecordView{Now, 1, "cat\r\nsymbol=S" + QByteArray::number(qulonglong(added)), "W"});
            writer.Add(chunk);
        }
    };
    addUpTo(cap + 100);
    writer.Flush();
    addUpTo(cap + 2 * THistoryWriter::BatchRows);
    const int rounds = 3;
    for (int round = 0; round < rounds; ++round)
        writer.Flush();
    EXPECT_EQ(disk.RefusedWrites, 2 + rounds) << "one attempt a round";
    EXPECT_TRUE(writer.Paused());
    {
        const QStringList messages = log.Lines();
        ASSERT_EQ(messages.size(), 2) << messages.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(messages[0].startsWith(QStringLiteral("History paused"))) << messages[0].toStdString();
        EXPECT_TRUE(messages[1].contains(QStringLiteral("dropped"))) << messages[1].toStdString();
    }

    disk.Full = false;
    writer.Flush();
    EXPECT_FALSE(writer.Paused());
    {
        const QStringList messages = log.Lines();
        ASSERT_EQ(messages.size(), 3) << messages.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(messages[2], QStringLiteral("History: writing works again; %1 alerts could not be kept.").arg(added - cap));
    }
    THistoryDatabase db(File, THistoryDatabase::TMode::ReadOnly);
    EXPECT_EQ(db.RowCount(), qint64(cap));
    EXPECT_EQ(db.Query({}, 0, 1).value(0).Symbol, "S" + QByteArray::number(qulonglong(cap - 1)));
    // Room again: nothing more is dropped, nothing more said.
    writer.Add(Record(Now, 1, "symbol=AFTER"));
    writer.Flush();
    EXPECT_EQ(db.Query({}, 0, 1).value(0).Symbol, "AFTER");
    EXPECT_EQ(log.Lines().size(), 3);
}

// What the close cannot write is said, with how many alerts: in the debug
// log at once (the event loop may be over by then) and on standard error.
TEST_F(HistoryTest, WhatTheCloseCannotWriteIsSaid)
{
    struct Case {
        const char* Cause;
        bool Paused; // the folder cannot be made; else a lock held past the wait
        int Alerts;
    };
    const Case cases[] = {{"paused", true, 2}, {"a lock held", false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Cause);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("data/Quillet/BrenikAlerts/history.sqlite"));
        if (c.Paused) {
            QDir().mkpath(dir.filePath(QStringLiteral("data")));
            ASSERT_TRUE(TestSupport::WriteFile(dir.filePath(QStringLiteral("data/Quillet")), "not a folder"));
        }
        TMainConnection connection(QStringLiteral("no-such-file.ini"));
        auto window = std::make_unique<TAlertForm>(&connection);
        window->SetKind(1);
        std::optional<THistoryRecorder> recorder;
        recorder.emplace(connection, file, THistorySettings(), [] { return Now; });
        recorder->Flush(); // the file opened, or history paused
        sqlite3* holder = nullptr;
        if (!c.Paused) {
            ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(file).constData(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        for (int i = 0; i < c.Alerts; ++i)
            connection.ListenForAlertsResponse(true, "NYSE\r\nw_id=1&symbol=LOST" + QByteArray::number(i), {});
        const QByteArray error = StandardErrorOf([&] { recorder.reset(); });
        const QString said = QStringLiteral("History: %1 could not be written before the end")
                                 .arg(c.Alerts == 1 ? QStringLiteral("1 alert") : QStringLiteral("%1 alerts").arg(c.Alerts));
        EXPECT_TRUE(QString::fromLocal8Bit(error).contains(said)) << error.toStdString();
        ASSERT_NE(DebugWindow, nullptr);
        EXPECT_TRUE(DebugWindow->PendingText().contains(said)) << DebugWindow->PendingText().toStdString();
        if (holder)
            sqlite3_close(holder);
        window->PermitDestruction();
    }
}

// A time range alone is searched either down the ids or through the time
// index, whichever reads less; both give the same page.
TEST_F(HistoryTest, TimeRangesGiveTheSameRowsWhicheverWayTheyAreSearched)
{
    std::vector<THistoryRecord> records;
    for (int i = 0; i < 1000; ++i)
        records.push_back(Record(Now + i * 1000, 1, "symbol=S" + QByteArray::number(i)));
    Insert(records);
    struct Case {
        int From, To; // record numbers
    };
    const Case cases[] = {{0, 10}, {0, 900}, {990, 999}, {500, 510}, {-5, 2000}};
    THistoryDatabase db(File, THistoryDatabase::TMode::ReadOnly);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.From << ".." << c.To);
        THistoryFilter filter;
        filter.FromMs = Now + c.From * 1000LL;
        filter.ToMs = Now + c.To * 1000LL;
        const QList<THistoryRow> page = db.Query(filter, 0, 200);
        const int newest = std::min(c.To, 999);
        const int expected = std::min(200, newest - std::max(c.From, 0) + 1);
        ASSERT_EQ(page.size(), expected);
        EXPECT_EQ(page.front().Symbol, "S" + QByteArray::number(newest));
        EXPECT_EQ(page.back().Symbol, "S" + QByteArray::number(newest - expected + 1));
    }
}

// Quoting, and formulas neutralised: a text that a spreadsheet would run
// gets an apostrophe in front (inside the quotes when there are quotes); a
// plain number stays a number.
TEST_F(HistoryTest, CsvQuotingFollowsRfc4180AndFormulasCanBeNeutralised)
{
    struct Case {
        QByteArray Value;
        QByteArray Field;
        QByteArray Neutralised;
    };
    const Case cases[] = {
        {"ABC", "ABC", "ABC"},
        {"", "", ""},
        {"a,b", "\"a,b\"", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\"", "\"two\r\nlines\""},
        {"line\nfeed", "\"line\nfeed\"", "\"line\nfeed\""},
        {"Zürich €", "Zürich €", "Zürich €"},
        {"bad \xff byte", "bad \xEF\xBF\xBD byte", "bad \xEF\xBF\xBD byte"},
        {"=HYPERLINK(\"http://x\")", "\"=HYPERLINK(\"\"http://x\"\")\"", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+cmd|' /C calc'!A0", "+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
        {"@SUM(1)", "@SUM(1)", "'@SUM(1)"},
        {"-2+3", "-2+3", "'-2+3"},
        {"-", "-", "'-"},
        {"\t=1", "\t=1", "'\t=1"},
        {"\r=1", "\"\r=1\"", "\"'\r=1\""},
        {"a=1", "a=1", "a=1"},
        {"-1.5", "-1.5", "-1.5"},
        {"+2", "+2", "+2"},
        {"-.5", "-.5", "-.5"},
        {"-3e-4", "-3e-4", "-3e-4"},
        {"-1.5e", "-1.5e", "'-1.5e"},
        {"-1,5", "\"-1,5\"", "\"'-1,5\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Value.toStdString());
        EXPECT_EQ(CsvField(c.Value), c.Field);
        EXPECT_EQ(CsvField(c.Value, TCsvFormulas::Neutralise), c.Neutralised);
    }
}

// The window's export is for a spreadsheet: formulas sent by the server do
// not run there. The command line keeps the raw values unless --safe-csv,
// which writes what the window writes.
TEST_F(HistoryTest, ExportsNeutraliseFormulasWhereTheyGoToASpreadsheet)
{
    Insert({Record(Now, 1, "symbol=%3DHYPERLINK(%22http://x%22)&last=-1.5"), Record(Now + 1, 1, "symbol=%2Bcmd|' /C calc'!A0"),
        Record(Now + 2, 1, "symbol=%40SUM(1)&action=-sell")});
    THistoryWindow window(File);
    window.show();
    const QString fromWindow = Dir.filePath(QStringLiteral("window.csv"));
    ASSERT_TRUE(window.ExportTo(fromWindow));
    const QByteArray windowCsv = ReadAll(fromWindow);
    EXPECT_TRUE(windowCsv.contains(",\"'=HYPERLINK(\"\"http://x\"\")\",,-1.5,")) << windowCsv.toStdString();
    EXPECT_TRUE(windowCsv.contains(",'+cmd|' /C calc'!A0,")) << windowCsv.toStdString();
    EXPECT_TRUE(windowCsv.contains(",'@SUM(1),,,,,,'-sell,")) << windowCsv.toStdString();

    struct Case {
        QStringList Options;
        bool Raw;
    };
    for (const Case& c : {Case{{}, true}, Case{{QStringLiteral("--safe-csv")}, false}}) {
        SCOPED_TRACE(c.Options.join(QLatin1Char(' ')).toStdString());
        const QString target = Dir.filePath(QStringLiteral("cli.csv"));
        const TCommandLineOutcome outcome =
            ReadCommandLine(QStringList{QStringLiteral("BrenikAlerts"), QStringLiteral("--export-history"), target} + c.Options);
        ASSERT_TRUE(outcome.ExportHistory);
        QString output, error;
        ASSERT_EQ(RunHistoryExport(*outcome.ExportHistory, File, output, error), 0) << error.toStdString();
        const QByteArray csv = ReadAll(target);
        if (c.Raw) {
            EXPECT_TRUE(csv.contains(",\"=HYPERLINK(\"\"http://x\"\")\",,-1.5,")) << csv.toStdString();
            EXPECT_TRUE(csv.contains(",+cmd|' /C calc'!A0,")) << csv.toStdString();
            EXPECT_TRUE(csv.contains(",@SUM(1),,,,,,-sell,")) << csv.toStdString();
        } else {
            EXPECT_EQ(csv, windowCsv);
        }
    }
}

TEST_F(HistoryTest, ExportWritesTheFilteredRowsOldestFirst)
{
    Insert({THistoryRecord{Now, 20, "NYSE\r\nw_id=20&symbol=ABC&last=1.5&time=09%3A31&action=a%2Cb", QStringLiteral("Top \"Gainers\"")},
        Record(Now + 1, 1, "symbol=XYZ"), Record(Now + 2, 1, "symbol=abd&last=2")});
    THistoryDatabase db(File, THistoryDatabase::TMode::ReadOnly);
    const QString target = Dir.filePath(QStringLiteral("out.csv"));
    THistoryFilter filter;
    filter.SymbolPrefix = "Ab";
    const THistoryExportResult result = ExportHistoryCsv(db, filter, target);
    EXPECT_EQ(result.Outcome, THistoryExportResult::Done);
    EXPECT_EQ(result.Rows, 2);
    EXPECT_EQ(ReadAll(target),
        "received_utc,category,w_id,windows,symbol,time,last,prev_close,sma_divergence,dist_from_bb,action,fields\r\n"
        "2026-01-01T00:00:00.000Z,NYSE,20,\"Top \"\"Gainers\"\"\",ABC,09:31,1.5,,,,\"a,b\","
        "w_id=20&symbol=ABC&last=1.5&time=09%3A31&action=a%2Cb\r\n"
        "2026-01-01T00:00:00.002Z,cat,1,W,abd,,2,,,,,symbol=abd&last=2\r\n");
}

TEST_F(HistoryTest, ACancelledExportLeavesNoFile)
{
    std::vector<THistoryRecord> records;
    for (int i = 0; i < 3 * HistoryExportProgressRows; ++i)
        records.push_back(Record(Now + i, 1, "symbol=S" + QByteArray::number(i)));
    Insert(records);
    THistoryDatabase db(File, THistoryDatabase::TMode::ReadOnly);
    struct Case {
        bool Existing; // a file of that name is there before
    };
    for (const Case c : {Case{false}, Case{true}}) {
        SCOPED_TRACE(c.Existing);
        QTemporaryDir out;
        const QString target = out.filePath(QStringLiteral("out.csv"));
        if (c.Existing) {
            ASSERT_TRUE(TestSupport::WriteFile(target, "previous"));
        }
        int calls = 0;
        const THistoryExportResult result = ExportHistoryCsv(db, {}, target, [&](qint64 Done, qint64 Total) {
            ++calls;
            EXPECT_EQ(Total, 3 * HistoryExportProgressRows);
            return Done < 2 * HistoryExportProgressRows;
        });
        EXPECT_EQ(result.Outcome, THistoryExportResult::Cancelled);
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden),
            c.Existing ? QStringList{QStringLiteral("out.csv")} : QStringList());
        if (c.Existing) {
            EXPECT_EQ(ReadAll(target), "previous");
        }
    }
}

TEST_F(HistoryTest, CommandLineAsksForAnExport)
{
    struct Case {
        QStringList Arguments;
        bool Run;
        int ExitCode;
        bool Export;
    };
    const Case cases[] = {
        {{"--export-history", "out.csv"}, true, 0, true},
        {{"--export-history", "out.csv", "--symbol", "ab", "--from", "2026-01-01", "--to", "2026-01-02T10:00:00Z"}, true, 0, true},
        {{"--export-history", "out.csv", "--from", "yesterday"}, false, 2, false},
        {{"--symbol", "ab"}, false, 2, false},
        {{"--export-history"}, false, 2, false},
        {{"--safe-csv"}, false, 2, false},
        {{"--export-history", "out.csv", "--safe-csv"}, true, 0, true},
        {{"--export-history", "-"}, true, 0, true},
        // An empty range is refused, not exported as nothing.
        {{"--export-history", "out.csv", "--from", "2026-01-02", "--to", "2026-01-01"}, false, 2, false},
        {{"--export-history", "out.csv", "--from", "2026-01-01T10:01Z", "--to", "2026-01-01T10:00Z"}, false, 2, false},
        {{"--export-history", "out.csv", "--from", "2026-01-01T10:00:01Z", "--to", "2026-01-01T10:00Z"}, true, 0, true},
        {{"--export-history", "out.csv", "--from", "2026-01-01T10:00Z", "--to", "2026-01-01T10:00Z"}, true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Arguments.join(QLatin1Char(' ')).toStdString());
        const TCommandLineOutcome outcome = ReadCommandLine(QStringList{QStringLiteral("BrenikAlerts")} + c.Arguments);
        EXPECT_EQ(outcome.Run, c.Run);
        EXPECT_EQ(outcome.ExitCode, c.ExitCode);
        EXPECT_EQ(outcome.ExportHistory.has_value(), c.Export);
    }
    const TCommandLineOutcome outcome = ReadCommandLine({QStringLiteral("BrenikAlerts"), QStringLiteral("--export-history"),
        QStringLiteral("x.csv"), QStringLiteral("--symbol"), QStringLiteral("ab"), QStringLiteral("--to"), QStringLiteral("2026-01-02T10:00:00Z")});
    ASSERT_TRUE(outcome.ExportHistory);
    EXPECT_EQ(outcome.ExportHistory->FileName, QStringLiteral("x.csv"));
    EXPECT_EQ(outcome.ExportHistory->Filter.SymbolPrefix, "ab");
    // --to keeps the whole second it names.
    EXPECT_EQ(outcome.ExportHistory->Filter.ToMs, Now + Day + 10 * 3600 * 1000 + 999);
    EXPECT_FALSE(outcome.ExportHistory->Filter.FromMs);
}

// --from is the first millisecond of what it names, --to the last (one rule
// with the window, whose To shows whole seconds); a local time the clocks
// skip is the first time after the gap, a repeated one is taken whole.
TEST_F(HistoryTest, CommandLineTimesCoverWhatTheyNameAndFollowTheClocks)
{
    // The process's time zone, set back however the test ends.
    struct TZoneKept {
        const bool Had = qEnvironmentVariableIsSet("TZ");
        const QByteArray Zone = qgetenv("TZ");
        ~TZoneKept()
        {
            Had ? qputenv("TZ", Zone) : qunsetenv("TZ");
            tzset();
        }
    } kept;
    struct Case {
        const char* Zone;
        const char* Option;
        const char* Value;
        const char* Expected; // UTC; nullptr: refused
    };
    // Summer time from 2026-03-29 01:00Z to 2026-10-25 01:00Z.
    const char* const Berlin = "Europe/Berlin";
    // Summer time from 2026-09-06 04:00Z: that day has no midnight.
    const char* const Santiago = "America/Santiago";
    const Case cases[] = {
        {Berlin, "--to", "2026-01-02T10:00:00Z", "2026-01-02T10:00:00.999Z"},
        {Berlin, "--to", "2026-01-02T10:00Z", "2026-01-02T10:00:59.999Z"},
        {Berlin, "--to", "2026-01-02T10:00:00.250Z", "2026-01-02T10:00:00.250Z"},
        {Berlin, "--to", "2026-01-02T10+01:00", "2026-01-02T09:59:59.999Z"},
        {Berlin, "--from", "2026-01-02T10:00:30Z", "2026-01-02T10:00:30.000Z"},
        {Berlin, "--to", "2022-09-12T14:00", "2022-09-12T12:00:59.999Z"},
        {Berlin, "--from", "2022-09-12T14:00", "2022-09-12T12:00:00.000Z"},
        {Berlin, "--from", "2022-09-12", "2022-09-11T22:00:00.000Z"},
        {Berlin, "--to", "2022-09-12", "2022-09-12T21:59:59.999Z"},
        {Berlin, "--to", "2022-09-12 14:00:05", "2022-09-12T12:00:05.999Z"},
        // 02:00 to 03:00 local never happens on 2026-03-29.
        {Berlin, "--from", "2026-03-29T02:30", "2026-03-29T01:00:00.000Z"},
        {Berlin, "--to", "2026-03-29T02:30", "2026-03-29T00:59:59.999Z"},
        {Berlin, "--from", "2026-03-29T02:00:00.000", "2026-03-29T01:00:00.000Z"},
        {Berlin, "--to", "2026-03-29T01:59", "2026-03-29T00:59:59.999Z"},
        {Berlin, "--to", "2026-03-29", "2026-03-29T21:59:59.999Z"},
        // 02:00 to 03:00 local happens twice on 2026-10-25.
        {Berlin, "--from", "2026-10-25T02:30", "2026-10-25T00:30:00.000Z"},
        {Berlin, "--to", "2026-10-25T02:30", "2026-10-25T01:30:59.999Z"},
        {Santiago, "--from", "2026-09-06", "2026-09-06T04:00:00.000Z"},
        {Santiago, "--to", "2026-09-05", "2026-09-06T03:59:59.999Z"},
        {Berlin, "--from", "2026-02-30", nullptr},
        {Berlin, "--to", "2026-03-29T25:00", nullptr},
        {Berlin, "--to", "14:00", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Zone << ": " << c.Option << " " << c.Value);
        qputenv("TZ", c.Zone);
        tzset();
        const TCommandLineOutcome outcome = ReadCommandLine({QStringLiteral("BrenikAlerts"), QStringLiteral("--export-history"),
            QStringLiteral("x.csv"), QLatin1String(c.Option), QLatin1String(c.Value)});
        if (!c.Expected) {
            EXPECT_EQ(outcome.ExitCode, 2);
            EXPECT_TRUE(outcome.Error.contains(QStringLiteral("no ISO 8601"))) << outcome.Error.toStdString();
            continue;
        }
        ASSERT_TRUE(outcome.ExportHistory) << outcome.Error.toStdString();
        const std::optional<qint64> bound =
            QLatin1String(c.Option) == QLatin1String("--to") ? outcome.ExportHistory->Filter.ToMs : outcome.ExportHistory->Filter.FromMs;
        ASSERT_TRUE(bound);
        EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(*bound, Qt::UTC).toString(Qt::ISODateWithMs).toStdString(), c.Expected);
    }
    // The window's "Today" follows the same rules.
    qputenv("TZ", Santiago);
    tzset();
    const qint64 noon = QDateTime::fromString(QStringLiteral("2026-09-06T15:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();
    EXPECT_EQ(HistoryFilterAt({}, THistoryRange::Today, noon).FromMs,
        QDateTime::fromString(QStringLiteral("2026-09-06T04:00:00Z"), Qt::ISODate).toMSecsSinceEpoch());
}

namespace {

QProcessEnvironment ExportEnvironment(const QString& DataHome)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), DataHome);
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return environment;
}

} // namespace

// The installed program exports without a display, to a file or to standard
// output for a pipeline. --to keeps the whole second it names.
TEST_F(HistoryTest, TheProgramExportsWithoutAWindow)
{
    Insert({Record(Now, 1, "symbol=ABC"), Record(Now + 12 * 3600 * 1000 + 1, 1, "symbol=ABE"), Record(Now + Day, 1, "symbol=ABD"),
        Record(Now + 2 * Day, 1, "symbol=XYZ")});
    const QString file = Dir.filePath(QStringLiteral("cli.csv"));
    for (const QString& target : {file, QStringLiteral("-"), QStringLiteral("/dev/stdout")}) {
        SCOPED_TRACE(target.toStdString());
        QProcess program;
        program.setProcessEnvironment(ExportEnvironment(Dir.filePath(QStringLiteral("data"))));
        program.start(QStringLiteral(BRENIK_BIN_DIR "/BrenikAlerts"),
            {QStringLiteral("--export-history"), target, QStringLiteral("--symbol"), QStringLiteral("ab"), QStringLiteral("--to"),
                QStringLiteral("2026-01-01T12:00:00Z")});
        ASSERT_TRUE(program.waitForFinished(30000));
        const QByteArray error = program.readAllStandardError();
        EXPECT_EQ(program.exitCode(), 0) << error.toStdString();
        const QByteArray output = program.readAllStandardOutput();
        const QByteArray csv = target == file ? ReadAll(file) : output;
        if (target != file) {
            EXPECT_TRUE(error.contains("2 alerts exported to standard output")) << error.toStdString();
        }
        const QList<QByteArray> lines = csv.split('\n');
        ASSERT_EQ(lines.size(), 4); // header, two rows, the end
        EXPECT_TRUE(lines[0].startsWith("received_utc,")) << lines[0].toStdString();
        EXPECT_TRUE(lines[1].startsWith("2026-01-01T00:00:00.000Z,cat,1,W,ABC,")) << lines[1].toStdString();
        EXPECT_TRUE(lines[2].startsWith("2026-01-01T12:00:00.001Z,cat,1,W,ABE,")) << lines[2].toStdString();
    }
}

// Ctrl-C or SIGTERM stop an export of the real program at once: no file, no
// temporary file, and the status of a program ended by that signal.
TEST_F(HistoryTest, ASignalStopsTheProgramsExport)
{
    // Enough rows that the export is still writing when it is stopped below.
    constexpr int Rows = 100000;
    {
        std::vector<THistoryRecord> records;
        records.reserve(Rows);
        for (int i = 0; i < Rows; ++i)
            records.push_back(Record(Now + i, 1, "symbol=S" + QByteArray::number(i) + "&last=12.5&prev_close=12.25&time=09%3A31"));
        Insert(records);
    }
    struct Case {
        int Signal;
        int ExitCode;
    };
    for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
        SCOPED_TRACE(c.Signal);
        QTemporaryDir out;
        const QString target = out.filePath(QStringLiteral("out.csv"));
        const auto filesLeft = [&] { return QDir(out.path()).entryList(QDir::Files | QDir::Hidden); };
        QProcess program;
        program.setProcessEnvironment(ExportEnvironment(Dir.filePath(QStringLiteral("data"))));
        program.start(QStringLiteral(BRENIK_BIN_DIR "/BrenikAlerts"), {QStringLiteral("--export-history"), target});
        ASSERT_TRUE(program.waitForStarted());
        const pid_t pid = pid_t(program.processId());
        // It opens its temporary file (perhaps one without a name yet) in
        // the target's folder as the export begins: stop the program there,
        // so that the signal surely comes while it writes.
        const auto writing = [&] {
            const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
            for (const QFileInfo& descriptor : descriptors.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
                if (descriptor.symLinkTarget().startsWith(out.path() + QLatin1Char('/')))
                    return true;
            return false;
        };
        ASSERT_TRUE(TestSupport::WaitFor([&] { return writing() || program.state() == QProcess::NotRunning; }, 30000));
        ::kill(pid, SIGSTOP);
        ASSERT_EQ(program.state(), QProcess::Running);
        ASSERT_FALSE(QFileInfo::exists(target)) << "the export was over before the signal: make the history larger";
        ::kill(pid, c.Signal);
        ::kill(pid, SIGCONT);
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), c.ExitCode) << program.readAllStandardError().toStdString();
        EXPECT_TRUE(filesLeft().isEmpty()) << filesLeft().join(QLatin1Char(' ')).toStdString();
    }
}

// The History window: filters, paging, live rows and the symbol hand-off.
TEST_F(HistoryTest, HistoryWindowFiltersPagesAndHandsSymbolsOn)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    std::vector<THistoryRecord> records;
    records.push_back(Record(now - 3 * Day, 2, "symbol=ABC", QStringLiteral("Two")));
    for (int i = 0; i < 450; ++i)
        records.push_back(Record(now - 2 * 3600 * 1000 + i, 1, "symbol=FILL", QStringLiteral("One")));
    records.push_back(Record(now - 60 * 1000, 1, "symbol=abd&last=2.5", QStringLiteral("One")));
    records.push_back(Record(now - 30 * 1000, 2, "symbol=XYZ", QStringLiteral("Two")));
    Insert(records);

    THistoryWindow window(File);
    window.SetWindowChoices({{1, QStringLiteral("One")}, {2, QStringLiteral("Two")}});
    THistoryModel* model = window.Model();
    // Hidden, it reads nothing, however long the event loop runs (its view
    // would ask for rows as soon as it is laid out).
    QTest::qWait(50);
    EXPECT_EQ(model->rowCount(), 0);
    window.show();
    EXPECT_EQ(model->rowCount(), THistoryModel::PageRows); // one page of 453
    EXPECT_EQ(model->data(model->index(0, THistoryModel::colSymbol)).toString(), QStringLiteral("XYZ"));
    while (model->canFetchMore({}))
        model->fetchMore({});
    EXPECT_EQ(model->rowCount(), 453);

    struct Case {
        const char* Symbol;
        int Window; // combo index: 0 all
        int Range;
        QStringList Symbols; // newest first (at most the first three)
        int Rows;
    };
    const Case cases[] = {
        {"ab", 0, THistoryWindow::rgAll, {"abd", "ABC"}, 2},
        {"AB", 2, THistoryWindow::rgAll, {"ABC"}, 1},
        {"", 2, THistoryWindow::rgAll, {"XYZ", "ABC"}, 2},
        {"", 0, THistoryWindow::rgLastHour, {"XYZ", "abd"}, 2},
        {"", 1, THistoryWindow::rgAll, {"abd", "FILL", "FILL"}, THistoryModel::PageRows},
        {"q", 0, THistoryWindow::rgAll, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Symbol << " " << c.Window << " " << c.Range);
        window.SymbolEdit->setText(QString::fromLatin1(c.Symbol));
        window.WindowCombo->setCurrentIndex(c.Window);
        window.RangeCombo->setCurrentIndex(c.Range);
        window.ApplyFilter();
        QStringList symbols;
        for (int row = 0; row < std::min(3, model->rowCount()); ++row)
            symbols << model->data(model->index(row, THistoryModel::colSymbol)).toString();
        EXPECT_EQ(symbols, c.Symbols);
        EXPECT_EQ(model->rowCount(), c.Rows);
    }

    // A custom range.
    window.SymbolEdit->clear();
    window.RangeCombo->setCurrentIndex(THistoryWindow::rgCustom);
    window.FromEdit->setDateTime(QDateTime::fromMSecsSinceEpoch(now - 4 * Day));
    window.ToEdit->setDateTime(QDateTime::fromMSecsSinceEpoch(now - Day));
    window.ApplyFilter();
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->data(model->index(0, THistoryModel::colSymbol)).toString(), QStringLiteral("ABC"));

    // Live: a new row joins at the top while the list is at its top.
    window.SymbolEdit->setText(QStringLiteral("ab"));
    window.WindowCombo->setCurrentIndex(0);
    window.RangeCombo->setCurrentIndex(THistoryWindow::rgAll);
    window.ApplyFilter();
    Insert({Record(now, 1, "symbol=ABE", QStringLiteral("One")), Record(now, 1, "symbol=NOPE", QStringLiteral("One"))});
    window.LiveUpdate();
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->data(model->index(0, THistoryModel::colSymbol)).toString(), QStringLiteral("ABE"));
    EXPECT_EQ(model->data(model->index(0, THistoryModel::colWindow)).toString(), QStringLiteral("One"));

    // A left click on a symbol hands it on; a click elsewhere does not.
    QList<QByteArray> handed;
    SetSymbolHandOff([&handed](const QByteArray& Symbol) { handed << Symbol; });
    const auto click = [&](int Row, int Column, Qt::MouseButton Button) {
        const QRect cell = window.View->visualRect(model->index(Row, Column));
        QTest::mouseClick(window.View->viewport(), Button, {}, cell.center());
    };
    click(1, THistoryModel::colSymbol, Qt::LeftButton);
    click(2, THistoryModel::colTime, Qt::LeftButton);
    click(2, THistoryModel::colSymbol, Qt::RightButton);
    SetSymbolHandOff({});
    EXPECT_EQ(handed, QList<QByteArray>{"abd"});

    // Hidden, it stops looking; shown again, it catches up at once.
    EXPECT_TRUE(window.LiveUpdating());
    window.hide();
    EXPECT_FALSE(window.LiveUpdating());
    Insert({Record(now + 1, 1, "symbol=ABF", QStringLiteral("One"))});
    window.show();
    EXPECT_TRUE(window.LiveUpdating());
    EXPECT_EQ(model->data(model->index(0, THistoryModel::colSymbol)).toString(), QStringLiteral("ABF"));
}

// "Today" and "Last hour" move on with the clock: for the live rows at the
// top, for what is left at the bottom and for the export.
// Top lists hide behind "Top lists" (off at first), so that a symbol search
// finds the symbol's alerts; more than a page of them does not hide an
// alert behind them.
TEST_F(HistoryTest, TopListsShowOnlyWhenAsked)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    std::vector<THistoryRecord> records;
    records.push_back(Record(now - 5000, 1, "symbol=ABC&last=2", QStringLiteral("Quickstrike Down")));
    for (int i = 0; i < THistoryModel::PageRows + 50; ++i)
        records.push_back(Record(now - 4000 + i, 20, "symbol0=ABC&last0=1&change0=0.5", QStringLiteral("Points")));
    records.push_back(Record(now, 7, "symbol=ABD", QStringLiteral("Break Lo 5")));
    Insert(records);

    THistoryWindow window(File);
    THistoryModel* model = window.Model();
    EXPECT_FALSE(window.TopListsCheck->isChecked());
    EXPECT_EQ(window.TopListsCheck->text(), QStringLiteral("Top lists"));
    window.show();
    const struct {
        bool TopLists;
        const char* Symbol;
        int Rows;
        QStringList Windows; // of the first two rows
    } cases[] = {
        {false, "", 2, {"Break Lo 5", "Quickstrike Down"}},
        {false, "abc", 1, {"Quickstrike Down"}},
        {true, "abc", THistoryModel::PageRows, {"Points", "Points"}},
        {true, "", THistoryModel::PageRows, {"Break Lo 5", "Points"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.TopLists << " " << c.Symbol);
        window.TopListsCheck->setChecked(c.TopLists);
        window.SymbolEdit->setText(QString::fromLatin1(c.Symbol));
        window.ApplyFilter();
        EXPECT_EQ(model->rowCount(), c.Rows);
        QStringList windows;
        for (int row = 0; row < std::min(2, model->rowCount()); ++row)
            windows << model->data(model->index(row, THistoryModel::colWindow)).toString();
        EXPECT_EQ(windows, c.Windows);
    }
    // Live rows follow the same rule.
    window.TopListsCheck->setChecked(false);
    window.SymbolEdit->clear();
    window.ApplyFilter();
    Insert({Record(now + 1, 20, "symbol0=X&last0=1&change0=1", QStringLiteral("Points")),
        Record(now + 2, 1, "symbol=NEW", QStringLiteral("Quickstrike Down"))});
    window.LiveUpdate();
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->data(model->index(0, THistoryModel::colSymbol)).toString(), QStringLiteral("NEW"));
}

// The History window names and works out the figures as the alert windows
// do, and opens with room for the whole time and a window's whole caption.
TEST_F(HistoryTest, HistoryColumnsReadLikeTheWindows)
{
    Insert({Record(QDateTime(QDate(2026, 2, 10), QTime(8, 12, 35, 120)).toMSecsSinceEpoch(), 3,
                "symbol=ABC&last=11&prev_close=10&sma_divergence=0.25&dist_from_bb=-1.5",
                QStringLiteral("Bollinger Short (NASDAQ)")),
        Record(QDateTime(QDate(2026, 2, 10), QTime(8, 12, 36)).toMSecsSinceEpoch(), 20,
            "symbol0=XYZ&last0=5&change0=-0.25", QStringLiteral("Points"))});
    THistoryWindow window(File);
    window.TopListsCheck->setChecked(true);
    window.show();
    THistoryModel* model = window.Model();
    QStringList headers;
    for (int column = 0; column < model->columnCount(); ++column)
        headers << model->headerData(column, Qt::Horizontal).toString();
    EXPECT_EQ(headers, (QStringList{"Time", "Window", "Symbol", "Last", "Chg", "%Chg", "Divrg", "BBand"}));
    const auto row = [&](int Row) {
        QStringList cells;
        for (int column = 0; column < model->columnCount(); ++column)
            cells << model->data(model->index(Row, column)).toString();
        return cells;
    };
    const auto number = [](const char* Text) { return QString::fromLatin1(Text).replace(QLatin1Char('.'), QLocale::system().decimalPoint()); };
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(row(0), (QStringList{"2026-02-10 08:12:36.000", "Points", "XYZ", number("5.00"), number("-0.25"), "", "", ""}));
    EXPECT_EQ(row(1), (QStringList{"2026-02-10 08:12:35.120", "Bollinger Short (NASDAQ)", "ABC", number("11.00"),
        number("1.00"), number("10.00%"), number("0.25"), number("-1.50")}));

    // At the window's default size every column shows, the time and the
    // caption whole.
    const QRect viewport = window.View->viewport()->rect();
    for (int column = 0; column < model->columnCount(); ++column) {
        SCOPED_TRACE(column);
        const QRect cell = window.View->visualRect(model->index(1, column));
        EXPECT_TRUE(viewport.contains(cell.adjusted(0, 0, -1, 0))) << cell.right() << " " << viewport.right();
        if (column <= THistoryModel::colWindow) {
            EXPECT_LE(window.View->fontMetrics().horizontalAdvance(row(1)[column]) + 6, cell.width());
        }
    }
}

// The writer sets a damaged file aside (renames it and its log) and starts a
// new one under the same name, while a History window is reading the old
// one: the window's next live look shows the new file, not the old rows.
TEST_F(HistoryTest, AnOpenHistoryWindowFollowsTheFileThatReplacesASetAsideOne)
{
    Insert({Record(Now, 1, "symbol=OLD1"), Record(Now + 1, 1, "symbol=OLD2")});
    THistoryWindow window(File);
    THistoryModel* model = window.Model();
    const auto shown = [&] {
        QStringList symbols;
        for (int row = 0; row < model->rowCount(); ++row)
            symbols << model->data(model->index(row, THistoryModel::colSymbol)).toString();
        return symbols.join(QLatin1Char(' ')).toStdString();
    };
    // As the writer does: the file and its companions renamed.
    const auto setAside = [this](const QString& Stamp) {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const QString name = File + QLatin1String(suffix);
            if (QFileInfo::exists(name)) {
                ASSERT_TRUE(QFile::rename(name, File + QStringLiteral(".damaged-") + Stamp + QLatin1String(suffix)));
            }
        }
    };
    window.show();
    EXPECT_EQ(shown(), "OLD2 OLD1");

    setAside(QStringLiteral("20260101-000000"));
    ASSERT_FALSE(HasFatalFailure());
    window.LiveUpdate(); // the name leads nowhere yet: nothing to show
    EXPECT_EQ(shown(), "");
    Insert({Record(Now + 5, 1, "symbol=NEW1")});
    window.LiveUpdate();
    EXPECT_EQ(shown(), "NEW1");
    Insert({Record(Now + 6, 1, "symbol=NEW2")});
    window.LiveUpdate();
    EXPECT_EQ(shown(), "NEW2 NEW1");

    // Replaced at once, with no gap in between (and ids counting from 1 again).
    setAside(QStringLiteral("20260101-000001"));
    ASSERT_FALSE(HasFatalFailure());
    Insert({Record(Now + 7, 1, "symbol=THIRD")});
    window.LiveUpdate();
    EXPECT_EQ(shown(), "THIRD");
}

TEST_F(HistoryTest, RelativeRangesRollOnWithTheClock)
{
    const QDate day(2026, 2, 10);
    const auto local = [](QDate Date, int Hour, int Minute) { return QDateTime(Date, QTime(Hour, Minute)).toMSecsSinceEpoch(); };
    Insert({Record(local(day, 9, 0), 1, "symbol=MORNING"), Record(local(day, 23, 0), 1, "symbol=LATE"),
        Record(local(day, 23, 40), 1, "symbol=EVENING")});
    THistoryWindow window(File);
    THistoryModel* model = window.Model();
    qint64 clock = local(day, 23, 50);
    model->Now = [&clock] { return clock; };
    // Symbols, newest first.
    const auto shown = [&] {
        QStringList symbols;
        for (int row = 0; row < model->rowCount(); ++row)
            symbols << model->data(model->index(row, THistoryModel::colSymbol)).toString();
        return symbols.join(QLatin1Char(' ')).toStdString();
    };
    // Symbols, oldest first.
    const auto exported = [&] {
        const QString target = Dir.filePath(QStringLiteral("range.csv"));
        EXPECT_TRUE(window.ExportTo(target));
        QStringList symbols;
        for (const QByteArray& line : ReadAll(target).split('\n').mid(1))
            if (!line.isEmpty())
                symbols << QString::fromUtf8(line.split(',').value(4));
        return symbols.join(QLatin1Char(' ')).toStdString();
    };
    window.show();
    window.RangeCombo->setCurrentIndex(THistoryWindow::rgToday);
    window.ApplyFilter();
    EXPECT_EQ(shown(), "EVENING LATE MORNING");
    // The date boxes show the range the choice stands for.
    const auto bounds = [&] { return std::pair{window.FromEdit->dateTime(), window.ToEdit->dateTime()}; };
    EXPECT_EQ(bounds(), (std::pair{QDateTime(day, QTime(0, 0)), QDateTime(day, QTime(23, 50))}));
    EXPECT_EQ(window.ExportLabel->text(), QString());

    // Past midnight "Today" is the new day.
    clock = local(day.addDays(1), 0, 10);
    Insert({Record(local(day.addDays(1), 0, 5), 1, "symbol=AFTER")});
    window.LiveUpdate();
    EXPECT_EQ(shown(), "AFTER");
    EXPECT_EQ(bounds(), (std::pair{QDateTime(day.addDays(1), QTime(0, 0)), QDateTime(day.addDays(1), QTime(0, 10))}));
    EXPECT_EQ(exported(), "AFTER");
    EXPECT_EQ(window.ExportLabel->text(),
        QStringLiteral("1 alerts exported to %1").arg(QDir::toNativeSeparators(Dir.filePath(QStringLiteral("range.csv")))));

    window.RangeCombo->setCurrentIndex(THistoryWindow::rgLastHour);
    window.ApplyFilter();
    EXPECT_EQ(shown(), "AFTER EVENING");
    EXPECT_EQ(bounds(), (std::pair{QDateTime(day, QTime(23, 10)), QDateTime(day.addDays(1), QTime(0, 10))}));
    clock = local(day.addDays(1), 0, 45);
    window.LiveUpdate();
    EXPECT_EQ(shown(), "AFTER");
    EXPECT_EQ(bounds(), (std::pair{QDateTime(day, QTime(23, 45)), QDateTime(day.addDays(1), QTime(0, 45))}));
    EXPECT_EQ(exported(), "AFTER");

    // A failed export says why, in the window too.
    EXPECT_FALSE(window.ExportTo(Dir.filePath(QStringLiteral("no-such-folder/x.csv"))));
    EXPECT_TRUE(window.ExportLabel->text().startsWith(QStringLiteral("Export to %1 failed: ")
        .arg(QDir::toNativeSeparators(Dir.filePath(QStringLiteral("no-such-folder/x.csv"))))))
        << window.ExportLabel->text().toStdString();
    auto* box = window.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().startsWith(QStringLiteral("The export failed: ")));
    box->close();
}

namespace {

// What a row of the reference holds: ids count from 1 in the order written.
struct TReferenceRow {
    qint64 Ms;
    qint32 WindowId;
    QByteArray Symbol;
};

// Ids of Filter's rows, newest first, found by reading every row.
QList<qint64> ReferenceIds(const std::vector<TReferenceRow>& Rows, const THistoryFilter& Filter, qint64 FirstId = 1)
{
    QList<qint64> ids;
    for (std::size_t i = Rows.size(); i-- > 0;) {
        const TReferenceRow& row = Rows[i];
        if ((Filter.SymbolPrefix.isEmpty() || row.Symbol.toUpper().startsWith(Filter.SymbolPrefix.toUpper()))
            && (!Filter.WindowId || row.WindowId == *Filter.WindowId) && (!Filter.FromMs || row.Ms >= *Filter.FromMs)
            && (!Filter.ToMs || row.Ms <= *Filter.ToMs))
            ids << qint64(i) + FirstId;
    }
    return ids;
}

QList<qint64> IdsOf(const QList<THistoryRow>& Rows)
{
    QList<qint64> ids;
    for (const THistoryRow& row : Rows)
        ids << row.Id;
    return ids;
}

// Rows whose symbols share prefixes, four windows, times that rise but for
// two steps back of the clock.
std::vector<TReferenceRow> ReferenceRows(int Count)
{
    static const QByteArray symbols[] = {"ABC", "abd", "ABE", "AXY", "B", "BCD", "ZED"};
    std::mt19937 random(7);
    std::vector<TReferenceRow> rows;
    qint64 ms = Now;
    for (int i = 0; i < Count; ++i) {
        ms += qint64(random() % 4);
        if (i == Count / 3)
            ms -= 500;
        if (i == 2 * Count / 3)
            ms -= 50;
        rows.push_back({ms, qint32(1 + random() % 4), symbols[random() % std::size(symbols)]});
    }
    return rows;
}

std::vector<THistoryFilter> ReferenceFilters(const std::vector<TReferenceRow>& Rows)
{
    const qint64 first = Rows.front().Ms;
    const qint64 last = Rows.back().Ms;
    const qint64 middle = Rows[Rows.size() / 2].Ms;
    std::vector<THistoryFilter> filters(11);
    filters[1].SymbolPrefix = "ab";
    filters[2].SymbolPrefix = "AB";
    filters[2].WindowId = 2;
    filters[3].WindowId = 3;
    filters[4].FromMs = middle - 100;
    filters[4].ToMs = middle + 300;
    filters[5].SymbolPrefix = "a";
    filters[5].FromMs = middle;
    filters[6].ToMs = first + 200; // rows before and after the first step back
    filters[7].SymbolPrefix = "zz";
    filters[8].SymbolPrefix = "b";
    filters[8].ToMs = last - 20;
    filters[8].WindowId = 1;
    filters[9].FromMs = last + 1;
    filters[10].WindowId = 4;
    filters[10].FromMs = middle - 100;
    filters[10].ToMs = middle + 300;
    return filters;
}

// Every search of the store against the reference: pages of PageRows down
// to the oldest (at most Pages of them), the newest above an id, counts and
// the export's walk.
void ExpectReference(THistoryDatabase& Db, const std::vector<TReferenceRow>& Rows, int PageRows, int Pages)
{
    const std::vector<THistoryFilter> filters = ReferenceFilters(Rows);
    for (std::size_t f = 0; f < filters.size(); ++f) {
        SCOPED_TRACE(testing::Message() << "filter " << f);
        const THistoryFilter& filter = filters[f];
        const QList<qint64> expected = ReferenceIds(Rows, filter);
        QList<qint64> paged;
        for (int page = 0; page < Pages; ++page) {
            const QList<qint64> ids = IdsOf(Db.Query(filter, paged.isEmpty() ? 0 : paged.back(), PageRows));
            paged += ids;
            if (ids.size() < PageRows)
                break;
        }
        ASSERT_TRUE(Db.ErrorText().isEmpty()) << Db.ErrorText().toStdString();
        EXPECT_EQ(paged, expected.mid(0, paged.size()));
        EXPECT_EQ(paged.size(), std::min<qsizetype>(expected.size(), qsizetype(PageRows) * Pages));
        EXPECT_EQ(Db.Count(filter), expected.size());
        if (expected.size() > 3) {
            EXPECT_EQ(IdsOf(Db.QueryNewer(filter, expected[3], 2)), expected.mid(0, 2));
        }
        QList<qint64> walked;
        EXPECT_TRUE(Db.ForEach(filter, [&](const THistoryRow& Row) {
            walked.prepend(Row.Id);
            return true;
        }));
        EXPECT_EQ(walked, expected);
    }
}

} // namespace

// The layout's searches (symbol rows merged across transactions, time
// ranges found within runs of rising times, windows through their index) give
// what reading every row gives, before and after pruning.
TEST_F(HistoryTest, SearchesGiveWhatReadingEveryRowGives)
{
    std::vector<TReferenceRow> rows = ReferenceRows(900);
    for (std::size_t first = 0; first < rows.size(); first += 97) { // a transaction each, a new connection each
        std::vector<THistoryRecord> records;
        for (std::size_t i = first; i < std::min(rows.size(), first + 97); ++i)
            records.push_back(Record(rows[i].Ms, rows[i].WindowId, "symbol=" + rows[i].Symbol));
        Insert(records);
        if (HasFatalFailure())
            return;
    }
    {
        THistoryDatabase db(File, THistoryDatabase::TMode::ReadOnly);
        ExpectReference(db, rows, 40, 1000);
    }
    // Pruning the oldest third by count leaves symbol rows that name pruned
    // ids; they are skipped.
    THistoryDatabase db(File, THistoryDatabase::TMode::ReadWrite);
    THistorySettings settings;
    settings.KeepDays = 0;
    settings.MaxRows = 600;
    EXPECT_EQ(db.PruneStep(Now, settings, 1000), 300);
    const std::vector<TReferenceRow> kept(rows.begin() + 300, rows.end());
    const std::vector<THistoryFilter> filters = ReferenceFilters(rows);
    for (std::size_t f = 0; f < filters.size(); ++f) {
        SCOPED_TRACE(testing::Message() << "after pruning, filter " << f);
        EXPECT_EQ(IdsOf(db.Query(filters[f], 0, 1000)), ReferenceIds(kept, filters[f], 301));
        EXPECT_EQ(db.Count(filters[f]), ReferenceIds(kept, filters[f], 301).size());
    }
}

namespace {

// A file as the older layout made it: the alerts table and its three
// indexes, user_version 0.
void WriteOlderFile(const QString& File, const std::vector<TReferenceRow>& Rows)
{
    QDir().mkpath(QFileInfo(File).absolutePath());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(File).constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                  "PRAGMA journal_mode=WAL;"
                  "CREATE TABLE alerts(id INTEGER PRIMARY KEY, received_ms INTEGER NOT NULL, category BLOB NOT NULL,"
                  " w_id INTEGER NOT NULL, windows TEXT NOT NULL, symbol BLOB NOT NULL, symbol_key BLOB NOT NULL,"
                  " fields BLOB NOT NULL);"
                  "CREATE INDEX alerts_symbol ON alerts(symbol_key, id);"
                  "CREATE INDEX alerts_window ON alerts(w_id, id);"
                  "CREATE INDEX alerts_time ON alerts(received_ms);"
                  "BEGIN;",
                  nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO alerts VALUES(NULL, ?, 'cat', ?, 'W', ?, ?, ?)", -1, &insert, nullptr), SQLITE_OK);
    for (const TReferenceRow& row : Rows) {
        const QByteArray key = row.Symbol.toUpper();
        const QByteArray fields = "symbol=" + row.Symbol;
        sqlite3_bind_int64(insert, 1, row.Ms);
        sqlite3_bind_int(insert, 2, row.WindowId);
        sqlite3_bind_blob(insert, 3, row.Symbol.constData(), int(row.Symbol.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 4, key.constData(), int(key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 5, fields.constData(), int(fields.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
}

QStringList SchemaNames(const QString& File);

// What a new file holds.
QStringList CurrentSchema()
{
    return {QStringLiteral("alerts"), QStringLiteral("alerts_by_symbol"), QStringLiteral("alerts_by_symbol_age"),
        QStringLiteral("alerts_by_window"), QStringLiteral("alerts_by_window_age"), QStringLiteral("alerts_time_steps")};
}

QStringList SchemaNames(const QString& File)
{
    sqlite3* db = nullptr;
    QStringList names;
    if (sqlite3_open_v2(QFile::encodeName(File).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name", -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW)
            names << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return names;
}

} // namespace

// A file of the layout before the window lists, with the window index or
// written before it existed, is searched as it is while the writer lists its
// rows by window step by step and keeps taking rows; then it drops the index
// and is of the current layout. The searches give the same rows throughout.
TEST_F(HistoryTest, AFileBeforeTheWindowListsGetsThemWithoutLosingRows)
{
    for (const bool withIndex : {true, false}) {
        SCOPED_TRACE(withIndex ? "with the window index" : "written before the window index");
        QDir(QFileInfo(File).absolutePath()).removeRecursively();
        std::vector<TReferenceRow> rows = ReferenceRows(withIndex ? 150000 : 400); // more than one step lists
        std::vector<THistoryRecord> records;
        for (const TReferenceRow& row : rows)
            records.push_back(Record(row.Ms, row.WindowId, "symbol=" + row.Symbol));
        Insert(records);
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(File).constData(), &raw), SQLITE_OK);
        const std::string earlier = std::string("DROP TABLE alerts_by_window; PRAGMA user_version=2;")
            + (withIndex ? "CREATE INDEX alerts_window ON alerts(w_id, id);" : "");
        EXPECT_EQ(sqlite3_exec(raw, earlier.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
        const int samples = withIndex ? 200 : 40;
        const int pages = withIndex ? 2 : 1000;
        {
            THistoryDatabase reader(File, THistoryDatabase::TMode::ReadOnly);
            ExpectReference(reader, rows, samples, pages);
        }
        THistoryDatabase db(File, THistoryDatabase::TMode::ReadWrite);
        ASSERT_TRUE(db.IsOpen()) << db.ErrorText().toStdString();
        THistorySettings keepAll;
        keepAll.KeepDays = 0;
        keepAll.MaxRows = 0;
        const int chunk = THistoryWriter::PruneChunkRows;
        // Rows that come while it lists, one of them with the clock set back.
        const qint64 last = rows.back().Ms;
        for (const auto& [ms, wid] : {std::pair<qint64, qint32>{last + 5, 2}, {last - 1000, 3}, {last + 7, 2}}) {
            EXPECT_TRUE(db.Insert({Record(ms, wid, "symbol=ABX")})) << db.ErrorText().toStdString();
            rows.push_back({ms, wid, "ABX"});
        }
        int steps = 0;
        qint64 pruned = chunk;
        while (pruned >= chunk && steps < 10) {
            pruned = db.PruneStep(Now, keepAll, chunk);
            ASSERT_GE(pruned, 0) << db.ErrorText().toStdString();
            ++steps;
            THistoryDatabase reader(File, THistoryDatabase::TMode::ReadOnly);
            ExpectReference(reader, rows, samples, pages);
        }
        EXPECT_EQ(steps, withIndex ? 2 : 1);
        EXPECT_EQ(SchemaNames(File), CurrentSchema());
        EXPECT_TRUE(db.Insert({Record(last + 9, 4, "symbol=ABZ")}));
        rows.push_back({last + 9, 4, "ABZ"});
        THistoryDatabase reader(File, THistoryDatabase::TMode::ReadOnly);
        ExpectReference(reader, rows, samples, pages);
    }
}

// A file of the older layout is read as it is, keeps taking rows while the
// writer converts it step by step, and after the last step holds every row
// in the new layout: nothing lost, every search as before.
TEST_F(HistoryTest, AnOlderFileIsReadAndConvertedWithoutLosingRows)
{
    std::vector<TReferenceRow> rows = ReferenceRows(150000); // more than one step converts
    WriteOlderFile(File, rows);
    if (HasFatalFailure())
        return;
    {
        THistoryDatabase reader(File, THistoryDatabase::TMode::ReadOnly);
        ExpectReference(reader, rows, 200, 2);
    }
    THistoryDatabase db(File, THistoryDatabase::TMode::ReadWrite);
    ASSERT_TRUE(db.IsOpen()) << db.ErrorText().toStdString();
    EXPECT_TRUE(db.Converting());
    THistorySettings keepAll;
    keepAll.KeepDays = 0;
    keepAll.MaxRows = 0;
    const int chunk = THistoryWriter::PruneChunkRows;
    EXPECT_EQ(db.PruneStep(Now, keepAll, chunk), chunk); // not done yet
    EXPECT_TRUE(db.Converting());
    // Rows that come while it converts, one of them with the clock set back.
    const qint64 last = rows.back().Ms;
    for (const auto& [ms, symbol] : {std::pair<qint64, QByteArray>{last + 5, "ABX"}, {last - 1000, "abx"}, {last + 7, "BX"}}) {
        EXPECT_TRUE(db.Insert({Record(ms, 2, "symbol=" + symbol)})) << db.ErrorText().toStdString();
        rows.push_back({ms, 2, symbol});
    }
    {
        THistoryDatabase reader(File, THistoryDatabase::TMode::ReadOnly);
        ExpectReference(reader, rows, 200, 2);
    }
    qint64 steps = 1;
    while (db.Converting() && steps < 10) {
        EXPECT_GE(db.PruneStep(Now, keepAll, chunk), 0) << db.ErrorText().toStdString();
        ++steps;
    }
    EXPECT_FALSE(db.Converting());
    EXPECT_EQ(steps, 2);
    EXPECT_EQ(SchemaNames(File), CurrentSchema());
    EXPECT_EQ(db.RowCount(), qint64(rows.size()));
    EXPECT_TRUE(db.Insert({Record(last + 9, 4, "symbol=ABZ")}));
    rows.push_back({last + 9, 4, "ABZ"});
    THistoryDatabase reader(File, THistoryDatabase::TMode::ReadOnly);
    ExpectReference(reader, rows, 200, 2);
    // A file converted opens as one of the current layout.
    THistoryDatabase again(File, THistoryDatabase::TMode::ReadWrite);
    EXPECT_FALSE(again.Converting());
}
