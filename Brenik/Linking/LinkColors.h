// Link colours: alert windows grouped by colour, each colour handing the
// symbols clicked in its windows to a program of its own.
//
// Rules:
//   - Six colours, in the order of LinkColorNames (Alerting/AlertSettings.h):
//     Red, Green, Blue, Yellow, Cyan, Magenta. Here a colour is its index in
//     that list; -1 is none. An alert window has at most one, its
//     "LinkColor" setting, picked in its context menu
//     (Linking/WindowLinkColor.h); none is the default.
//   - A click in a window without a colour goes to the External Linking
//     control exactly as it always has (its link command, its recent list,
//     its options). A click in a coloured window goes to that colour's
//     target instead (TExternalLinkingWindow::SendSymbol).
//   - A colour's target is a command line under exactly the rules of the
//     control's link command (SplitCommandLine, SymbolRefusal, LinkArguments
//     and StartLinkCommand in QuilletGenericConnector2Proj1_TLB.h): started
//     detached, never through a shell, "{symbol}" replaced after the split or
//     the symbol appended as the last argument. A symbol that cannot be
//     nothing but one symbol starts nothing, and the user is told why.
//   - Linking a symbol by colour puts it first in that colour's recent list
//     (at most MaxRecentSymbols, newest first, kept for the run), copies it
//     to the clipboard when asked (the control's "Copy symbol to the
//     clipboard"), then starts the colour's command if it has one.
//   - A colour's command: the user's own when it is not empty, else ZVR.ini's.
//       ZVR.ini, section [Linking], one key per colour name (letter case as
//       the ini reader has it: any), e.g.
//           [Linking]
//           Red=notify-send "Red" {symbol}
//           Blue=/usr/local/bin/chart --symbol {symbol}
//       A missing section or key is no command. ZVR.ini is only read (it may
//       be the read-only /etc/xdg/Quillet/ZVR.ini).
//       The user's own is edited in the External Linking window and kept in
//       the registry file under the control's key
//       (TQuilletGenericConnector2X::SettingsKey) as "<Colour> Command"
//       (REG_SZ, e.g. "Red Command"), written as the user edits it; emptying
//       it goes back to ZVR.ini's command.
//
// GUI thread only (the clipboard).
#pragma once

#include "QuilletGenericConnector2Proj1_TLB.h"

#include <QColor>
#include <QIcon>
#include <QString>
#include <QStringList>

#include <array>

class TIniFile;
class TRegistrySettings;

inline constexpr int LinkColorCount = 6; // std::size(LinkColorNames)

// The index of Name in LinkColorNames (letter case ignored); -1 for empty
// text or a name that is not a link colour.
int LinkColorIndex(const QString& Name);
// LinkColorNames[Color] as text; Color must be 0 to LinkColorCount - 1.
QString LinkColorName(int Color);
// The colour a link colour is drawn in: saturated and of clearly different
// hues, so that the six are told apart at a glance (the name is always given
// beside it too).
QColor LinkColorDisplay(int Color);
// A small square of the colour with a dark edge (visible on any menu).
QIcon LinkColorIcon(int Color);

using TLinkColorCommands = std::array<QString, LinkColorCount>;

// Each colour's command from ZVR.ini's [Linking] section; empty where there
// is none.
TLinkColorCommands ReadLinkColorCommands(const TIniFile& Ini);

// The six targets: each colour's command and its recent symbols.
class TLinkColorTargets {
public:
    static constexpr int MaxRecentSymbols = TQuilletGenericConnector2X::MaxRecentSymbols;

    // Settings: where the user's commands are read by LoadSettings and
    // written by SetUserCommand; not owned, may be null (they then last for
    // the run only), must outlive this object.
    explicit TLinkColorTargets(TRegistrySettings* Settings);

    void SetIniCommands(const TLinkColorCommands& Commands) { FIniCommands = Commands; }
    const QString& IniCommand(int Color) const;

    // Reads the user's commands. Every value that can be read is applied; a
    // value of an unusable type keeps ZVR.ini's command (and stays in the
    // store untouched until the user edits it); the problems come back, one
    // line each.
    QStringList LoadSettings();
    const QString& UserCommand(int Color) const;
    // Sets the user's command of Color and writes it to the store.
    void SetUserCommand(int Color, const QString& CommandLine);
    // The command a click of Color starts: the user's, else ZVR.ini's.
    const QString& Command(int Color) const;

    // Newest first.
    const QStringList& RecentSymbols(int Color) const;

    // Links Symbol by Color's target (rules above) and tells what starting
    // the command came to; raises nothing.
    TQuilletGenericConnector2X::TLinkStart Link(int Color, const QString& Symbol, bool CopyToClipboard);

    // The registry value of Color's user command ("Red Command").
    static QString ValueName(int Color);

private:
    TRegistrySettings* FSettings; // not owned
    TLinkColorCommands FIniCommands;
    TLinkColorCommands FUserCommands;
    std::array<QStringList, LinkColorCount> FRecent;
};
