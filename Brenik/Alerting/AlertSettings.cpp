/*
 * Reads and writes one alert window's alerting choices in one registry section. Load reads every
 * value through small helpers that turn a registry error into a line in Problems plus a default,
 * so one bad value never keeps the others from loading. Bounds go through ParseBound, the link
 * colour is matched against LinkColorNames, and a negative repeat becomes 0. Save writes every
 * value back: flags as 0/1 and bounds as BoundText.
 */
#include "AlertSettings.h"

#include "RegistrySettings.h"

#include <QLocale>

#include <cmath>

QString BoundText(const std::optional<double>& Bound)
{
    if (!Bound)
        return QString();
    // The C locale gives "." whatever the user's locale, and the shortest form reads back as the
    // same double: 0.1 is written "0.1", not a long string of digits.
    return QLocale::c().toString(*Bound, 'g', QLocale::FloatingPointShortest);
}

bool ParseBound(const QString& Text, std::optional<double>& Bound)
{
    const QString trimmed = Text.trimmed();
    // Blank or all-space text means no bound and succeeds, so an empty stored value never becomes
    // a problem line.
    if (trimmed.isEmpty()) {
        Bound.reset();
        return true;
    }
    bool ok = false;
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator); // "1,500" is no bound of 1500
    const double value = c.toDouble(trimmed, &ok);
    // A non-finite value is refused like text that is not a number, and Bound is left as it was.
    if (!ok || !std::isfinite(value))
        return false;
    Bound = value;
    return true;
}

void TWindowAlertSettings::Load(const TRegistrySettings& Registry, const QString& Section, QStringList& Problems)
{
    // Any nonzero integer counts as on; a failed read is reported and counts as off.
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

    // When text() already failed, it returns empty text, which ParseBound accepts as no bound, so
    // that failure gives one problem line, not two.
    const auto bound = [&](const char* Name) {
        const QString stored = text(Name);
        std::optional<double> value;
        if (!ParseBound(stored, value))
            Problems << QStringLiteral("%1 \"%2\"=\"%3\" is not a number; the window has no such bound.")
                            .arg(Section, QLatin1String(Name), stored);
        return value;
    };
    PriceMin = bound("PriceMin");
    PriceMax = bound("PriceMax");
    ChangeMinPercent = bound("ChangeMinPercent");
    ChangeMaxPercent = bound("ChangeMaxPercent");

    // Cleared first, so an unknown name leaves no colour from an earlier Load. Matching ignores
    // case and stores the canonical spelling: " red " trims to "red" and becomes "Red".
    LinkColor.clear();
    const QString color = text("LinkColor").trimmed();
    for (const char* name : LinkColorNames) {
        if (color.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            LinkColor = QString::fromLatin1(name);
    }
    // Only non-empty text that matches no name is a problem; empty text simply means no colour.
    if (!color.isEmpty() && LinkColor.isEmpty())
        Problems << QStringLiteral("%1 \"LinkColor\"=\"%2\" is not a link colour; the window is not linked by colour.")
                        .arg(Section, color);

    Speak = flag("Speak");
    int seconds = 0;
    try {
        seconds = Registry.ReadInteger(Section, QStringLiteral("RepeatSeconds"), 0);
    } catch (const ERegistryException& e) {
        Problems << e.Message();
    }
    // A negative value is reported and treated as 0, which lets every alert sound again.
    if (seconds < 0) {
        Problems << QStringLiteral("%1 \"RepeatSeconds\"=%2 is negative; every alert may sound again.")
                        .arg(Section)
                        .arg(seconds);
        seconds = 0;
    }
    RepeatSeconds = seconds;
}

// Writes all twelve values that Load reads. Write errors are not caught here.
void TWindowAlertSettings::Save(TRegistrySettings& Registry, const QString& Section) const
{
    Registry.WriteInteger(Section, QStringLiteral("Sound"), Sound ? 1 : 0);
    Registry.WriteString(Section, QStringLiteral("SoundFile"), SoundFile);
    Registry.WriteInteger(Section, QStringLiteral("Notify"), Notify ? 1 : 0);
    Registry.WriteString(Section, QStringLiteral("OnlySymbols"), OnlySymbols);
    Registry.WriteString(Section, QStringLiteral("HideSymbols"), HideSymbols);
    Registry.WriteString(Section, QStringLiteral("PriceMin"), BoundText(PriceMin));
    Registry.WriteString(Section, QStringLiteral("PriceMax"), BoundText(PriceMax));
    Registry.WriteString(Section, QStringLiteral("ChangeMinPercent"), BoundText(ChangeMinPercent));
    Registry.WriteString(Section, QStringLiteral("ChangeMaxPercent"), BoundText(ChangeMaxPercent));
    Registry.WriteString(Section, QStringLiteral("LinkColor"), LinkColor);
    Registry.WriteInteger(Section, QStringLiteral("Speak"), Speak ? 1 : 0);
    Registry.WriteInteger(Section, QStringLiteral("RepeatSeconds"), RepeatSeconds);
}
