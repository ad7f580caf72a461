/*
 * Plays alert sounds through one QSoundEffect per file path. The host's built-in sound is written
 * once to a temporary file so that it too plays by path. A file that fails to load is reported
 * once and replaced by the built-in sound.
 */
#include "QtSoundSink.h"

#include <QAudioDevice>
#include <QDir>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QTemporaryFile>
#include <QUrl>

TQtSoundSink::TQtSoundSink(const TSoundPluginHost& Host)
    : FHost(Host)
{
}

TQtSoundSink::~TQtSoundSink() = default;

QString TQtSoundSink::BuiltInFile()
{
    if (FBuiltIn)
        return FBuiltIn->fileName();
    if (FBuiltInFailed)
        return QString();
    // FBuiltIn keeps the file for the sink's lifetime so its path stays valid; a failed write is
    // remembered, so it is reported and tried only once.
    auto file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/BrenikAlerts-XXXXXX.wav"));
    const QByteArray wav = FHost.BuiltInSound();
    if (!file->open() || file->write(wav) != wav.size() || !file->flush()) {
        FBuiltInFailed = true;
        FHost.Report(QStringLiteral("Sound: the built-in alert sound cannot be written to %1 (%2); it is not played.")
                        .arg(QDir::tempPath(), file->errorString()));
        return QString();
    }
    // The closed file stays on disk until FBuiltIn is destroyed, while QSoundEffect opens it by
    // name.
    file->close();
    FBuiltIn = std::move(file);
    return FBuiltIn->fileName();
}

bool TQtSoundSink::HasAudioOutput()
{
    if (FDevice == TDevice::Unknown) {
        FDevice = QMediaDevices::audioOutputs().isEmpty() ? TDevice::Absent : TDevice::Present;
        if (FDevice == TDevice::Absent)
            FHost.Report(QStringLiteral("Sound: this computer has no audio output; alert sounds are not played."));
    }
    return FDevice == TDevice::Present;
}

QString TQtSoundSink::Unavailable()
{
    return HasAudioOutput() ? QString() : QStringLiteral("no audio output");
}

void TQtSoundSink::Play(const QString& File)
{
    if (!HasAudioOutput())
        return;
    const QString path = File.isEmpty() ? BuiltInFile() : File;
    if (path.isEmpty())
        return;
    // The reference lets a new effect fill the entry the lookup just made.
    QSoundEffect*& effect = FEffects[path];
    if (!effect) {
        effect = new QSoundEffect(this);
        connect(effect, &QSoundEffect::statusChanged, this, [this, effect, path, builtIn = File.isEmpty()] {
            // Any status change clears the wish to play; on Error, a custom file that was waiting
            // falls back to the built-in sound, and builtIn keeps that fallback from calling
            // itself.
            const bool wanted = FPlayWhenLoaded.remove(path);
            if (effect->status() != QSoundEffect::Error)
                return;
            if (!FReported.contains(path)) {
                FReported.insert(path);
                FHost.Report(builtIn ? QStringLiteral("Sound: the built-in sound cannot be played.")
                                     : QStringLiteral("Sound: %1 cannot be played (not a WAV file it can read?); "
                                                      "the built-in sound plays instead.")
                                           .arg(path));
            }
            if (wanted && !builtIn)
                Play(QString());
        });
        effect->setSource(QUrl::fromLocalFile(path));
    }
    if (effect->status() == QSoundEffect::Error) {
        if (!File.isEmpty())
            Play(QString());
        return;
    }
    if (effect->status() != QSoundEffect::Ready)
        FPlayWhenLoaded.insert(path); // it plays once loaded; if it fails, the built-in sound does
    // Calling stop() first restarts a sound that is still playing.
    effect->stop();
    effect->play();
}

extern "C" TSoundSink* BrenikCreateSoundSink(const TSoundPluginHost* Host)
{
    // Without either host callback, no sink is made.
    return Host && Host->Report && Host->BuiltInSound ? new TQtSoundSink(*Host) : nullptr;
}
