// The client's alert path against its physical limit, its alert history, and
// its memory and start-up. Run by bench/run; see README.md. (The client on a
// real X server against the server program: DesktopEndToEndBench.)
//
//   AlertPipelineBench pipeline   limit (plain inflate) and pipeline side by side
//   AlertPipelineBench memory     peak resident memory with every list full
//   AlertPipelineBench startup    process start to the main window's first
//                                 paint, against MinimalQtWindow (next to this
//                                 program)
//
// Each mode prints a few readable lines and then "name: value" lines. The
// client is the real one: TBrenikProgram (main window, ten alert windows,
// session manager, conversation, transport), logged in through its own login
// button. Only the hosting differs from BrenikAlerts: the real program has no
// way to log in without a person at the keyboard.
#include "AlertBatch.h"
#include "AlertSource.h"
#include "AlertWindowUnit.h"
#include "BrenikAlertsMain.h"
#include "History/HistoryStore.h"
#include "History/HistoryWriter.h"
#include "MainConnectionUnit.h"
#include "Pipeline/RepaintPacer.h"
#include "ServerCompression.h"
#include "SyntheticMarket.h"
#include "TalkWithServer.h"

#include <QApplication>
#include <QDir>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTime>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <utility>
#include <vector>
#include <zlib.h>

// Every allocation of the process, counted: malloc, calloc and realloc are
// replaced for the whole program (Qt's containers allocate with malloc,
// operator new ends there too) and handed on to the C library's own.
// Not under AddressSanitizer, which replaces them itself.
#if defined(__SANITIZE_ADDRESS__)
#define BRENIK_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRENIK_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef BRENIK_COUNT_ALLOCATIONS
#define BRENIK_COUNT_ALLOCATIONS 1
#endif

namespace {
std::atomic<qint64> GAllocations{0};
}

#if BRENIK_COUNT_ALLOCATIONS
extern "C" {
void* __libc_malloc(size_t Size);
void* __libc_calloc(size_t Count, size_t Size);
void* __libc_realloc(void* Block, size_t Size);

void* malloc(size_t Size) noexcept
{
    GAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(Size);
}

void* calloc(size_t Count, size_t Size) noexcept
{
    GAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(Count, Size);
}

void* realloc(void* Block, size_t Size) noexcept
{
    GAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(Block, Size);
}
}
#endif

