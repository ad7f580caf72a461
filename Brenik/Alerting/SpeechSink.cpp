/*
 * Loads the speech plugin's sink, or else a silent sink that says once why nothing is spoken, and
 * keeps the program's one sink in a holder owned by the application object.
 */
#include "SpeechSink.h"

#include "Alerting/PluginSink.h"
#include "Alerting/SoundSink.h"
#include "MiscDebugWindows.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

namespace {

// Says nothing; says once why.
class TSilentSpeechSink : public QObject, public TSpeechSink {
public:
    explicit TSilentSpeechSink(QString Why) : FWhy(std::move(Why)) {}
    void Say(const QString&) override
    {
        // Logs the reason if neither Say nor the queue has asked before.
        Unavailable();
        // Queued with this as context, so Finish comes from the event loop after Say returns, as
        // the sink contract asks.
        QMetaObject::invokeMethod(this, [this] { Finish(); }, Qt::QueuedConnection);
    }
    QString Unavailable() override
    {
        if (!FWhy.isEmpty()) {
            DebugLog(FWhy);
            FWhy.clear();
        }
        return QStringLiteral("no speech player");
    }

private:
    QString FWhy;
};

// Owns the program's sink; a child of the application object.
class TSpeechSinkHolder : public QObject {
public:
    using QObject::QObject;
    std::unique_ptr<TSpeechSink> Sink;
};

} // namespace

QStringList SpeechPluginFolders()
{
    return SoundPluginFolders();
}

std::unique_ptr<TSpeechSink> LoadSpeechSink(const QStringList& Folders)
{
    // Static, so the host's address stays valid for the whole program.
    static const TSpeechPluginHost host{DebugLog};
    QString tried;
    if (auto sink = LoadPluginSink<TSpeechSink>(Folders, SpeechPluginFileName, SpeechPluginEntryPoint, &host, "speaker",
                                                tried))
        return sink;
    return std::make_unique<TSilentSpeechSink>(
        QStringLiteral("Speech: the speech player cannot be loaded (%1); symbols are not spoken.").arg(tried));
}

TSpeechSink& DefaultSpeechSink()
{
    // QPointer turns null once the application object deletes the holder, so a later call loads a
    // new sink.
    static QPointer<TSpeechSinkHolder> holder;
    if (!holder) {
        holder = new TSpeechSinkHolder(QCoreApplication::instance()); // owned by the application object
        holder->Sink = LoadSpeechSink(SpeechPluginFolders());
    }
    return *holder->Sink;
}
