#include "SpeechSink.h"

#include "Alerting/SoundSink.h"
#include "MiscDebugWindows.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QObject>
#include <QPointer>

namespace {

// Says nothing; says once why.
class TSilentSpeechSink : public QObject, public TSpeechSink {
public:
    explicit TSilentSpeechSink(QString Why) : FWhy(std::move(Why)) {}
    void Say(const QString&) override
    {
        Unavailable();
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
    static const TSpeechPluginHost host{DebugLog};
    QStringList tried;
    for (const QString& folder : Folders) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(SpeechPluginFileName);
        if (!QFileInfo::exists(path))
            continue;
        QLibrary library(path); // never unloaded: the sink's code lives there
        const auto create = reinterpret_cast<TCreateSpeechSink>(library.resolve(SpeechPluginEntryPoint));
        if (!create) {
            tried << QStringLiteral("%1 (%2)").arg(path, library.errorString());
            continue;
        }
        if (TSpeechSink* sink = create(&host))
            return std::unique_ptr<TSpeechSink>(sink);
        tried << QStringLiteral("%1 (it made no speaker)").arg(path);
    }
    return std::make_unique<TSilentSpeechSink>(
        QStringLiteral("Speech: the speech player cannot be loaded (%1); symbols are not spoken.")
            .arg(tried.isEmpty() ? QStringLiteral("no %1 in %2").arg(QLatin1String(SpeechPluginFileName), Folders.join(QStringLiteral(", ")))
                                 : tried.join(QStringLiteral("; "))));
}

TSpeechSink& DefaultSpeechSink()
{
    static QPointer<TSpeechSinkHolder> holder;
    if (!holder) {
        holder = new TSpeechSinkHolder(QCoreApplication::instance()); // owned by the application object
        holder->Sink = LoadSpeechSink(SpeechPluginFolders());
    }
    return *holder->Sink;
}