namespace {

constexpr qint32 PointsWid = 20;
// Window 10 is a quick strike additional window on the identifier of window 1.
constexpr qint32 ExtraQuickStrikeWid = 1;
// A new conversation's table gives the standing listen request this slot.
constexpr qint32 ListenId = 8;
constexpr double PipelineRate = 200000;
constexpr qint64 BatchIntervalMs = 5;
constexpr qsizetype PipelineAlerts = 300000;
constexpr qsizetype MaxAlertsPerBatch = 5000;
// After the pipeline's run: quick strike alerts alone, for their allocations.
constexpr qsizetype QuickStrikeAlerts = 100000;

[[noreturn]] void Fatal(const QString& Text)
{
    std::fprintf(stderr, "AlertPipelineBench: %s\n", qPrintable(Text));
    std::exit(2);
}

void Figure(const char* Name, double Value, int Decimals = 2)
{
    std::printf("%s: %.*f\n", Name, Decimals, Value);
    std::fflush(stdout);
}

// CPU seconds of the process (Who RUSAGE_SELF) or of the calling thread
// (RUSAGE_THREAD).
double CpuSeconds(int Who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(Who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double PeakRssMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// Runs the event loop for Ms milliseconds, sleeping while there is nothing to
// do (processEvents with a time limit would poll and burn the CPU it measures).
void RunLoopFor(int Ms)
{
    QEventLoop loop;
    QTimer::singleShot(Ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The client's folder: ZVR.ini with the two additional windows, a registry
// file of its own. The session manager reads ZVR.ini from the current folder.
// Ends the process at once (the program's objects are never torn down),
// without leaving the client's folder, its history file among it, behind.
[[noreturn]] void ExitRemoving(QTemporaryDir& Dir)
{
    std::fflush(stdout);
    std::fflush(stderr);
    Dir.remove();
    std::_Exit(0);
}

void EnterClientFolder(const QTemporaryDir& Dir, quint16 Port)
{
    const QByteArray ini = "[Connection]\r\nAddress=127.0.0.1:" + QByteArray::number(Port)
        + "\r\n[Additional Alerts 1]\r\nvisible=1\r\nw_id=" + QByteArray::number(PointsWid)
        + "\r\ntitle=Top Gainers\r\ndisplay=pointslist\r\ncolor=$00FFFF\r\n"
          "[Additional Alerts 2]\r\nvisible=1\r\nw_id=" + QByteArray::number(ExtraQuickStrikeWid)
        + "\r\ntitle=More Quick Strikes\r\n";
    QFile file(Dir.filePath(QStringLiteral("ZVR.ini")));
    if (!file.open(QIODevice::WriteOnly) || file.write(ini) != ini.size())
        Fatal(QStringLiteral("cannot write ZVR.ini"));
    file.close();
    QDir::setCurrent(Dir.path());
    qputenv("XDG_CONFIG_HOME", Dir.filePath(QStringLiteral("config")).toUtf8());
}

// The program as a user has it after start-up: main window and all ten alert
// windows open.
// (Hidden: the alert windows stay closed, which shows what painting costs.)
bool GAlertWindowsHidden = false;

std::unique_ptr<TBrenikProgram> OpenProgram(const QTemporaryDir& Dir)
{
    auto program = std::make_unique<TBrenikProgram>(Dir.filePath(QStringLiteral("Brenik.reg")));
    program->MainForm()->show();
    for (int i = 0; i < TMainForm::AlertWindowCount && !GAlertWindowsHidden; ++i)
        program->MainForm()->AlertWindow(i)->show();
    QCoreApplication::processEvents();
    return program;
}

void LogIn(TBrenikProgram& Program)
{
    Program.MainForm()->UsernameEdit->setText(QStringLiteral("bench"));
    Program.MainForm()->PasswordEdit->setText(QStringLiteral("bench"));
    Program.MainForm()->LoginButtonClick();
}

void AppendFrame(QByteArray& Out, qint32 Id, QByteArrayView Payload)
{
    char header[8];
    qToLittleEndian(Id, header);
    qToLittleEndian(qint32(Payload.size()), header + 4);
    Out.append(header, 8);
    Out.append(Payload);
}

// ----------------------------------------------------------------- pipeline

struct TRecordedStream {
    std::vector<QByteArray> Blocks; // one sync-flushed deflate block per server turn
    std::vector<qsizetype> Alerts;  // alerts in each block
    qsizetype TotalAlerts = 0;
    qsizetype PlainBytes = 0;
    qsizetype CompressedBytes = 0;
};

// The market's alerts until Count are taken, those that Keep accepts, in
// blocks of Deflater's stream (which goes on where the last one ended).
template <typename TKeep>
TRecordedStream RecordStream(TSyntheticMarket& Market, qint64& Now, TFrameDeflater& Deflater, qsizetype Count,
                             TKeep&& Keep)
{
    TRecordedStream s;
    TAlertBatch batch;
    QByteArray frames;
    const QTime opening(9, 30, 0);
    while (s.TotalAlerts < Count) {
        Now += BatchIntervalMs;
        batch.Clear();
        Market.TakeDue(TAlertClock{Now, opening.addMSecs(int(Now))}, MaxAlertsPerBatch, batch);
        frames.clear();
        qsizetype kept = 0;
        for (qsizetype i = 0; i < batch.Count(); ++i)
            if (Keep(batch.Text(i))) {
                AppendFrame(frames, ListenId, batch.Text(i));
                ++kept;
            }
        if (kept == 0)
            continue;
        QByteArray block;
        if (!Deflater.CompressBlock(frames.constData(), frames.size(), block))
            Fatal(QStringLiteral("the server's deflater failed"));
        s.PlainBytes += frames.size();
        s.CompressedBytes += block.size();
        s.TotalAlerts += kept;
        s.Alerts.push_back(kept);
        s.Blocks.push_back(std::move(block));
    }
    return s;
}

// Quick strike windows 1 and 2 (and window 10 on identifier 1).
bool IsQuickStrike(QByteArrayView Alert)
{
    return Alert.contains("\r\nw_id=1&") || Alert.contains("\r\nw_id=2&");
}

// What the grids of all alert windows painted.
TDrawGrid::TPaintCounts GridPaintCounts(TBrenikProgram& Program)
{
    TDrawGrid::TPaintCounts sum;
    for (int i = 0; i < TMainForm::AlertWindowCount; ++i) {
        const TAlertForm* window = Program.MainForm()->AlertWindow(i);
        for (const TDrawGrid* grid : {static_cast<const TDrawGrid*>(window->QuickStrikeGrid()),
                                      static_cast<const TDrawGrid*>(window->BollingerGrid()),
                                      static_cast<const TDrawGrid*>(window->SymbolOnlyGrid()),
                                      static_cast<const TDrawGrid*>(window->PointsGrid())}) {
            if (!grid)
                continue;
            sum.Paints += grid->PaintCounts().Paints;
            sum.Rows += grid->PaintCounts().Rows;
            sum.Cells += grid->PaintCounts().Cells;
            sum.Scrolls += grid->PaintCounts().Scrolls;
        }
    }
    return sum;
}

// Plain zlib inflate of the blocks into one reused buffer: the limit.
double InflateSeconds(const TRecordedStream& Stream)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        Fatal(QStringLiteral("inflateInit failed"));
    std::vector<unsigned char> out(64 * 1024);
    qsizetype produced = 0;
    QElapsedTimer clock;
    clock.start();
    for (const QByteArray& block : Stream.Blocks) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.constData()));
        z.avail_in = uInt(block.size());
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            const int result = inflate(&z, Z_SYNC_FLUSH);
            if (result != Z_OK && result != Z_BUF_ERROR)
                Fatal(QStringLiteral("inflate failed"));
            produced += qsizetype(out.size() - z.avail_out);
        } while (z.avail_in > 0 || z.avail_out == 0);
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    inflateEnd(&z);
    if (produced != Stream.PlainBytes)
        Fatal(QStringLiteral("inflate produced %1 bytes, expected %2").arg(produced).arg(Stream.PlainBytes));
    return seconds;
}


// ------------------------------------------------------------ alert history

// "pipeline --history": the same measurement with the alert history kept
// (the program's default); plain "pipeline" turns it off in ZVR.ini, so
// pipeline_ratio and pipeline_ratio_with_history differ only by the history.
bool GPipelineWithHistory = false;

void ConfigurePipelineHistory(const QTemporaryDir& Dir)
{
    if (GPipelineWithHistory) {
        qputenv("XDG_DATA_HOME", Dir.filePath(QStringLiteral("data")).toUtf8());
        return;
    }
    QFile file(Dir.filePath(QStringLiteral("ZVR.ini")));
    if (!file.open(QIODevice::Append) || file.write("[History]\r\nEnabled=0\r\n") < 0)
        Fatal(QStringLiteral("cannot write ZVR.ini"));
}

// The alert path and every thread the program starts (Qt's painting pool
// among them) run on the first core the benchmark may use, in both runs;
// with history, the writer's thread then moves to the other cores. bench/run
// gives both runs the same two cores (Qt sizes its painting pool by the
// cores it is given): the writer's disk work is off the alert path's core,
// as on any multi-core machine, and what the alert path pays is what it
// costs to hand records over.
// The cores the benchmark may use other than the alert path's (set by
// PinPipelineThread).
cpu_set_t GOtherCores;

void PinPipelineThread()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    CPU_ZERO(&GOtherCores);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
        return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
            CPU_XOR(&GOtherCores, &allowed, &one);
            return;
        }
    }
}

