// The client's command line, read before any window exists so that --help,
// --version and mistakes are answered without a display.
//
//   BrenikAlerts [-h|--help] [-v|--version] [Qt options]
//
// Qt's own options (-platform NAME, -style NAME, -reverse ...) are accepted
// with one or two dashes and left for QApplication. Anything else is a
// mistake: a message and exit status 2, as usual for command-line programs.
#pragma once

#include <QString>
#include <QStringList>

struct TCommandLineOutcome {
    bool Run = true;  // false: print Output / Error and exit with ExitCode
    int ExitCode = 0;
    QString Output;   // for standard output
    QString Error;    // for standard error
};

// Arguments as QCoreApplication::arguments() gives them, program name first.
// Needs a QCoreApplication (its name goes into the texts).
TCommandLineOutcome ReadCommandLine(const QStringList& Arguments);
