// The registry settings file: any bytes are loaded (a damaged file is set
// aside, which is fine); whatever loaded is written and read back, and the
// second reading must give the same store - the same text, the same keys,
// values and types. Inputs above 16 KiB are skipped: they only slow the
// search down (the loader's own size limit has its tests).
#include "FuzzSupport.h"

#include "RegistrySettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {
QTemporaryDir* Folder = nullptr;
constexpr size_t MaxInput = 16 * 1024;

void Write(const QString& Path, const QByteArray& Content)
{
    QFile file(Path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(Content) != Content.size())
        FuzzSupport::Fail("cannot write the registry file");
}

// Every key, value name, type and value of the store, as one text.
QString Dump(TRegistrySettings& Settings)
{
    QString out;
    Settings.CloseKey();
    QStringList keys;
    for (const QString& root : {QStringLiteral("\\")}) {
        for (const QString& key : Settings.GetKeyNames(root))
            keys << root + key;
    }
    for (int i = 0; i < keys.size() && i < 1000; ++i)
        for (const QString& key : Settings.GetKeyNames(keys[i]))
            keys << keys[i] + QLatin1Char('\\') + key;
    // The order of keys in a file carries no meaning (the file is written
    // sorted); compare the keys as a set.
    std::sort(keys.begin(), keys.end(), [](const QString& A, const QString& B) { return A.compare(B, Qt::CaseInsensitive) < 0; });
    keys.prepend(QStringLiteral("\\"));
    for (const QString& key : keys) {
        Settings.CloseKey();
        if (!Settings.OpenKey(key, false))
            continue;
        out += QLatin1Char('[') + key + QStringLiteral("]\n");
        for (const QString& name : Settings.GetValueNames()) {
            out += name + QLatin1Char('=');
            switch (Settings.GetDataType(name)) {
            case TRegDataType::String: out += QStringLiteral("sz:") + Settings.ReadString(name); break;
            case TRegDataType::Integer: out += QStringLiteral("dword:") + QString::number(Settings.ReadInteger(name)); break;
            case TRegDataType::Other: out += QStringLiteral("other"); break;
            case TRegDataType::Unknown: out += QStringLiteral("unknown"); break;
            }
            out += QLatin1Char('\n');
        }
    }
    Settings.CloseKey();
    return out;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::StartApplication();
    Folder = new QTemporaryDir; // lives until the process ends
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > MaxInput)
        return 0;
    QDir(Folder->path()).removeRecursively();
    QDir().mkpath(Folder->path());
    const QString first = Folder->filePath(QStringLiteral("first.reg"));
    const QString second = Folder->filePath(QStringLiteral("second.reg"));
    Write(first, QByteArray(reinterpret_cast<const char*>(Data), qsizetype(Size)));

    TRegistrySettings loaded(first);
    try {
        loaded.Load();
    } catch (const ERegistryException&) {
        // A damaged file: set aside, the store starts empty.
    }
    const QByteArray text = loaded.FileText();
    Write(second, text);
    TRegistrySettings again(second);
    try {
        again.Load();
    } catch (const ERegistryException& e) {
        std::fprintf(stderr, "%s\n", e.what());
        FuzzSupport::Fail("a file the program wrote does not load");
    }
    FuzzSupport::Check(again.FileText() == text, "writing what was read does not give the same file");
    const QString before = Dump(loaded), after = Dump(again);
    if (before != after) {
        std::fprintf(stderr, "read:\n%s\nread back:\n%s\n", qPrintable(before), qPrintable(after));
        FuzzSupport::Fail("reading back what was written gives other values");
    }
    return 0;
}