// Moves the history writer's thread (found by its name) to the other cores.
// The program starts it after the main window's first paint: events are
// processed until it runs. Fatal when it does not within 10 s.
void MoveHistoryWriterOffPipelineCore()
{
    if (CPU_COUNT(&GOtherCores) == 0)
        Fatal(QStringLiteral("pipeline --history needs a second core (bench/run gives it two)"));
    const QDir tasks(QStringLiteral("/proc/self/task"));
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == THistoryWriter::ThreadName) {
                if (sched_setaffinity(pid_t(tid.toInt()), sizeof(GOtherCores), &GOtherCores) != 0)
                    Fatal(QStringLiteral("cannot move the history writer's thread"));
                return;
            }
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    Fatal(QStringLiteral("the history writer's thread is not running"));
}

// With history: its own figure names. False when history is off.
bool PrintPipelineWithHistoryFigures(double PipelineRate, double InflateRate)
{
    if (!GPipelineWithHistory)
        return false;
    Figure("pipeline_with_history_alerts_per_s", PipelineRate, 0);
    Figure("pipeline_ratio_with_history", PipelineRate / InflateRate, 4);
    return true;
}

constexpr qint64 HistoryBenchRows = 5000000;
constexpr qint64 HistoryBenchChunk = 100000; // added, then flushed: bounded memory
constexpr int HistoryBenchSymbols = 5000;

