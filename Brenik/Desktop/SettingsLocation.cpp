/*
 * Builds the ordered list of places where ZVR.ini is looked for, from the XDG environment, and
 * takes the first one that is a regular file. SettingsSearchFromEnvironment feeds
 * SettingsFileCandidates, FindSettingsFile walks that list in order, and SettingsFileReport states
 * the choice for the log.
 */
#include "SettingsLocation.h"

#include <QDir>
#include <QFileInfo>

namespace {

constexpr const char* IniFileName = "ZVR.ini";
constexpr const char* VendorFolder = "Quillet";

// Joins Folder with "Quillet/ZVR.ini": "/etc/xdg" gives "/etc/xdg/Quillet/ZVR.ini".
QString InFolder(const QString& Folder)
{
    return QDir(Folder).filePath(QStringLiteral("%1/%2").arg(QLatin1String(VendorFolder), QLatin1String(IniFileName)));
}

} // namespace

TSettingsSearch SettingsSearchFromEnvironment()
{
    TSettingsSearch search;
    // The base directory rules: an unset or relative value is ignored.
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    search.ConfigHome = QDir::isAbsolutePath(configHome) ? configHome : QDir::home().filePath(QStringLiteral(".config"));
    for (const QString& folder : qEnvironmentVariable("XDG_CONFIG_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(folder))
            search.ConfigDirs << folder;
    // When XDG_CONFIG_DIRS gives no absolute folder, the XDG default /etc/xdg stands in for it.
    if (search.ConfigDirs.isEmpty())
        search.ConfigDirs << QStringLiteral("/etc/xdg");
    return search;
}

QStringList SettingsFileCandidates(const TSettingsSearch& Search)
{
    QStringList candidates{QString::fromLatin1(IniFileName)};
    if (!Search.ConfigHome.isEmpty())
        candidates << InFolder(Search.ConfigHome);
    for (const QString& folder : Search.ConfigDirs)
        candidates << InFolder(folder);
    return candidates;
}

TSettingsFile FindSettingsFile(const TSettingsSearch& Search)
{
    // isFile rejects a missing path and a folder, so a directory named ZVR.ini is passed over.
    for (const QString& candidate : SettingsFileCandidates(Search))
        if (QFileInfo(candidate).isFile())
            return {candidate, true};
    return {QString::fromLatin1(IniFileName), false};
}

QString SettingsFileReport(const TSettingsFile& File)
{
    if (!File.Found)
        return QStringLiteral("Settings: no ZVR.ini found; using the defaults.");
    // absoluteFilePath shows where a bare "ZVR.ini" was resolved in the working folder.
    return QStringLiteral("Settings: %1").arg(QFileInfo(File.FileName).absoluteFilePath());
}
