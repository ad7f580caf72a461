/*
 * Speaks texts with QTextToSpeech for the speech plugin. CanSpeak makes the engine once and keeps
 * in FUnavailable why it cannot speak. Say starts an utterance and the watchdog, and the engine's
 * signals or the watchdog lead to End, which queues Finish. FSpeaking guards every ending, so each
 * Say gets one Finish.
 */
#include "QtSpeechSink.h"

#include <QTextToSpeech>
#include <QTimer>

TQtSpeechSink::TQtSpeechSink(const TSpeechPluginHost& Host)
    : FHost(Host)
{
    FWatchdog = new QTimer(this);
    FWatchdog->setSingleShot(true);
    FWatchdog->setInterval(MaxUtteranceMs);
    connect(FWatchdog, &QTimer::timeout, this, [this] {
        // The utterance may have ended already; a timeout after that does nothing.
        if (!FSpeaking)
            return;
        Report(QStringLiteral("Speech: the speech engine did not finish a text within %1 s; it was stopped.")
                   .arg(MaxUtteranceMs / 1000));
        FSpeech->stop();
        End();
    });
}

TQtSpeechSink::~TQtSpeechSink() = default;

void TQtSpeechSink::Report(const QString& Text)
{
    if (FReported.contains(Text))
        return;
    FReported.insert(Text);
    FHost.Report(Text);
}

bool TQtSpeechSink::CanSpeak()
{
    // FMade is set first, so a failed look-up is never retried.
    if (!FMade) {
        FMade = true;
        if (QTextToSpeech::availableEngines().isEmpty()) {
            FUnavailable = QStringLiteral("no speech engine");
            Report(QStringLiteral("Speech: no speech engine is installed for Qt; symbols are not spoken."));
            return false;
        }
        FSpeech = new QTextToSpeech(this);
        connect(FSpeech, &QTextToSpeech::stateChanged, this, &TQtSpeechSink::StateChanged);
        connect(FSpeech, &QTextToSpeech::errorOccurred, this, &TQtSpeechSink::Failed);
        // An engine can fail while being made, before these connections exist, so its state is
        // checked directly. FSpeaking is still false here, so Failed ends nothing.
        if (FSpeech->state() == QTextToSpeech::Error || FSpeech->errorReason() != QTextToSpeech::ErrorReason::NoError)
            Failed();
    }
    return FUnavailable.isEmpty();
}

QString TQtSpeechSink::Unavailable()
{
    CanSpeak();
    return FUnavailable;
}

void TQtSpeechSink::Say(const QString& Text)
{
    Q_ASSERT(!FSpeaking); // one text at a time
    // Set before CanSpeak so that End, which needs it, still queues a Finish when nothing can be
    // said.
    FSpeaking = true;
    if (!CanSpeak()) {
        End();
        return;
    }
    FWatchdog->start();
    FSpeech->say(Text);
}

void TQtSpeechSink::StateChanged()
{
    // Speaking and Paused are on the way; Ready is the end. An error state
    // comes with errorOccurred.
    if (FSpeaking && FSpeech->state() == QTextToSpeech::Ready)
        End();
}

void TQtSpeechSink::Failed()
{
    const QTextToSpeech::ErrorReason reason = FSpeech->errorReason();
    const QString engine = FSpeech->engine().isEmpty() ? QStringLiteral("the default") : FSpeech->engine();
    // An Input error concerns this text only: the sink stays available.
    if (reason == QTextToSpeech::ErrorReason::Input) {
        Report(QStringLiteral("Speech: the %1 engine cannot say a text (%2).").arg(engine, FSpeech->errorString()));
    } else if (FUnavailable.isEmpty()) {
        // Only the first engine failure sets the reason: Playback gives "no audio output", any
        // other reason gives "no speech engine".
        FUnavailable = reason == QTextToSpeech::ErrorReason::Playback ? QStringLiteral("no audio output")
                                                                       : QStringLiteral("no speech engine");
        Report(QStringLiteral("Speech: the %1 speech engine cannot speak (%2); symbols are not spoken.")
                   .arg(engine, FSpeech->errorString()));
    }
    if (FSpeaking)
        End();
}

void TQtSpeechSink::End()
{
    // A timeout, an error and Ready may all arrive for one utterance. Only the first passes, so
    // Finish is queued once per Say.
    if (!FSpeaking)
        return;
    FSpeaking = false;
    FWatchdog->stop();
    // Never from inside Say, and after the engine's own signal has returned.
    QMetaObject::invokeMethod(this, [this] { Finish(); }, Qt::QueuedConnection);
}

extern "C" TSpeechSink* BrenikCreateSpeechSink(const TSpeechPluginHost* Host)
{
    // A null host or Report gives no sink.
    return Host && Host->Report ? new TQtSpeechSink(*Host) : nullptr;
}