// Synthetic history records: HistoryBenchSymbols symbols, eight windows that
// share them evenly, and a ninth window that alerts once in RareWindowEvery
// records (50 rows in 5 million: finding its page is the longest search).
class THistoryRecords {
public:
    static constexpr qint32 RareWindow = 9;
    static constexpr qint64 RareWindowEvery = 100000;
    THistoryRecords()
    {
        for (int i = 0; i < HistoryBenchSymbols; ++i) {
            QByteArray symbol(4, 'A');
            for (char& c : symbol)
                c = char('A' + FRandom() % 26);
            FSymbols << symbol + QByteArray::number(i);
        }
    }
    const QList<QByteArray>& Symbols() const { return FSymbols; }
    // Adds record I (received at StartMs + I / 100) to Writer.
    void Add(THistoryWriter& Writer, qint64 StartMs, qint64 I)
    {
        const QByteArray& symbol = FSymbols[int(FRandom() % HistoryBenchSymbols)];
        const qint32 window = I % RareWindowEvery == RareWindowEvery - 1 ? RareWindow : qint32(1 + I % 8);
        const QByteArray message = "NASDAQ\r\nw_id=" + QByteArray::number(window) + "&symbol=" + symbol
            + "&last=12.34&prev_close=12.01&sma_divergence=0.5&time=09%3A31%3A02";
        Writer.Add(THistoryRecordView{StartMs + I / 100, window, message, "Quickstrike Down"});
    }

private:
    std::mt19937 FRandom{42};
    QList<QByteArray> FSymbols;
};

THistorySettings KeepEverything()
{
    THistorySettings settings;
    settings.KeepDays = 0;
    settings.MaxRows = 0;
    return settings;
}

