// TWindowAlertSettings: what a user chose for one alert window's alerting -
// sound, desktop notification, symbol filter - as kept in the registry file.
//
// Values, in the window's own sub-key beside its placement ("Window<id>", or
// another name where windows share an identifier: see AlertWindowSubKeys in
// BrenikAlertsMain.h):
//   "Sound"        REG_DWORD  1 = a sound for new rows, 0 = none
//   "SoundFile"    REG_SZ     a WAV file; empty = the built-in sound
//   "Notify"       REG_DWORD  1 = desktop notifications, 0 = none
//   "OnlySymbols"  REG_SZ     the symbol filter's "show only" list
//   "HideSymbols"  REG_SZ     the symbol filter's "hide" list
//   "PriceMin", "PriceMax", "ChangeMinPercent", "ChangeMaxPercent"
//                  REG_SZ     the range filter's bounds (Alerting/RangeFilter.h),
//                             decimals with "." whatever the locale; empty =
//                             no bound
//   "LinkColor"    REG_SZ     "Red", "Green", "Blue", "Yellow", "Cyan",
//                             "Magenta"; empty = none (Linking/LinkColors.h)
//   "Speak"        REG_DWORD  1 = new symbols are spoken, 0 = not
//   "RepeatSeconds" REG_DWORD the same symbol alerts again (sound, speech,
//                             notification) only after this many seconds;
//                             0 = always
// A missing value reads as off / empty, so files written before these values
// existed load as they always did. A value of an unusable type or content
// (a bound that is not a number, an unknown colour, a negative number of
// seconds) gives the default and a line for the user in Problems. Pausing is
// never saved.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class TRegistrySettings;

struct TWindowAlertSettings {
    bool Sound = false;
    QString SoundFile;
    bool Notify = false;
    QString OnlySymbols;
    QString HideSymbols;
    std::optional<double> PriceMin;
    std::optional<double> PriceMax;
    std::optional<double> ChangeMinPercent;
    std::optional<double> ChangeMaxPercent;
    QString LinkColor; // a name of LinkColorNames, or empty
    bool Speak = false;
    int RepeatSeconds = 0; // >= 0

    void Load(const TRegistrySettings& Registry, const QString& Section, QStringList& Problems);
    void Save(TRegistrySettings& Registry, const QString& Section) const;

    bool operator==(const TWindowAlertSettings&) const = default;
};

// The names "LinkColor" may hold, in the order menus offer them.
inline constexpr const char* LinkColorNames[] = {"Red", "Green", "Blue", "Yellow", "Cyan", "Magenta"};

// A bound as the registry file keeps it: the shortest decimal that reads back
// as the same number, with "."; empty for no bound.
QString BoundText(const std::optional<double>& Bound);
// The reverse; false (and Bound unchanged) for text that is not a finite
// decimal number. Blank text is no bound.
bool ParseBound(const QString& Text, std::optional<double>& Bound);
