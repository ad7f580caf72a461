// Alert sounds: what plays them (TSoundSink) and the program's own sound.
//
// TSoundSink: Play(File) plays a WAV file, or the built-in sound when File is
// empty. It must return at once (it is called from an alert window's timer);
// whatever fails is the sink's to report.
//
// The player itself (Qt Multimedia and the sound system's libraries behind
// it) lives in a plugin, SoundPluginFileName, loaded at the first sound: a
// program that never sounds an alert never loads those libraries, and starts
// that much faster. LoadSoundSink() loads it from the first folder that holds
// it; without one it gives a sink that plays nothing and says why once in
// the debug window.
//
// A sound file is played only when it is a regular file of at most
// MaxSoundFileSize bytes, the rule the settings file follows: a FIFO would
// never finish loading, a device or a huge file would be decoded whole into
// memory. TCheckedSoundSink applies that rule, looking at the file anew at
// each sound (a sound at most every quarter second per window): a file that
// breaks it - deleted, replaced, grown - gives the built-in sound instead,
// and the debug window says why once, until the file plays again.
//
// DefaultSoundSink(): the program's one sink - the plugin's behind a
// TCheckedSoundSink - loaded from SoundPluginFolders() on first use and owned
// by the application object (gone with it). GUI thread only.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

class TSoundSink {
public:
    virtual ~TSoundSink() = default;
    virtual void Play(const QString& File) = 0;
    // Why no sound can play in this session ("no audio output", "no sound
    // player"); empty when sounds can play. May look for an audio output the
    // first time; the answer does not change afterwards.
    virtual QString Unavailable() { return {}; }
};

// A short two-tone chime as a complete WAV file (RIFF, PCM, 16 bits, mono,
// 22050 Hz, about 0.2 s), made by the program itself.
QByteArray BuiltInAlertSound();

// What the program gives the plugin: where its messages go and the built-in
// sound.
struct TSoundPluginHost {
    void (*Report)(const QString& Text);
    QByteArray (*BuiltInSound)();
};

// The plugin's one entry point: a new sink, owned by the caller (deleted
// through TSoundSink while the plugin stays loaded, which it always does).
using TCreateSoundSink = TSoundSink* (*)(const TSoundPluginHost* Host);
inline constexpr const char* SoundPluginEntryPoint = "BrenikCreateSoundSink";
inline constexpr const char* SoundPluginFileName = "libBrenikSound.so";

// Beside the program (a build folder), then where the package installs it
// (relative to the program's folder, so any prefix works).
QStringList SoundPluginFolders();
std::unique_ptr<TSoundSink> LoadSoundSink(const QStringList& Folders);

inline constexpr qint64 MaxSoundFileSize = 10 * 1024 * 1024;

// Why File cannot be an alert sound, for the user ("it does not exist", "it
// is not a regular file", "it is larger than 10 MB"...); empty when it can.
// Looks at the file without opening it.
QString SoundFileProblem(const QString& File);

class TCheckedSoundSink : public TSoundSink {
public:
    explicit TCheckedSoundSink(std::unique_ptr<TSoundSink> Player) : FPlayer(std::move(Player)) {}
    TCheckedSoundSink(const TCheckedSoundSink&) = delete;
    TCheckedSoundSink& operator=(const TCheckedSoundSink&) = delete;

    void Play(const QString& File) override;
    QString Unavailable() override { return FPlayer->Unavailable(); }
    TSoundSink& Player() const { return *FPlayer; }

private:
    std::unique_ptr<TSoundSink> FPlayer;
    QHash<QString, QString> FSaid; // file -> the problem last said about it
};

TSoundSink& DefaultSoundSink();