// The writer's throughput from Add to committed rows (parsing, batches,
// indexes), filling a file with 5 million alerts; then the History window's
// first page of one symbol over them.
int RunHistory()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("history.sqlite"));
    THistoryRecords records;
    const QList<QByteArray>& symbols = records.Symbols();
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    QElapsedTimer clock;
    clock.start();
    {
        THistoryWriter writer(file, KeepEverything());
        for (qint64 done = 0; done < HistoryBenchRows; done += HistoryBenchChunk) {
            for (qint64 i = done; i < done + HistoryBenchChunk; ++i)
                records.Add(writer, start, i);
            writer.Flush();
        }
    }
    const double insertSeconds = double(clock.nsecsElapsed()) / 1e9;

    THistoryDatabase db(file, THistoryDatabase::TMode::ReadOnly);
    THistoryFilter filter;
    double best = 1e9;
    qsizetype found = 0;
    for (int run = 0; run < 7; ++run) {
        filter.SymbolPrefix = symbols[run * 97].toLower();
        QElapsedTimer query;
        query.start();
        found = db.Query(filter, 0, 200).size();
        best = std::min(best, double(query.nsecsElapsed()) / 1e6);
    }
    // The History window showing one window: the first page of a window
    // with its share of the rows, and of the window that alerts rarely.
    const auto windowPage = [&db](qint32 Window, qsizetype& Found) {
        THistoryFilter byWindow;
        byWindow.WindowId = Window;
        double fastest = 1e9;
        for (int run = 0; run < 3; ++run) {
            QElapsedTimer query;
            query.start();
            Found = db.Query(byWindow, 0, 200).size();
            fastest = std::min(fastest, double(query.nsecsElapsed()) / 1e6);
        }
        return fastest;
    };
    qsizetype commonFound = 0, rareFound = 0;
    const double commonWindowMs = windowPage(3, commonFound);
    const double rareWindowMs = windowPage(THistoryRecords::RareWindow, rareFound);
    const double rate = double(HistoryBenchRows) / insertSeconds;
    std::printf("%-44s %12.0f rows/s  (%lld rows in %.1f s)\n", "history writer, Add to committed", rate,
        (long long)HistoryBenchRows, insertSeconds);
    std::printf("%-44s %12.2f ms  (%lld rows on the page)\n", "first page of one symbol over 5 million", best,
        (long long)found);
    std::printf("%-44s %12.2f ms  (%lld rows on the page)\n", "first page of a window, one row in eight", commonWindowMs,
        (long long)commonFound);
    std::printf("%-44s %12.2f ms  (%lld rows on the page)\n\n", "first page of a window, 50 rows in all",
        rareWindowMs, (long long)rareFound);
    Figure("history_insert_rows_per_s", rate, 0);
    Figure("history_query_ms", best, 2);
    Figure("history_window_query_ms", commonWindowMs, 2);
    Figure("history_rare_window_query_ms", rareWindowMs, 2);
    return 0;
}

