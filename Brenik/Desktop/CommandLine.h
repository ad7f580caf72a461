// The client's command line, read before any window exists so that --help,
// --version and mistakes are answered without a display.
//
//   BrenikAlerts [-h|--help] [-v|--version] [Qt options]
//   BrenikAlerts --export-history FILE [--symbol S] [--from ISO] [--to ISO] [--safe-csv]
//
// --export-history writes the alert history (History/HistoryExport.h) to
// FILE as CSV ("-" or /dev/stdout: standard output) and ends, without any
// window: the caller runs it before any QApplication exists. --symbol is a
// symbol prefix (any letter case); --from and --to bound the time received
// (History/HistoryTimeRange.h: ISO 8601, local time unless an offset is
// given; --to covers the whole day, hour, minute or second it names); --from
// later than --to is a mistake. --safe-csv neutralises formulas as the
// History window does. --symbol, --from, --to and --safe-csv are mistakes
// without --export-history.
//
// Qt's own options (-platform NAME, -style NAME, -reverse ...) are accepted
// with one or two dashes and left for QApplication. Anything else is a
// mistake: a message and exit status 2, as usual for command-line programs.
#pragma once

#include <QString>
#include <QStringList>

#include "History/HistoryExport.h"

#include <optional>

struct TCommandLineOutcome {
    bool Run = true;  // false: print Output / Error and exit with ExitCode
    int ExitCode = 0;
    QString Output;   // for standard output
    QString Error;    // for standard error
    // Run: export the history instead of starting the program.
    std::optional<THistoryExportRequest> ExportHistory;
};

// Arguments as QCoreApplication::arguments() gives them, program name first.
// Needs a QCoreApplication (its name goes into the texts).
TCommandLineOutcome ReadCommandLine(const QStringList& Arguments);
