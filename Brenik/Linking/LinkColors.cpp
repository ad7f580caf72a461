/*
 * Maps link colours between their index, name, display colour and menu icon, and reads each
 * colour's ZVR.ini command. TLinkColorTargets keeps three things per colour: a ZVR.ini command, a
 * user command read from and written to the registry settings, and a recent-symbol list. Every
 * accessor that takes a colour index checks it against 0 to LinkColorCount - 1 first. Link records
 * the symbol, copies it when asked, then hands the command in effect to StartLinkCommand.
 */
#include "LinkColors.h"

#include "Alerting/AlertSettings.h"
#include "IniFiles.h"
#include "RegistrySettings.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>

#include <iterator>

// DisplayColors and every per-colour array use the same positions as LinkColorNames, so the name
// table and the count must stay the same size.
static_assert(std::size(LinkColorNames) == LinkColorCount);

namespace {

const QString IniSection = QStringLiteral("Linking");
constexpr int IconSide = 12;

// In the order of LinkColorNames.
const QRgb DisplayColors[LinkColorCount] = {
    qRgb(0xD6, 0x28, 0x28), // red
    qRgb(0x2E, 0x9E, 0x44), // green
    qRgb(0x2F, 0x6F, 0xD6), // blue
    qRgb(0xF2, 0xC2, 0x00), // yellow
    qRgb(0x12, 0xB5, 0xC9), // cyan
    qRgb(0xC4, 0x3B, 0xB4), // magenta
};

void CheckColor(int Color)
{
    Assert(Color >= 0 && Color < LinkColorCount, "LinkColors");
}

} // namespace

// This is a linear search that ignores letter case, so "blue" and "BLUE" give the same index; no
// match gives -1, which callers treat as no colour.
int LinkColorIndex(const QString& Name)
{
    for (int i = 0; i < LinkColorCount; ++i)
        if (Name.compare(QLatin1String(LinkColorNames[i]), Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QString LinkColorName(int Color)
{
    CheckColor(Color);
    return QString::fromLatin1(LinkColorNames[Color]);
}

QColor LinkColorDisplay(int Color)
{
    CheckColor(Color);
    return QColor(DisplayColors[Color]);
}

QIcon LinkColorIcon(int Color)
{
    // Color must be valid, because LinkColorDisplay checks it; the rectangle from 0 to IconSide -
    // 1 draws a one-pixel dark outline on the pixmap's outermost pixels around the fill.
    QPixmap pixmap(IconSide, IconSide);
    pixmap.fill(LinkColorDisplay(Color));
    QPainter painter(&pixmap);
    painter.setPen(QColor(0x40, 0x40, 0x40));
    painter.drawRect(0, 0, IconSide - 1, IconSide - 1);
    painter.end();
    return QIcon(pixmap);
}

TLinkColorCommands ReadLinkColorCommands(const TIniFile& Ini)
{
    TLinkColorCommands commands;
    // Each colour has one key, its name, in the Linking section; a missing key reads as an empty
    // string, meaning no command.
    for (int i = 0; i < LinkColorCount; ++i)
        commands[i] = Ini.ReadString(IniSection, LinkColorName(i), QString());
    return commands;
}

// ---------------------------------------------------------------------------
// TLinkColorTargets

TLinkColorTargets::TLinkColorTargets(TRegistrySettings* Settings)
    : FSettings(Settings)
{
}

QString TLinkColorTargets::ValueName(int Color)
{
    return LinkColorName(Color) + QStringLiteral(" Command");
}

const QString& TLinkColorTargets::IniCommand(int Color) const
{
    CheckColor(Color);
    return FIniCommands[Color];
}

const QString& TLinkColorTargets::UserCommand(int Color) const
{
    CheckColor(Color);
    return FUserCommands[Color];
}

const QString& TLinkColorTargets::Command(int Color) const
{
    CheckColor(Color);
    // An empty user command falls back to ZVR.ini's: a user "" with an ini "chart {symbol}" gives
    // "chart {symbol}". Any non-empty user text wins.
    return FUserCommands[Color].isEmpty() ? FIniCommands[Color] : FUserCommands[Color];
}

const QStringList& TLinkColorTargets::RecentSymbols(int Color) const
{
    CheckColor(Color);
    return FRecent[Color];
}

QStringList TLinkColorTargets::LoadSettings()
{
    QStringList problems;
    // Without a store the user commands keep what they already hold, and no problem is reported.
    if (!FSettings)
        return problems;
    for (int i = 0; i < LinkColorCount; ++i) {
        // Each colour is read on its own, so one unreadable value leaves that colour's user
        // command unchanged while the others still load; its message is collected.
        try {
            FUserCommands[i] = FSettings->ReadString(TQuilletGenericConnector2X::SettingsKey, ValueName(i), QString());
        } catch (const ERegistryException& e) {
            problems << e.Message();
        }
    }
    return problems;
}

void TLinkColorTargets::SetUserCommand(int Color, const QString& CommandLine)
{
    CheckColor(Color);
    // Skipping unchanged text avoids a registry write when the same command is set again.
    if (CommandLine == FUserCommands[Color])
        return;
    FUserCommands[Color] = CommandLine;
    if (FSettings)
        FSettings->WriteString(TQuilletGenericConnector2X::SettingsKey, ValueName(Color), CommandLine);
}

TQuilletGenericConnector2X::TLinkStart TLinkColorTargets::Link(int Color, const QString& Symbol, bool CopyToClipboard)
{
    CheckColor(Color);
    QStringList& recent = FRecent[Color];
    // Newest first; a symbol linked again is added once more rather than moved, and entries past
    // MaxRecentSymbols are dropped from the old end.
    recent.prepend(Symbol);
    while (recent.size() > MaxRecentSymbols)
        recent.removeLast();
    if (CopyToClipboard)
        QGuiApplication::clipboard()->setText(Symbol);
    // Recording and copying happen before the command is started, so they take effect even when
    // the command is empty or cannot run.
    return TQuilletGenericConnector2X::StartLinkCommand(Command(Color), Symbol);
}
