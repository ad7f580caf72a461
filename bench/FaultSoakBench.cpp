// The long fault soak (see tests/FaultSoak.h): cycles of normal service,
// dropped connections, garbage, ignored pings and no server for the given
// number of minutes, then one line per figure.
//
//   build/bin/FaultSoakBench MINUTES
#include "FaultSoak.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    // Defaults Qt to the offscreen platform so the soak can run without a display, while keeping
    // any QT_QPA_PLATFORM already set; this has to happen before QApplication is constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double minutes = argc > 1 ? QByteArray(argv[1]).toDouble() : 0;
    // A missing or non-numeric argument parses as 0, and the negated test also rejects NaN, so
    // only a positive minute count goes on; exit code 2 marks a usage error.
    if (!(minutes > 0)) {
        std::fprintf(stderr, "usage: FaultSoakBench MINUTES\n");
        return 2;
    }
    TFaultSoakOptions options;
    // Minutes become milliseconds, for example 1.5 gives 90000.
    options.DurationMs = qint64(minutes * 60000.0);
    options.OnProgress = [](const QString& Line) { std::fprintf(stderr, "%s\n", qPrintable(Line)); };
    const TFaultSoakResult result = RunFaultSoak(options);
    for (const QString& problem : result.Problems)
        std::fprintf(stderr, "problem: %s\n", qPrintable(problem));
    std::printf("soak_cycles: %d\n", result.Cycles);
    std::printf("soak_alerts_delivered: %lld\n", static_cast<long long>(result.AlertsDelivered));
    std::printf("soak_status_faults: %d\n", result.StatusFaults);
    std::printf("soak_rss_after_warmup_mb: %.1f\n", result.RssAfterWarmupMb);
    std::printf("soak_rss_end_mb: %.1f\n", result.RssEndMb);
    std::printf("soak_rss_growth_mb_per_hour: %.2f\n", result.RssGrowthMbPerHour);
    std::printf("soak_minutes: %.1f\n", result.Minutes);
    std::printf("soak_reconnects: %d\n", result.Reconnects);
    std::printf("soak_alerts_lost: %lld\n", static_cast<long long>(result.AlertsLost));
    // Total growth is worked out here as end RSS minus RSS after warm-up, next to the per-hour
    // rate.
    std::printf("soak_rss_growth_mb: %.1f\n", result.RssEndMb - result.RssAfterWarmupMb);
    // Exits 1 if the soak reported any problem, after every figure has still been printed.
    return result.Problems.isEmpty() ? 0 : 1;
}
