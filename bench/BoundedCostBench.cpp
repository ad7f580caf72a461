// Costs that must follow the screen, not the data: painting a grid whose
// alerts carry megabyte-long symbols and times, and loading a registry file
// with many keys. Each figure is a ratio measured side by side in one run:
//
//   grid_paint_huge_vs_ordinary   paint time of a quick strike grid whose 30
//                                 rows hold 1 MiB symbols and times, over the
//                                 same grid with ordinary rows (about 1 when
//                                 painting is bounded by the cells)
//   registry_load_per_key_10x     load time per key of a file with 10 times
//                                 as many keys (about 1 when loading is
//                                 linear; about 10 when it is quadratic)
//
// Usage: BoundedCostBench   (headless: uses the offscreen platform)
#include "QuickStrikeGrid.h"
#include "RegistrySettings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// The median of Runs timings of Work, in nanoseconds.
template <typename F>
double MedianNs(int Runs, F&& Work)
{
    std::vector<qint64> times;
    for (int i = 0; i < Runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        Work();
        times.push_back(timer.nsecsElapsed());
    }
    std::sort(times.begin(), times.end());
    return double(times[times.size() / 2]);
}

double PaintNs(const QByteArray& Symbol, const QByteArray& Time)
{
    QWidget owner;
    owner.resize(420, 600);
    auto* grid = new TQuickStrikeGrid(&owner);
    grid->setGeometry(0, 0, 420, 600);
    TQuickStrikeEntries rows;
    for (int i = 0; i < 30; ++i)
        rows.append(TQuickStrikeEntry{Symbol, 10.5, 10.0, 0.25, Time});
    grid->SetEntries(rows);
    QPixmap target(grid->viewport()->size());
    return MedianNs(15, [&] { grid->viewport()->render(&target); });
}

double LoadNsPerKey(int Keys)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("BrenikAlerts.reg"));
    QByteArray text = "Windows Registry Editor Version 5.00\n\n";
    for (int i = 0; i < Keys; ++i)
        text += "[HKEY_CURRENT_USER\\K" + QByteArray::number(i) + "]\n\"V\"=dword:1\n";
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return std::nan("");
    file.close();
    return MedianNs(5, [&] {
        TRegistrySettings settings(name);
        settings.Load();
    }) / Keys;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const double ordinary = PaintNs("AAPL", "09:31:05");
    const double huge = PaintNs(QByteArray(1 << 20, 'W'), QByteArray(1 << 20, '9'));
    const double small = LoadNsPerKey(2500);
    const double large = LoadNsPerKey(25000);

    std::printf("grid_paint_ordinary_us: %.1f\n", ordinary / 1000);
    std::printf("grid_paint_huge_us: %.1f\n", huge / 1000);
    std::printf("grid_paint_huge_vs_ordinary: %.2f\n", huge / ordinary);
    std::printf("registry_load_ns_per_key_2500: %.0f\n", small);
    std::printf("registry_load_ns_per_key_25000: %.0f\n", large);
    std::printf("registry_load_per_key_10x: %.2f\n", large / small);
    return 0;
}