int RunPipeline()
{
    TSyntheticMarket market(1, PipelineRate, PointsWid, 0);
    TFrameDeflater deflater;
    qint64 marketNow = 0;
    const TRecordedStream stream
        = RecordStream(market, marketNow, deflater, PipelineAlerts, [](QByteArrayView) { return true; });
    // Sent after the measured run, on the same connection (the same deflate
    // stream goes on).
    const TRecordedStream quickStrikes = RecordStream(market, marketNow, deflater, QuickStrikeAlerts, IsQuickStrike);
    std::printf("Recorded %lld alerts in %zu server turns of %lld ms at %.0f alerts/s: "
                "%.1f MB plain, %.1f MB compressed\n",
                (long long)stream.TotalAlerts, stream.Blocks.size(), (long long)BatchIntervalMs,
                PipelineRate, stream.PlainBytes / 1e6, stream.CompressedBytes / 1e6);

    double inflateBest = 1e9;
    for (int i = 0; i < 5; ++i)
        inflateBest = std::min(inflateBest, InflateSeconds(stream));

    // A stand-in server in this process: it sends the recorded blocks, one
    // server turn per turn of the event loop, once the previous turn's alerts
    // have all reached the windows.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        Fatal(QStringLiteral("cannot listen on 127.0.0.1"));
    QTemporaryDir dir;
    EnterClientFolder(dir, server.serverPort());
    ConfigurePipelineHistory(dir);
    PinPipelineThread();
    auto program = OpenProgram(dir);
    if (GPipelineWithHistory)
        MoveHistoryWriterOffPipelineCore();
    qsizetype received = 0;
    MainConnection()->AddAlertListener([&received](const QByteArray&) { ++received; });
    LogIn(*program);

    QTcpSocket* peer = nullptr;
    QElapsedTimer wait;
    wait.start();
    while (!peer && wait.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (server.hasPendingConnections())
            peer = server.nextPendingConnection();
    }
    if (!peer)
        Fatal(QStringLiteral("the client did not connect"));
    // The stand-in answers no pings: without this the watchdog would rebuild
    // the connection in the middle of a slow run.
    MainConnection()->Timer()->stop();
    // The client's requests are read and dropped.
    QObject::connect(peer, &QTcpSocket::readyRead, peer, [peer] { peer->readAll(); });

    qsizetype target = 0;
    auto send = [&](const TRecordedStream& Stream) {
        for (std::size_t i = 0; i < Stream.Blocks.size(); ++i) {
            peer->write(Stream.Blocks[i]);
            target += Stream.Alerts[i];
            QElapsedTimer stuck;
            stuck.start();
            while (received < target) {
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
                if (stuck.elapsed() > 10000)
                    Fatal(QStringLiteral("alerts stopped arriving after %1 of %2").arg(received).arg(target));
            }
        }
    };
    const double cpuBefore = CpuSeconds();
    const double threadCpuBefore = CpuSeconds(RUSAGE_THREAD);
    const qint64 allocationsBefore = GAllocations.load();
    const TDrawGrid::TPaintCounts paintsBefore = GridPaintCounts(*program);
    QElapsedTimer clock;
    clock.start();
    send(stream);
    const double pipelineSeconds = double(clock.nsecsElapsed()) / 1e9;
    const double pipelineCpu = CpuSeconds() - cpuBefore;
    const double pipelineThreadCpu = CpuSeconds(RUSAGE_THREAD) - threadCpuBefore;
    const qint64 pipelineAllocations = GAllocations.load() - allocationsBefore;
    const TDrawGrid::TPaintCounts paints = GridPaintCounts(*program);

    // The quick strike path alone (receive, inflate, cut, parse, route, one
    // row each): with the alert windows closed, nothing is painted.
    for (int i = 0; i < TMainForm::AlertWindowCount; ++i)
        program->MainForm()->AlertWindow(i)->hide();
    QCoreApplication::processEvents();
    const qint64 quickStrikeAllocationsBefore = GAllocations.load();
    send(quickStrikes);
    const qint64 quickStrikeAllocations = GAllocations.load() - quickStrikeAllocationsBefore;

    const double inflateRate = double(stream.TotalAlerts) / inflateBest;
    const double pipelineRate = double(stream.TotalAlerts) / pipelineSeconds;
    std::printf("\n%-34s %14s %14s\n", "", "alerts/s", "seconds");
    std::printf("%-34s %14.0f %14.3f\n", "limit: zlib inflate alone", inflateRate, inflateBest);
    std::printf("%-34s %14.0f %14.3f  (CPU %.3f s, the alert path's thread %.3f s)\n", "pipeline: receive to windows",
        pipelineRate, pipelineSeconds, pipelineCpu, pipelineThreadCpu);
    std::printf("%-34s %14.3f\n\n", "ratio", pipelineRate / inflateRate);
    if (!PrintPipelineWithHistoryFigures(pipelineRate, inflateRate)) {
        Figure("inflate_alerts_per_s", inflateRate, 0);
        Figure("pipeline_alerts_per_s", pipelineRate, 0);
        Figure("pipeline_ratio", pipelineRate / inflateRate, 4);
    }
    std::printf("\nDuring the run: %lld paint events, %lld rows painted (%lld cells), %lld moves of drawn rows\n",
                (long long)(paints.Paints - paintsBefore.Paints), (long long)(paints.Rows - paintsBefore.Rows),
                (long long)(paints.Cells - paintsBefore.Cells), (long long)(paints.Scrolls - paintsBefore.Scrolls));
    std::printf("Then %lld quick strike alerts alone, alert windows closed: %lld allocations\n\n",
                (long long)quickStrikes.TotalAlerts, (long long)quickStrikeAllocations);
    // Allocations of the whole process per alert: of the run (painting and
    // every window kind included), and of the quick strike path alone.
    if (BRENIK_COUNT_ALLOCATIONS) {
        Figure("quick_strike_allocations_per_alert", double(quickStrikeAllocations) / double(quickStrikes.TotalAlerts), 4);
        Figure("allocations_per_alert", double(pipelineAllocations) / double(stream.TotalAlerts), 4);
    }
    for (int i = 0; i < TMainForm::AlertWindowCount; ++i)
        program->MainForm()->AlertWindow(i)->PermitDestruction();
    ExitRemoving(dir); // the session manager and the windows live until the end
}

