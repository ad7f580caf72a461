// TQtSpeechSink: the speech plugin's sink (see Alerting/SpeechSink.h),
// speaking with QTextToSpeech and the default engine Qt offers (flite,
// speech-dispatcher...). Built into libBrenikSpeech.so only; the program
// reaches it through BrenikCreateSpeechSink.
//
// The engine is made at the first Unavailable() or Say. Without an engine,
// or with one that starts in an error (an engine that cannot play without an
// audio output says so at once), the sink is unavailable for the session and
// says why once. An utterance ends when the engine is ready again, reports an
// error, or after MaxUtteranceMs (then it is stopped): an engine that never
// answers cannot hold the program's speech queue for ever. An error of the
// engine, its configuration or the audio output makes the sink unavailable
// from then on; an error about one text (it could not be synthesised) only
// ends that utterance. Each message goes to the host's Report once. GUI
// thread only.
#pragma once

#include "Alerting/SpeechSink.h"

#include <QObject>
#include <QSet>

class QTextToSpeech;
class QTimer;

class TQtSpeechSink : public QObject, public TSpeechSink {
    Q_OBJECT
public:
    static constexpr int MaxUtteranceMs = 30000;

    explicit TQtSpeechSink(const TSpeechPluginHost& Host);
    ~TQtSpeechSink() override;
    TQtSpeechSink(const TQtSpeechSink&) = delete;
    TQtSpeechSink& operator=(const TQtSpeechSink&) = delete;

    void Say(const QString& Text) override;
    QString Unavailable() override;

private:
    // Makes the engine the first time; whether it can speak.
    bool CanSpeak();
    void StateChanged();
    void Failed();
    // The utterance in progress has ended: Finished follows from the event
    // loop.
    void End();
    void Report(const QString& Text);

    const TSpeechPluginHost FHost;
    bool FMade = false;
    QString FUnavailable;
    QTextToSpeech* FSpeech = nullptr; // owned through the Qt parent (this)
    QTimer* FWatchdog = nullptr;      // owned through the Qt parent (this)
    bool FSpeaking = false;           // between Say and End
    QSet<QString> FReported;
};

extern "C" TSpeechSink* BrenikCreateSpeechSink(const TSpeechPluginHost* Host);
