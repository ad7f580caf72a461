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
// A missing value reads as off / empty, so files written before these values
// existed load as they always did. A value of an unusable type gives the
// default and a line for the user in Problems. Pausing is never saved.
#pragma once

#include <QString>
#include <QStringList>

class TRegistrySettings;

struct TWindowAlertSettings {
    bool Sound = false;
    QString SoundFile;
    bool Notify = false;
    QString OnlySymbols;
    QString HideSymbols;

    void Load(const TRegistrySettings& Registry, const QString& Section, QStringList& Problems);
    void Save(TRegistrySettings& Registry, const QString& Section) const;

    bool operator==(const TWindowAlertSettings&) const = default;
};