// "history-load SECONDS [FOLDER]": a history writer in a process of its own, fed as
// fast as it writes. bench/run runs it on core 1 beside the pipeline without
// history: what any such neighbour costs the alert path on this machine,
// the program's own history aside.
// The file goes into Folder (bench/run removes it; the process may be
// killed), or a temporary folder when none is given.
int RunHistoryLoad(double Seconds, const QString& Folder)
{
    QTemporaryDir dir;
    THistoryRecords records;
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    QElapsedTimer clock;
    clock.start();
    THistoryWriter writer((Folder.isEmpty() ? dir.path() : Folder) + QStringLiteral("/history.sqlite"), KeepEverything());
    for (qint64 done = 0; clock.elapsed() < qint64(Seconds * 1000); done += THistoryWriter::BatchRows) {
        for (qint64 i = done; i < done + qint64(THistoryWriter::BatchRows); ++i)
            records.Add(writer, start, i);
        writer.Flush();
    }
    return 0;
}

QMap<QString, double> ReadFigures(const QByteArray& Output)
{
    QMap<QString, double> figures;
    static const QRegularExpression line(QStringLiteral("^(\\w+): ([-0-9.]+)$"));
    for (const QByteArray& text : Output.split('\n')) {
        const auto match = line.match(QString::fromUtf8(text));
        if (match.hasMatch())
            figures[match.captured(1)] = match.captured(2).toDouble();
    }
    return figures;
}

// -------------------------------------------------------- memory and start-up

QByteArray Alert(qint32 Wid, const QByteArray& Fields)
{
    return "BRENIK-main\r\nw_id=" + QByteArray::number(Wid) + "&" + Fields;
}

int RunMemoryChild()
{
    QTemporaryDir dir;
    EnterClientFolder(dir, 9);
    auto program = OpenProgram(dir);
    TMainConnection& session = *MainConnection();
    const TMessageToServer none;
    for (int i = 0; i < TAlertForm::MaxListRows; ++i) {
        const QByteArray symbol = "SYM" + QByteArray::number(i);
        for (qint32 wid : {1, 2, 7, 8})
            session.ListenForAlertsResponse(
                true, Alert(wid, "symbol=" + symbol + "&last=12.34&prev_close=12.00&sma_divergence=0.12&time=09:31:05"),
                none);
    }
    for (int i = 0; i < 500; ++i) {
        const QByteArray symbol = "BB" + QByteArray::number(i);
        for (qint32 wid : {3, 4, 5, 6})
            session.ListenForAlertsResponse(
                true, Alert(wid, "symbol=" + symbol + "&last=45.5&prev_close=44&dist_from_bb=" + QByteArray::number(i % 97 / 10.0)
                                     + "&action=add"),
                none);
    }
    QByteArray points;
    for (int i = 0; i < 10; ++i)
        points += "&symbol" + QByteArray::number(i) + "=P" + QByteArray::number(i) + "&last" + QByteArray::number(i)
            + "=10&change" + QByteArray::number(i) + "=1";
    session.ListenForAlertsResponse(true, Alert(PointsWid, points.mid(1)), none);
    RunLoopFor(300);
    Figure("rss_mb", PeakRssMb(), 1);
    for (int i = 0; i < TMainForm::AlertWindowCount; ++i)
        program->MainForm()->AlertWindow(i)->PermitDestruction();
    ExitRemoving(dir);
}

// Calls Then once Window's first paint is over (queued from the paint event,
// so that it runs as soon as the event loop is back, before anything the
// program itself queues from its paint).
class TAfterFirstPaint : public QObject {
public:
    TAfterFirstPaint(QWidget* Window, std::function<void()> Then) : FThen(std::move(Then))
    {
        Window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        if (Event->type() == QEvent::Paint && FThen) {
            Watched->removeEventFilter(this);
            QTimer::singleShot(0, this, std::exchange(FThen, {}));
        }
        return false;
    }

private:
    std::function<void()> FThen;
};

int RunStartupChild()
{
    QTemporaryDir dir;
    EnterClientFolder(dir, 9);
    auto program = std::make_unique<TBrenikProgram>(dir.filePath(QStringLiteral("Brenik.reg")));
    TAfterFirstPaint shown(program->MainForm(), [&dir] {
        std::printf("shown\n");
        ExitRemoving(dir);
    });
    program->MainForm()->show();
    return QApplication::exec();
}

