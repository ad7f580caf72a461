// ZVR.ini as the client reads it: the reader itself, the session manager's
// address and subscriptions, and an additional alert window defined from it
// as the main window does ("visible" exactly "1", then the window's
// definition). Checks that every key a section lists is found again.
#include "FuzzSupport.h"

#include "AlertWindowUnit.h"
#include "IniFiles.h"
#include "MainConnectionUnit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

namespace {
QTemporaryDir* Folder = nullptr;
TMainConnection* Connection = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::StartApplication();
    Folder = new QTemporaryDir; // lives until the process ends
    Connection = new TMainConnection(QStringLiteral("/nonexistent/ZVR.ini"));
    Connection->Timer()->stop();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const QByteArray content(reinterpret_cast<const char*>(Data), qsizetype(Size));
    const TIniFile ini = TIniFile::FromText(content);
    const QString sentinel = QStringLiteral("\x01missing");
    for (const QString& section : {QStringLiteral("Connection"), QStringLiteral("Subscriptions"),
                                   QStringLiteral("Additional Alerts 1"), QStringLiteral("Additional Alerts 2")}) {
        const QStringList keys = ini.ReadSection(section);
        FuzzSupport::Check(keys.isEmpty() || ini.SectionExists(section), "a listed section does not exist");
        for (const QString& key : keys)
            FuzzSupport::Check(ini.ReadString(section, key, sentinel) != sentinel, "a listed key is not found");
    }

    // The session manager reads the file from disk.
    const QString path = Folder->filePath(QStringLiteral("ZVR.ini"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            FuzzSupport::Fail("cannot write the settings file");
    }
    {
        TMainConnection session(path);
        session.Timer()->stop();
        FuzzSupport::Check(!session.Subscriptions().isEmpty()
                               && session.Subscriptions().last() == TMainConnection::MainCategory,
                           "the main category is not the last subscription");
    }

    const QString section = QStringLiteral("Additional Alerts 1");
    if (ini.ReadString(section, QStringLiteral("visible"), QStringLiteral("0")) == QLatin1String("1")) {
        TAlertForm form(Connection);
        form.PermitDestruction();
        form.LoadDefinition(ini, section);
        FuzzSupport::Check(form.HasGrid(), "an additional window has no grid");
    }
    return 0;
}
