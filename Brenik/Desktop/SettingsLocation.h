// Where the program finds ZVR.ini.
//
// The settings file is read from the folder the program starts in, as it
// always was; an installed program is usually started from the application
// menu in the home folder, so when there is none there the search goes on in
// the user's configuration folder and then in the system's, where the
// package puts a sample:
//
//   1. ZVR.ini                                   (the working folder)
//   2. ${XDG_CONFIG_HOME:-~/.config}/Quillet/ZVR.ini
//   3. <each of ${XDG_CONFIG_DIRS:-/etc/xdg}>/Quillet/ZVR.ini
//
// The first regular file found is used. With none, "ZVR.ini" is used all the
// same: a missing file reads as empty and every setting has its default.
#pragma once

#include <QString>
#include <QStringList>

struct TSettingsSearch {
    QString ConfigHome;     // the user's configuration folder
    QStringList ConfigDirs; // the system's, most important first
};

// The search as the environment sets it (XDG base directories).
TSettingsSearch SettingsSearchFromEnvironment();

// Every place looked at, in order; the first is always "ZVR.ini".
QStringList SettingsFileCandidates(const TSettingsSearch& Search);

struct TSettingsFile {
    QString FileName; // what the readers open
    bool Found = false;
};
TSettingsFile FindSettingsFile(const TSettingsSearch& Search);

// One line for the log: which file is used, or that none was found.
QString SettingsFileReport(const TSettingsFile& File);
