#include "AlertSettings.h"

#include "RegistrySettings.h"

void TWindowAlertSettings::Load(const TRegistrySettings& Registry, const QString& Section, QStringList& Problems)
{
    const auto flag = [&](const char* Name) {
        try {
            return Registry.ReadInteger(Section, QString::fromLatin1(Name), 0) != 0;
        } catch (const ERegistryException& e) {
            Problems << e.Message();
            return false;
        }
    };
    const auto text = [&](const char* Name) {
        try {
            return Registry.ReadString(Section, QString::fromLatin1(Name), QString());
        } catch (const ERegistryException& e) {
            Problems << e.Message();
            return QString();
        }
    };
    Sound = flag("Sound");
    SoundFile = text("SoundFile");
    Notify = flag("Notify");
    OnlySymbols = text("OnlySymbols");
    HideSymbols = text("HideSymbols");
}

void TWindowAlertSettings::Save(TRegistrySettings& Registry, const QString& Section) const
{
    Registry.WriteInteger(Section, QStringLiteral("Sound"), Sound ? 1 : 0);
    Registry.WriteString(Section, QStringLiteral("SoundFile"), SoundFile);
    Registry.WriteInteger(Section, QStringLiteral("Notify"), Notify ? 1 : 0);
    Registry.WriteString(Section, QStringLiteral("OnlySymbols"), OnlySymbols);
    Registry.WriteString(Section, QStringLiteral("HideSymbols"), HideSymbols);
}