// Time from starting Program to its "shown" line.
double StartupMs(const QString& Program, const QStringList& Arguments)
{
    QProcess child;
    child.setProgram(Program);
    child.setArguments(Arguments);
    QElapsedTimer clock;
    clock.start();
    child.start();
    QByteArray out;
    while (!out.contains("shown") && child.waitForReadyRead(10000))
        out += child.readAllStandardOutput();
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    child.waitForFinished(10000);
    if (!out.contains("shown"))
        Fatal(QStringLiteral("%1 never said it was shown").arg(Program));
    return ms;
}

double Median(std::vector<double> Values)
{
    std::sort(Values.begin(), Values.end());
    return Values[Values.size() / 2];
}

double ChildFigure(const QString& Program, const QStringList& Arguments, const QString& Name)
{
    QProcess child;
    child.setProgram(Program);
    child.setArguments(Arguments);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start();
    child.waitForFinished(60000);
    const QMap<QString, double> figures = ReadFigures(child.readAllStandardOutput());
    if (!figures.contains(Name))
        Fatal(QStringLiteral("%1 gave no %2").arg(Program, Name));
    return figures[Name];
}

int RunMemoryAndStartup()
{
    const QString self = QCoreApplication::applicationFilePath();
    const QString minimal = QCoreApplication::applicationDirPath() + QStringLiteral("/MinimalQtWindow");
    const double rss = ChildFigure(self, {QStringLiteral("memory-child")}, QStringLiteral("rss_mb"));
    const double baseline = ChildFigure(minimal, {QStringLiteral("memory")}, QStringLiteral("rss_mb"));
    // The two alternate, so that a busy moment of the machine hits both.
    constexpr int Runs = 11;
    std::vector<double> clients, plains;
    for (int i = 0; i < Runs; ++i) {
        clients.push_back(StartupMs(self, {QStringLiteral("startup-child")}));
        plains.push_back(StartupMs(minimal, {QStringLiteral("startup")}));
    }
    const double client = Median(clients);
    const double plain = Median(plains);
    std::printf("%-44s %10.1f MB\n", "peak RSS, all lists full", rss);
    std::printf("%-44s %10.1f MB  (difference %.1f MB)\n", "peak RSS, minimal Qt Widgets window", baseline, rss - baseline);
    std::printf("%-44s %10.1f ms  (%.1f-%.1f)\n", "start to main window painted (median of 11)", client,
        *std::min_element(clients.begin(), clients.end()), *std::max_element(clients.begin(), clients.end()));
    std::printf("%-44s %10.1f ms  (%.1f-%.1f)\n\n", "start to minimal window painted (median of 11)", plain,
        *std::min_element(plains.begin(), plains.end()), *std::max_element(plains.begin(), plains.end()));
    Figure("rss_mb", rss, 1);
    Figure("rss_baseline_mb", baseline, 1);
    Figure("startup_ms", client, 1);
    Figure("startup_baseline_ms", plain, 1);
    Figure("startup_ratio", client / plain, 2);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0);
    if (mode == QLatin1String("pipeline")) {
        GAlertWindowsHidden = args.contains(QStringLiteral("--hidden"));
        GPipelineWithHistory = args.contains(QStringLiteral("--history"));
        return RunPipeline();
    }
    if (mode == QLatin1String("history"))
        return RunHistory();
    if (mode == QLatin1String("history-load"))
        return RunHistoryLoad(args.value(1, QStringLiteral("10")).toDouble(), args.value(2));
    if (mode == QLatin1String("memory"))
        return RunMemoryAndStartup();
    if (mode == QLatin1String("memory-child"))
        return RunMemoryChild();
    if (mode == QLatin1String("startup-child"))
        return RunStartupChild();
    std::fprintf(stderr, "Usage: AlertPipelineBench pipeline [--hidden] [--history] | history | history-load [SECONDS [FOLDER]] | memory\n");
    return 2;
}
