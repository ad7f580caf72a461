#pragma once
// Loading a sink from a plugin library: the sound and the speech players live
// in libraries of their own, so that the program starts, and runs, on a
// machine without Qt Multimedia or Qt TextToSpeech.
//
// LoadPluginSink<TSink>(Folders, FileName, EntryPoint, Host, Made, Tried):
//   - looks for FileName in each of Folders in turn; the first library whose
//     EntryPoint resolves and returns a sink wins, and is never unloaded (the
//     sink's code lives there);
//   - EntryPoint has the type TSink* (*)(const THost*); Host is handed to it
//     and must outlive the sink;
//   - returns nullptr when no library gave a sink, and then Tried says why:
//     for each file found, its path and what went wrong (the loader's words,
//     or "it made no " + Made), or "no FILE in FOLDER, FOLDER" when none was.
#include <memory>

#include <QFileInfo>
#include <QLibrary>
#include <QString>
#include <QStringList>

template <typename TSink, typename THost>
std::unique_ptr<TSink> LoadPluginSink(const QStringList& Folders, const char* FileName, const char* EntryPoint,
                                      const THost* Host, const char* Made, QString& Tried)
{
    using TCreate = TSink* (*)(const THost*);
    QStringList tried;
    for (const QString& folder : Folders) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(FileName);
        if (!QFileInfo::exists(path))
            continue;
        QLibrary library(path); // never unloaded: the sink's code lives there
        const auto create = reinterpret_cast<TCreate>(library.resolve(EntryPoint));
        if (!create) {
            tried << QStringLiteral("%1 (%2)").arg(path, library.errorString());
            continue;
        }
        if (TSink* sink = create(Host))
            return std::unique_ptr<TSink>(sink);
        tried << QStringLiteral("%1 (it made no %2)").arg(path, QLatin1String(Made));
    }
    Tried = tried.isEmpty()
                ? QStringLiteral("no %1 in %2").arg(QLatin1String(FileName), Folders.join(QStringLiteral(", ")))
                : tried.join(QStringLiteral("; "));
    return nullptr;
}
