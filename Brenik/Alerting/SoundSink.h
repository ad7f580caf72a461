// Alert sounds: what plays them (TSoundSink) and the program's own sound.
//
// TSoundSink: Play(File) plays a WAV file, or the built-in sound when File is
// empty. It must return at once (it is called from an alert window's timer);
// whatever fails is the sink's to report.
//
// TQtSoundSink: plays with QSoundEffect (Qt Multimedia). The first Play
// looks for an audio output; without one it plays nothing, ever, and says so
// once in the debug window. The built-in sound (BuiltInAlertSound) is written
// once to a temporary file that lives as long as the sink, since QSoundEffect
// reads only from a URL. A file that cannot be played is reported once per
// file name. One effect per file name is kept; a sound that is still playing
// starts again.
//
// DefaultSoundSink(): the program's one TQtSoundSink, made on first use and
// owned by the application object (gone with it). GUI thread only.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

class QSoundEffect;
class QTemporaryFile;

class TSoundSink {
public:
    virtual ~TSoundSink() = default;
    virtual void Play(const QString& File) = 0;
};

// A short two-tone chime as a complete WAV file (RIFF, PCM, 16 bits, mono,
// 22050 Hz, about 0.2 s), made by the program itself.
QByteArray BuiltInAlertSound();

class TQtSoundSink : public QObject, public TSoundSink {
    Q_OBJECT
public:
    explicit TQtSoundSink(QObject* Parent = nullptr);
    ~TQtSoundSink() override;
    TQtSoundSink(const TQtSoundSink&) = delete;
    TQtSoundSink& operator=(const TQtSoundSink&) = delete;

    void Play(const QString& File) override;

private:
    QString BuiltInFile();

    enum class TDevice { Unknown, Present, Absent };
    TDevice FDevice = TDevice::Unknown;
    std::unique_ptr<QTemporaryFile> FBuiltIn;
    bool FBuiltInFailed = false;
    QHash<QString, QSoundEffect*> FEffects; // owned through the Qt parent (this)
    QSet<QString> FReported;                // files whose failure was reported
};

TSoundSink& DefaultSoundSink();
