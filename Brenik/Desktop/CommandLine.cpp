/*
 * Turns the argument list into a TCommandLineOutcome without needing a display. A
 * QCommandLineParser gets help, version, the export options and Qt's own options hidden from help,
 * and the first case that applies decides the outcome. A parse error, a stray argument or a
 * misused export option gives status 2 and a message for standard error. Help and version give
 * status 0 and text for standard output. --export-history gives a filled THistoryExportRequest,
 * and anything else leaves the default outcome, which lets the program run. Qt's options are
 * registered only so that parsing accepts them; their values are never read here.
 */
#include "CommandLine.h"

#include "History/HistoryTimeRange.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <tuple>

namespace {

// QGuiApplication and QApplication take these out of the argument list.
const char* const QtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "session", "display", "geometry", "style", "stylesheet", "qmljsdebugger",
};
// Qt options that take no value are registered as flags, so "-reverse" does not swallow the
// argument after it.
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
    "button: the settings are saved.\n"
    "\n"
    "Every alert shown in a window is kept in\n"
    "${XDG_DATA_HOME:-~/.local/share}/Quillet/BrenikAlerts/history.sqlite;\n"
    "--export-history writes it to a CSV file without opening a window.\n"
    "\n"
    "One program runs per settings folder: a second start raises the running\n"
    "program's main window and exits. --export-history, --help and --version\n"
    "run beside it.";

// With TakesValue the parser takes the next argument as the option's value, as in "-platform xcb".
// Hiding the option keeps --help to the program's own options.
void AddHiddenOption(QCommandLineParser& Parser, const char* Name, bool TakesValue)
{
    QCommandLineOption option(QString::fromLatin1(Name));
    if (TakesValue)
        option.setValueName(QStringLiteral("value"));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    Parser.addOption(option);
}

// Builds an outcome that ends the program before it starts: Run is false, and the caller prints
// the texts and exits with ExitCode.
TCommandLineOutcome Stop(int ExitCode, const QString& Output, const QString& Error)
{
    TCommandLineOutcome outcome;
    outcome.Run = false;
    outcome.ExitCode = ExitCode;
    outcome.Output = Output;
    outcome.Error = Error;
    return outcome;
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
    const QCommandLineOption exportOption(QStringLiteral("export-history"),
        QStringLiteral("Write the alert history to <file> as CSV and exit (- for standard output)."), QStringLiteral("file"));
    const QCommandLineOption symbolOption(QStringLiteral("symbol"),
        QStringLiteral("With --export-history: only symbols starting with <symbol> (any case)."), QStringLiteral("symbol"));
    const QCommandLineOption fromOption(QStringLiteral("from"),
        QStringLiteral("With --export-history: only alerts received at or after <time> (ISO 8601)."), QStringLiteral("time"));
    const QCommandLineOption toOption(QStringLiteral("to"),
        QStringLiteral("With --export-history: only alerts received at or before <time> (ISO 8601; the whole minute, "
                       "second or day it names)."),
        QStringLiteral("time"));
    const QCommandLineOption safeOption(QStringLiteral("safe-csv"),
        QStringLiteral("With --export-history: a text that a spreadsheet would run as a formula (=, +, -, @) gets a "
                       "leading apostrophe, as in the History window's export."));
    parser.addOptions({exportOption, symbolOption, fromOption, toOption, safeOption});
    for (const char* name : QtOptionsWithValue)
        AddHiddenOption(parser, name, true);
    for (const char* name : QtFlags)
        AddHiddenOption(parser, name, false);

    // A default outcome has Run true and no export, and it is returned when none of the cases
    // below applies.
    TCommandLineOutcome outcome;
    const QString program = QCoreApplication::applicationName();
    // The order of the cases sets precedence: a parse error comes first, then help before version.
    // So "--help --export-history f" prints help and exports nothing.
    if (!parser.parse(Arguments)) {
        outcome = Stop(2, QString(), QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(program, parser.errorText()));
    } else if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all"))) {
        outcome = Stop(0, parser.helpText(), QString());
    } else if (parser.isSet(versionOption)) {
        outcome = Stop(0, QStringLiteral("%1 %2\n").arg(program, QCoreApplication::applicationVersion()), QString());
    } else if (!parser.positionalArguments().isEmpty()) {
        // Only the first stray argument is named: "BrenikAlerts foo bar" reports 'foo'.
        outcome = Stop(2, QString(),
                   QStringLiteral("%1: unexpected argument '%2'\nTry '%1 --help' for more information.\n")
                       .arg(program, parser.positionalArguments().first()));
    } else if (parser.isSet(exportOption)) {
        THistoryExportRequest request;
        request.FileName = parser.value(exportOption);
        // An unset --symbol gives an empty string here, so the prefix is empty.
        request.Filter.SymbolPrefix = parser.value(symbolOption).toUtf8();
        if (parser.isSet(safeOption))
            request.Formulas = TCsvFormulas::Neutralise;
        // Only the first mistake found is reported, because each later check first looks whether
        // mistake is still empty.
        QString mistake;
        // The parser already demands a value after the option, so this catches only a value given
        // explicitly as empty.
        if (request.FileName.isEmpty())
            mistake = QStringLiteral("--export-history needs a file name");
        // One loop serves both bounds. target points into request.Filter, so a parsed time lands
        // there directly. --to passes endOfUnit true, so "--to 2024-03-01" reaches the end of that
        // day. An option that is not set leaves its bound untouched.
        for (const auto& [option, endOfUnit, target] :
            {std::tuple{&fromOption, false, &request.Filter.FromMs}, std::tuple{&toOption, true, &request.Filter.ToMs}}) {
            if (!parser.isSet(*option))
                continue;
            *target = ParseHistoryTime(parser.value(*option), endOfUnit);
            // A time that does not parse leaves the bound empty, and its text is quoted in the
            // message.
            if (!*target && mistake.isEmpty())
                mistake = QStringLiteral("'%1' is no ISO 8601 date and time (such as 2024-03-01T09:30)").arg(parser.value(*option));
        }
        // An empty range is a mistake in the command, not an empty history.
        if (mistake.isEmpty() && request.Filter.FromMs && request.Filter.ToMs && *request.Filter.FromMs > *request.Filter.ToMs)
            mistake = QStringLiteral("--from %1 is later than --to %2").arg(parser.value(fromOption), parser.value(toOption));
        // Either a status-2 message or the export request is set, never both. For the export, Run
        // stays true so that the caller runs the export instead of the program.
        if (!mistake.isEmpty())
            outcome = Stop(2, QString(), QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(program, mistake));
        else
            outcome.ExportHistory = request;
    } else if (parser.isSet(symbolOption) || parser.isSet(fromOption) || parser.isSet(toOption) || parser.isSet(safeOption)) {
        // Export-only options given without --export-history are reported instead of being quietly
        // ignored.
        outcome = Stop(2, QString(),
                   QStringLiteral("%1: --symbol, --from, --to and --safe-csv go with --export-history\nTry '%1 --help' for more information.\n")
                       .arg(program));
    }
    return outcome;
}
