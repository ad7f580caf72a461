// Spoken symbols: what speaks them (TSpeechSink) and where the program's
// speaker comes from.
//
// TSpeechSink: Say(Text) starts saying Text and returns at once (it is called
// from an alert window's timer). When the text has been said, or cannot be,
// the sink calls the Finished callback set with SetFinished: exactly once per
// Say, always from the event loop after Say has returned, never from inside
// Say. A sink is given one text at a time - the next only after the previous
// one's Finished - so no utterance cuts another off (TSpeechQueue keeps that
// rule for the whole program). Whatever fails is the sink's to report.
//
// The speaker (Qt TextToSpeech, the speech engine and the sound system's
// libraries behind it) lives in a plugin, SpeechPluginFileName, beside the
// sound plugin (see Alerting/SoundSink.h) and loaded at first use: a program
// that never speaks never loads those libraries. LoadSpeechSink() loads it
// from the first folder that holds it; without one it gives a sink that says
// nothing, is Unavailable() as "no speech player", and says why once in the
// debug window.
//
// DefaultSpeechSink(): the program's one sink, loaded from
// SpeechPluginFolders() on first use and owned by the application object
// (gone with it). GUI thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class TSpeechSink {
public:
    virtual ~TSpeechSink() = default;
    virtual void Say(const QString& Text) = 0;
    // Why nothing can be spoken in this session ("no speech engine", "no
    // audio output", "no speech player"); empty while texts can be spoken.
    // May make the engine the first time. Once not empty it stays so: an
    // engine or audio output that fails while speaking makes the sink
    // unavailable from then on.
    virtual QString Unavailable() { return {}; }

    // Called once per Say when it has ended (said, failed or cut off). The
    // callback's owner clears it before it goes.
    void SetFinished(std::function<void()> Finished) { FFinished = std::move(Finished); }

protected:
    void Finish()
    {
        if (FFinished)
            FFinished();
    }

private:
    std::function<void()> FFinished;
};

// What the program gives the plugin: where its messages go.
struct TSpeechPluginHost {
    void (*Report)(const QString& Text);
};

// The plugin's one entry point: a new sink, owned by the caller (deleted
// through TSpeechSink while the plugin stays loaded, which it always does).
using TCreateSpeechSink = TSpeechSink* (*)(const TSpeechPluginHost* Host);
inline constexpr const char* SpeechPluginEntryPoint = "BrenikCreateSpeechSink";
inline constexpr const char* SpeechPluginFileName = "libBrenikSpeech.so";

// The sound plugin's folders (SoundPluginFolders): the plugins are
// installed together.
QStringList SpeechPluginFolders();
std::unique_ptr<TSpeechSink> LoadSpeechSink(const QStringList& Folders);

TSpeechSink& DefaultSpeechSink();
