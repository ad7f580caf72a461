#include "SoundSink.h"

#include "MiscDebugWindows.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QDir>
#include <QMediaDevices>
#include <QPointer>
#include <QSoundEffect>
#include <QTemporaryFile>
#include <QUrl>
#include <QtEndian>

#include <cmath>
#include <numbers>

namespace {

constexpr int SampleRate = 22050;

void AppendLE32(QByteArray& Out, quint32 Value)
{
    char bytes[4];
    qToLittleEndian(Value, bytes);
    Out.append(bytes, 4);
}

void AppendLE16(QByteArray& Out, quint16 Value)
{
    char bytes[2];
    qToLittleEndian(Value, bytes);
    Out.append(bytes, 2);
}

} // namespace

QByteArray BuiltInAlertSound()
{
    // Two short tones (E6, then A6), each faded in and out so that neither
    // clicks.
    struct TTone {
        double Hz;
        int Ms;
    };
    const TTone tones[] = {{1318.5, 90}, {1760.0, 110}};
    QByteArray samples;
    for (const TTone& tone : tones) {
        const int count = SampleRate * tone.Ms / 1000;
        const int fade = SampleRate * 8 / 1000;
        for (int i = 0; i < count; ++i) {
            double gain = 0.45;
            if (i < fade)
                gain *= double(i) / fade;
            else if (count - i < fade)
                gain *= double(count - i) / fade;
            const double value = gain * std::sin(2 * std::numbers::pi * tone.Hz * i / SampleRate);
            AppendLE16(samples, static_cast<quint16>(static_cast<qint16>(std::lround(value * 32767))));
        }
    }
    QByteArray wav;
    wav.append("RIFF");
    AppendLE32(wav, quint32(36 + samples.size()));
    wav.append("WAVEfmt ");
    AppendLE32(wav, 16);             // format chunk size
    AppendLE16(wav, 1);              // PCM
    AppendLE16(wav, 1);              // mono
    AppendLE32(wav, SampleRate);
    AppendLE32(wav, SampleRate * 2); // bytes per second
    AppendLE16(wav, 2);              // bytes per frame
    AppendLE16(wav, 16);             // bits per sample
    wav.append("data");
    AppendLE32(wav, quint32(samples.size()));
    wav.append(samples);
    return wav;
}

TQtSoundSink::TQtSoundSink(QObject* Parent)
    : QObject(Parent)
{
}

TQtSoundSink::~TQtSoundSink() = default;

QString TQtSoundSink::BuiltInFile()
{
    if (FBuiltIn)
        return FBuiltIn->fileName();
    if (FBuiltInFailed)
        return QString();
    auto file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/BrenikAlerts-XXXXXX.wav"));
    const QByteArray wav = BuiltInAlertSound();
    if (!file->open() || file->write(wav) != wav.size() || !file->flush()) {
        FBuiltInFailed = true;
        DebugOutput(QStringLiteral("Sound: the built-in alert sound cannot be written to %1 (%2); it is not played.")
                        .arg(QDir::tempPath(), file->errorString()));
        return QString();
    }
    file->close();
    FBuiltIn = std::move(file);
    return FBuiltIn->fileName();
}

void TQtSoundSink::Play(const QString& File)
{
    if (FDevice == TDevice::Unknown) {
        FDevice = QMediaDevices::audioOutputs().isEmpty() ? TDevice::Absent : TDevice::Present;
        if (FDevice == TDevice::Absent)
            DebugOutput(QStringLiteral("Sound: this computer has no audio output; alert sounds are not played."));
    }
    if (FDevice == TDevice::Absent)
        return;
    const QString path = File.isEmpty() ? BuiltInFile() : File;
    if (path.isEmpty())
        return;
    QSoundEffect*& effect = FEffects[path];
    if (!effect) {
        effect = new QSoundEffect(this);
        connect(effect, &QSoundEffect::statusChanged, this, [this, effect, path] {
            if (effect->status() != QSoundEffect::Error || FReported.contains(path))
                return;
            FReported.insert(path);
            DebugOutput(QStringLiteral("Sound: %1 cannot be played (not a WAV file it can read?).").arg(path));
        });
        effect->setSource(QUrl::fromLocalFile(path));
    }
    if (effect->status() == QSoundEffect::Error)
        return;
    effect->stop();
    effect->play();
}

TSoundSink& DefaultSoundSink()
{
    static QPointer<TQtSoundSink> sink;
    if (!sink)
        sink = new TQtSoundSink(QCoreApplication::instance()); // owned by the application object
    return *sink;
}
