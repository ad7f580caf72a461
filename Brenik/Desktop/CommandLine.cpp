#include "CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

// QGuiApplication and QApplication take these out of the argument list.
const char* const QtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "session", "display", "geometry", "style", "stylesheet", "qmljsdebugger",
};
const char* const QtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

const char* const Description =
    "Brenik Trading Alerts: log in to the alert server and watch its alerts.\n"
    "\n"
    "Reads ZVR.ini from the current folder, else from\n"
    "${XDG_CONFIG_HOME:-~/.config}/Quillet/ZVR.ini, else from\n"
    "/etc/xdg/Quillet/ZVR.ini (server address, subscriptions, the two\n"
    "additional alert windows), and keeps the user name and the window\n"
    "placements in ${XDG_CONFIG_HOME:-~/.config}/Quillet/BrenikAlerts.reg.\n"
    "SIGTERM, SIGINT or SIGHUP close the program like its main window's close\n"
    "button: the settings are saved.";

void AddHiddenOption(QCommandLineParser& Parser, const char* Name, bool TakesValue)
{
    QCommandLineOption option(QString::fromLatin1(Name));
    if (TakesValue)
        option.setValueName(QStringLiteral("value"));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    Parser.addOption(option);
}

} // namespace

TCommandLineOutcome ReadCommandLine(const QStringList& Arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(Description));
    // Qt's options are words after one dash ("-platform"): read them as such.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    for (const char* name : QtOptionsWithValue)
        AddHiddenOption(parser, name, true);
    for (const char* name : QtFlags)
        AddHiddenOption(parser, name, false);

    TCommandLineOutcome outcome;
    const QString program = QCoreApplication::applicationName();
    if (!parser.parse(Arguments)) {
        outcome = {false, 2, QString(), QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(program, parser.errorText())};
    } else if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all"))) {
        outcome = {false, 0, parser.helpText(), QString()};
    } else if (parser.isSet(versionOption)) {
        outcome = {false, 0, QStringLiteral("%1 %2\n").arg(program, QCoreApplication::applicationVersion()), QString()};
    } else if (!parser.positionalArguments().isEmpty()) {
        outcome = {false, 2, QString(),
                   QStringLiteral("%1: unexpected argument '%2'\nTry '%1 --help' for more information.\n")
                       .arg(program, parser.positionalArguments().first())};
    }
    return outcome;
}
