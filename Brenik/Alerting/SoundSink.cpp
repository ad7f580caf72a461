/*
 * Makes the built-in alert sound as a WAV file in memory, loads the sound plugin's sink or a
 * silent sink when it cannot, and checks sound files before they are played. DefaultSoundSink
 * builds the program's sink on first use. It puts the loaded sink behind a TCheckedSoundSink,
 * which runs SoundFileProblem on each file and hands a rejected file to the player as an empty
 * name, which means the built-in sound.
 */
#include "SoundSink.h"

#include "Alerting/PluginSink.h"
#include "MiscDebugWindows.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QtEndian>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <numbers>
#include <sys/stat.h>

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
        // Tone lengths in samples are truncated: 22050 * 90 / 1000 = 1984 for the first tone and
        // 2425 for the second, and fade is 176 samples.
        const int count = SampleRate * tone.Ms / 1000;
        const int fade = SampleRate * 8 / 1000;
        for (int i = 0; i < count; ++i) {
            double gain = 0.45;
            // Linear ramps at both ends: gain is 0 at i = 0 and 0.225 at i = 88, and the last
            // sample (count - i = 1) gets 0.45 / 176.
            if (i < fade)
                gain *= double(i) / fade;
            else if (count - i < fade)
                gain *= double(count - i) / fade;
            const double value = gain * std::sin(2 * std::numbers::pi * tone.Hz * i / SampleRate);
            // value stays within ±0.45, so value * 32767 fits a qint16; passing through quint16
            // keeps its two's-complement bits for the write.
            AppendLE16(samples, static_cast<quint16>(static_cast<qint16>(std::lround(value * 32767))));
        }
    }
    QByteArray wav;
    wav.append("RIFF");
    // The RIFF size counts the 36 header bytes after this field plus the samples: 4409 samples
    // (8818 bytes) give 8854.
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

namespace {

// Plays nothing; says once why.
class TSilentSoundSink : public TSoundSink {
public:
    explicit TSilentSoundSink(QString Why) : FWhy(std::move(Why)) {}
    void Play(const QString&) override
    {
        // FWhy is cleared after the first log, so later Plays return at once.
        if (FWhy.isEmpty())
            return;
        DebugLog(FWhy);
        FWhy.clear();
    }
    QString Unavailable() override { return QStringLiteral("no sound player"); }

private:
    QString FWhy;
};

// Owns the program's sink; a child of the application object.
class TSoundSinkHolder : public QObject {
public:
    using QObject::QObject;
    std::unique_ptr<TSoundSink> Sink;
};

} // namespace

QStringList SoundPluginFolders()
{
    const QString beside = QCoreApplication::applicationDirPath();
    // The folder beside the program comes first, so a build's plugin is found before an installed
    // one.
    return {beside, QDir::cleanPath(beside + QLatin1Char('/') + QStringLiteral(BRENIK_SOUND_PLUGIN_RELATIVE_DIR))};
}

std::unique_ptr<TSoundSink> LoadSoundSink(const QStringList& Folders)
{
    static const TSoundPluginHost host{DebugLog, BuiltInAlertSound};
    QString tried;
    if (auto sink = LoadPluginSink<TSoundSink>(Folders, SoundPluginFileName, SoundPluginEntryPoint, &host, "player",
                                               tried))
        return sink;
    return std::make_unique<TSilentSoundSink>(
        QStringLiteral("Sound: the sound player cannot be loaded (%1); alert sounds are not played.").arg(tried));
}

QString SoundFileProblem(const QString& File)
{
    // stat, not open: a FIFO is never opened, so nothing can block here.
    struct stat status = {};
    if (::stat(QFile::encodeName(File).constData(), &status) != 0)
        return errno == ENOENT ? QStringLiteral("it does not exist")
                               : QStringLiteral("it cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(status.st_mode))
        return QStringLiteral("it is not a regular file");
    if (status.st_size > MaxSoundFileSize)
        return QStringLiteral("it is larger than %1 MB").arg(MaxSoundFileSize / (1024 * 1024));
    return QString();
}

void TCheckedSoundSink::Play(const QString& File)
{
    if (File.isEmpty()) {
        FPlayer->Play(File);
        return;
    }
    const QString problem = SoundFileProblem(File);
    if (problem.isEmpty()) {
        FSaid.remove(File);
        FPlayer->Play(File);
        return;
    }
    // The entry is made on first use. A message goes out only when the problem differs from the
    // last one said, so a missing file logs once however often it sounds, and logs again if it
    // later becomes too large.
    QString& said = FSaid[File];
    if (said != problem) {
        said = problem;
        DebugLog(QStringLiteral("Sound: %1 cannot be played (%2); the built-in sound plays instead.")
                        .arg(QDir::toNativeSeparators(File), problem));
    }
    // An empty name makes the player use the built-in sound.
    FPlayer->Play(QString());
}

TSoundSink& DefaultSoundSink()
{
    // QPointer turns null once the application object deletes the holder, so a later call builds a
    // new sink.
    static QPointer<TSoundSinkHolder> holder;
    if (!holder) {
        holder = new TSoundSinkHolder(QCoreApplication::instance()); // owned by the application object
        holder->Sink = std::make_unique<TCheckedSoundSink>(LoadSoundSink(SoundPluginFolders()));
    }
    return *holder->Sink;
}
