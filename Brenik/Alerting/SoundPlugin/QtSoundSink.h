// TQtSoundSink: the sound plugin's sink (see Alerting/SoundSink.h), playing
// with QSoundEffect (Qt Multimedia). Built into libBrenikSound.so only; the
// program reaches it through BrenikCreateSoundSink.
//
// The first Play looks for an audio output; without one it plays nothing,
// ever, and says so once. The built-in sound is written once to a temporary
// file that lives as long as the sink, since QSoundEffect reads only from a
// URL. A file that cannot be played is reported once per file name, and the
// built-in sound plays in its place. One effect per file name is kept; a
// sound that is still playing starts again. The files it is given have passed
// SoundFileProblem (see TCheckedSoundSink).
// Messages go to the host's Report. GUI thread only.
#pragma once

#include "Alerting/SoundSink.h"

#include <QHash>
#include <QObject>
#include <QSet>

class QSoundEffect;
class QTemporaryFile;

class TQtSoundSink : public QObject, public TSoundSink {
    Q_OBJECT
public:
    explicit TQtSoundSink(const TSoundPluginHost& Host);
    ~TQtSoundSink() override;
    TQtSoundSink(const TQtSoundSink&) = delete;
    TQtSoundSink& operator=(const TQtSoundSink&) = delete;

    void Play(const QString& File) override;
    QString Unavailable() override;

private:
    // Looks for an audio output the first time (saying once when there is
    // none).
    bool HasAudioOutput();
    QString BuiltInFile();

    const TSoundPluginHost FHost;
    enum class TDevice { Unknown, Present, Absent };
    TDevice FDevice = TDevice::Unknown;
    std::unique_ptr<QTemporaryFile> FBuiltIn;
    bool FBuiltInFailed = false;
    QHash<QString, QSoundEffect*> FEffects; // owned through the Qt parent (this)
    QSet<QString> FReported;                // files whose failure was reported
    QSet<QString> FPlayWhenLoaded;          // files asked to play while loading
};

extern "C" TSoundSink* BrenikCreateSoundSink(const TSoundPluginHost* Host);
