// The per-alert cost of an alert window's alerting (sound, notification,
// symbol filter), side by side with the same window with all of it off, in
// one run:
//
//   alerting_off_ns_per_alert      a quick strike window, everything off
//   alerting_on_ns_per_alert       the same with sound and notification on
//                                  (sinks that only count; the timer that
//                                  would play and show never runs in the
//                                  measured loop, as in a burst)
//   filter_on_ns_per_alert         the same with a "hide" filter that lets
//                                  every alert through
//   everything_on_ns_per_alert     every per-window choice at once: sound,
//                                  notification, speech (a queue on a sink
//                                  that only counts), a "hide" filter and a
//                                  price and change range that let every
//                                  alert through, a 60-second repeat
//                                  cooldown (most of the 5,000 symbols are
//                                  cooling down: one hash lookup each) and a
//                                  link colour
//   alerting_on_vs_off, filter_on_vs_off, everything_on_vs_off   the ratios
//                                  (about 1: the work per alert is a flag, a
//                                  counter, a short list, a few comparisons
//                                  and a hash lookup)
//
// Usage: WindowAlertingBench   (headless: uses the offscreen platform)
#include "Alerting/AlertSettings.h"
#include "Alerting/NotificationSink.h"
#include "Alerting/SoundSink.h"
#include "Alerting/SpeechQueue.h"
#include "Alerting/SpeechSink.h"
#include "Alerting/WindowAlerting.h"
#include "AlertWindowUnit.h"
#include "Pipeline/ParsedAlert.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct TNullSound : TSoundSink {
    int Count = 0;
    void Play(const QString&) override { ++Count; }
};
struct TNullNotes : TNotificationSink {
    int Count = 0;
    void Show(const QString&, const QString&, std::function<void()>) override { ++Count; }
};

struct TNullSpeech : TSpeechSink {
    int Count = 0;
    void Say(const QString&) override { ++Count; }
};

constexpr int Alerts = 200000;
constexpr int Runs = 7;

double NsPerAlert(TAlertForm& Window, const std::vector<std::unique_ptr<TParsedAlert>>& Parsed)
{
    std::vector<qint64> times;
    for (int run = 0; run < Runs; ++run) {
        Window.ClearWindow();
        QElapsedTimer timer;
        timer.start();
        for (const auto& alert : Parsed)
            Window.ApplyParsedAlert(*alert);
        times.push_back(timer.nsecsElapsed());
    }
    std::sort(times.begin(), times.end());
    return double(times[times.size() / 2]) / double(Parsed.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    TMainConnection connection(dir.filePath(QStringLiteral("ZVR.ini")));
    TNullSound sound;
    TNullNotes notes;

    std::vector<std::unique_ptr<TParsedAlert>> parsed;
    parsed.reserve(Alerts);
    for (int i = 0; i < Alerts; ++i)
        parsed.push_back(std::make_unique<TParsedAlert>(
            "BRENIK-main\r\nw_id=1&symbol=S" + QByteArray::number(i % 5000)
            + "&last=10.5&prev_close=10&sma_divergence=0.2&time=09:31:05"));

    TAlertForm window(&connection);
    window.SetKind(1);
    window.Alerting()->SetSinks(&sound, &notes);
    TNullSpeech speech;
    TSpeechQueue speechQueue(speech);
    window.Alerting()->SetSpeechQueue(&speechQueue);

    // Interleaved so that both see the same machine state.
    std::vector<double> off, on, filtered, everything;
    for (int round = 0; round < 3; ++round) {
        window.Alerting()->SetSettings({});
        off.push_back(NsPerAlert(window, parsed));
        TWindowAlertSettings loud;
        loud.Sound = loud.Notify = true;
        window.Alerting()->SetSettings(loud);
        on.push_back(NsPerAlert(window, parsed));
        TWindowAlertSettings hiding;
        hiding.HideSymbols = QStringLiteral("NONE OF THESE");
        window.Alerting()->SetSettings(hiding);
        filtered.push_back(NsPerAlert(window, parsed));
        TWindowAlertSettings all = loud;
        all.Speak = true;
        all.HideSymbols = hiding.HideSymbols;
        all.PriceMin = 0;
        all.PriceMax = 1e6;
        all.ChangeMinPercent = -100;
        all.ChangeMaxPercent = 1000;
        all.RepeatSeconds = 60;
        all.LinkColor = QStringLiteral("Red");
        window.Alerting()->SetSettings(all);
        everything.push_back(NsPerAlert(window, parsed));
    }
    const auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    std::printf("alerting_off_ns_per_alert: %.1f\n", best(off));
    std::printf("alerting_on_ns_per_alert: %.1f\n", best(on));
    std::printf("filter_on_ns_per_alert: %.1f\n", best(filtered));
    std::printf("everything_on_ns_per_alert: %.1f\n", best(everything));
    std::printf("alerting_on_vs_off: %.3f\n", best(on) / best(off));
    std::printf("filter_on_vs_off: %.3f\n", best(filtered) / best(off));
    std::printf("everything_on_vs_off: %.3f\n", best(everything) / best(off));
    window.PermitDestruction();
    return 0;
}
