// The program: sets up the application, creates its windows and runs the
// event loop until the main window is closed.
//
// Usage: BrenikAlerts [--help] [--version] [Qt options such as -platform offscreen]
//        BrenikAlerts --export-history FILE [--symbol S] [--from ISO] [--to ISO] [--safe-csv]
// (Desktop/CommandLine.h). The settings file is found as Desktop/SettingsLocation.h
// says. One program runs per settings folder (Desktop/SingleInstance.h): a
// second start raises the first one's main window and ends.
//
// SIGTERM, SIGINT and SIGHUP close the main window as the user would, so the
// program ends the ordinary way and writes its registry settings. The
// handlers are installed first thing; a signal that arrives while the windows
// are still being created ends the program as soon as they are. An export
// (--export-history) asks between rows: a signal stops it, leaves no file and
// ends with status 128 + the signal's number.
#include "BrenikAlertsMain.h"
#include "Desktop/CommandLine.h"
#include "Desktop/SettingsLocation.h"
#include "Desktop/SingleInstance.h"
#include "Desktop/TerminationSignals.h"
#include "MainConnectionUnit.h"

#include <QApplication>
#include <QStringList>

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    TTerminationSignals::Install();
    QCoreApplication::setApplicationName(QStringLiteral("BrenikAlerts"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BRENIK_VERSION));
    // Held from the check below until the program has ended and saved.
    TSingleInstance instance(SingleInstanceLockFileName());
    bool instanceLocked = false;
    {
        // QApplication needs a display; --help, --version and mistakes don't.
        QCoreApplication commandLineApp(argc, argv);
        const TCommandLineOutcome outcome = ReadCommandLine(commandLineApp.arguments());
        if (!outcome.Run) {
            std::fputs(outcome.Output.toLocal8Bit().constData(), stdout);
            std::fputs(outcome.Error.toLocal8Bit().constData(), stderr);
            return outcome.ExitCode;
        }
        if (outcome.ExportHistory) {
            // No event loop runs here: the export asks the signal socket
            // itself, between rows.
            const auto pendingSignal = [] { return TTerminationSignals::Take(); };
            QString output, error;
            const int status = RunHistoryExport(*outcome.ExportHistory, HistoryFileName(), output, error, pendingSignal);
            std::fputs(output.toLocal8Bit().constData(), stdout);
            std::fputs(error.toLocal8Bit().constData(), stderr);
            return status;
        }
        QString message;
        const TSingleInstance::TClaim claim = instance.Claim(message);
        if (!message.isEmpty())
            std::fprintf(stderr, "BrenikAlerts: %s\n", message.toLocal8Bit().constData());
        if (claim == TSingleInstance::TClaim::HandedOver)
            return 0;
        if (claim == TSingleInstance::TClaim::NoAnswer)
            return 1;
        instanceLocked = claim == TSingleInstance::TClaim::First;
    }
    QApplication app(argc, argv);
    // Only the main window ends the program, however many others are open.
    app.setQuitOnLastWindowClosed(false);
    // A later start on these settings raises the main window instead.
    std::unique_ptr<QLocalServer> laterStarts;
    if (instanceLocked) {
        QString error;
        laterStarts = ListenForLaterStarts(instance.SocketName(), [] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (auto* form = qobject_cast<TMainForm*>(window))
                    RaiseToFront(form);
        }, error);
        if (!laterStarts)
            std::fprintf(stderr, "BrenikAlerts: a second start cannot reach this program: %s\n", error.toLocal8Bit().constData());
    }

    const TSettingsFile settingsFile = FindSettingsFile(SettingsSearchFromEnvironment());
    std::fprintf(stderr, "BrenikAlerts: %s\n", SettingsFileReport(settingsFile).toLocal8Bit().constData());
    UseIniFileForMainConnection(settingsFile.FileName);

    // A signal closes the main window; before it exists (start-up) and after
    // it is gone (shut-down) it closes an error box that is waiting for the
    // user, so the program can never hang on one.
    TMainForm* mainForm = nullptr;
    bool closeRequested = false;
    TTerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TTerminationSignals::Received, [&] {
        closeRequested = true;
        if (mainForm)
            mainForm->close();
        else if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });

    auto program = std::make_unique<TBrenikProgram>(QString(), settingsFile.FileName);
    int result = 0;
    if (!closeRequested) {
        mainForm = program->MainForm();
        mainForm->show();
        result = app.exec();
        mainForm = nullptr;
    }
    // The windows go in reverse order of creation, the main window last,
    // which saves the settings.
    program.reset();
    return result;
}
