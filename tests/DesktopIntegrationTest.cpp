// The installed program's manners: where it finds ZVR.ini, its command line
// (answered without a display), the real programs' --version and --help, and
// one program per settings folder.
#include "Desktop/CommandLine.h"
#include "Desktop/SettingsLocation.h"
#include "History/HistoryStore.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

namespace {

// Folder of the built programs, given by the build as BRENIK_BIN_DIR.
const QString BinDir = QStringLiteral(BRENIK_BIN_DIR);

// Runs Body with the current folder set to Folder, then goes back.
template <typename F>
void InFolder(const QString& Folder, F Body)
{
    // A failed ASSERT only returns from InFolder, so Body never runs outside Folder. A fatal
    // failure inside Body returns only from the lambda, so the old folder is still restored.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(Folder));
    Body();
    QDir::setCurrent(previous);
}

TEST(SettingsLocationTest, TheFirstExistingFileInSearchOrderWins)
{
    // Which of the four places hold a ZVR.ini, and which one must be read.
    struct Case {
        // Work is the current folder; Home is the user's configuration folder; System1 and System2
        // are the system folders in their listed order.
        bool Work, Home, System1, System2;
        const char* Expected; // "" for none found
    };
    // Each case removes the file that won the case before, which pins the order work, home,
    // system1, system2, with no file at all last.
    const Case cases[] = {
        {true, true, true, true, "work"},
        {false, true, true, true, "home"},
        {false, false, true, true, "system1"},
        {false, false, false, true, "system2"},
        {false, false, false, false, ""},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QDir root(dir.path());
        // Every folder exists in every case; only the files vary, so a folder alone never counts
        // as a find.
        for (const char* folder : {"work", "home/Quillet", "system1/Quillet", "system2/Quillet"})
            ASSERT_TRUE(root.mkpath(QLatin1String(folder)));
        const std::pair<bool, const char*> files[] = {
            {c.Work, "work/ZVR.ini"}, {c.Home, "home/Quillet/ZVR.ini"},
            {c.System1, "system1/Quillet/ZVR.ini"}, {c.System2, "system2/Quillet/ZVR.ini"}};
        for (const auto& [present, name] : files) {
            if (present) {
                ASSERT_TRUE(TestSupport::WriteFile(root.filePath(QLatin1String(name)), "[Connection]\n"));
            }
        }

        // The search is built by hand rather than from the environment. The expected names show
        // the Quillet/ZVR.ini part being appended under each folder.
        const TSettingsSearch search{root.filePath(QStringLiteral("home")),
                                     {root.filePath(QStringLiteral("system1")), root.filePath(QStringLiteral("system2"))}};
        InFolder(root.filePath(QStringLiteral("work")), [&] {
            const TSettingsFile found = FindSettingsFile(search);
            const QString expected = QLatin1String(c.Expected);
            EXPECT_EQ(found.Found, !expected.isEmpty()) << c.Expected;
            // In the working folder, or nowhere (the defaults): the relative
            // name, as always.
            const QString expectedName = expected.isEmpty() || expected == QLatin1String("work")
                                             ? QStringLiteral("ZVR.ini")
                                             : root.filePath(expected + QStringLiteral("/Quillet/ZVR.ini"));
            // For example, with only Home and the two system files present, FileName is
            // root/home/Quillet/ZVR.ini, an absolute path.
            EXPECT_EQ(found.FileName, expectedName);
        });
    }
}

// A folder named ZVR.ini in the working folder has to be passed over, so the search goes on to the
// home file.
TEST(SettingsLocationTest, AFolderNamedZvrIniIsNotASettingsFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir root(dir.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("work/ZVR.ini")));
    ASSERT_TRUE(root.mkpath(QStringLiteral("home/Quillet")));
    ASSERT_TRUE(TestSupport::WriteFile(root.filePath(QStringLiteral("home/Quillet/ZVR.ini")), "[Connection]\n"));
    InFolder(root.filePath(QStringLiteral("work")), [&] {
        // No system folders are given, so home is the only other place searched.
        const TSettingsFile found = FindSettingsFile({root.filePath(QStringLiteral("home")), {}});
        EXPECT_EQ(found.FileName, root.filePath(QStringLiteral("home/Quillet/ZVR.ini")));
    });
}

// Under the XDG base directory rules an unset, empty or relative XDG_CONFIG_HOME means ~/.config.
// Relative entries are dropped from XDG_CONFIG_DIRS, and an empty list means /etc/xdg.
TEST(SettingsLocationTest, EnvironmentFollowsTheBaseDirectoryRules)
{
    struct Case {
        const char* ConfigHome; // nullptr: unset
        const char* ConfigDirs;
        QString ExpectedHome;
        QStringList ExpectedDirs;
    };
    const QString defaultHome = QDir::home().filePath(QStringLiteral(".config"));
    const Case cases[] = {
        {nullptr, nullptr, defaultHome, {QStringLiteral("/etc/xdg")}},
        {"/cfg", "/a:/b", QStringLiteral("/cfg"), {QStringLiteral("/a"), QStringLiteral("/b")}},
        // Relative values are ignored, as the rules say.
        {"relative", "rel:/b", defaultHome, {QStringLiteral("/b")}},
        {"", "", defaultHome, {QStringLiteral("/etc/xdg")}},
    };
    // Whether each variable was set is saved apart from its value, since unset and empty differ.
    // EXPECT failures are not fatal, so the restore at the end always runs.
    const QByteArray oldHome = qgetenv("XDG_CONFIG_HOME"), oldDirs = qgetenv("XDG_CONFIG_DIRS");
    const bool hadHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME"), hadDirs = qEnvironmentVariableIsSet("XDG_CONFIG_DIRS");
    for (const Case& c : cases) {
        // A null pointer unsets the variable, while an empty string sets it empty; the table's
        // first and last cases cover each of these.
        c.ConfigHome ? qputenv("XDG_CONFIG_HOME", c.ConfigHome) : qunsetenv("XDG_CONFIG_HOME");
        c.ConfigDirs ? qputenv("XDG_CONFIG_DIRS", c.ConfigDirs) : qunsetenv("XDG_CONFIG_DIRS");
        const TSettingsSearch search = SettingsSearchFromEnvironment();
        EXPECT_EQ(search.ConfigHome, c.ExpectedHome) << (c.ConfigHome ? c.ConfigHome : "(unset)");
        EXPECT_EQ(search.ConfigDirs, c.ExpectedDirs) << (c.ConfigDirs ? c.ConfigDirs : "(unset)");
    }
    hadHome ? qputenv("XDG_CONFIG_HOME", oldHome) : qunsetenv("XDG_CONFIG_HOME");
    hadDirs ? qputenv("XDG_CONFIG_DIRS", oldDirs) : qunsetenv("XDG_CONFIG_DIRS");
}

TEST(CommandLineTest, HelpVersionQtOptionsAndMistakes)
{
    // ReadCommandLine's messages show the application name and version, so the test fixes both and
    // restores them afterwards.
    const QString oldName = QCoreApplication::applicationName(), oldVersion = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationName(QStringLiteral("BrenikAlerts"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.1.3"));
    // Run says whether the program should go on starting. OutputHas and ErrorHas are substrings,
    // and an empty one is always contained.
    struct Case {
        QStringList Arguments;
        bool Run;
        int ExitCode;
        const char* OutputHas;
        const char* ErrorHas;
    };
    const Case cases[] = {
        {{}, true, 0, "", ""},
        {{QStringLiteral("--help")}, false, 0, "-v, --version", ""},
        {{QStringLiteral("-h")}, false, 0, "Usage:", ""},
        {{QStringLiteral("--version")}, false, 0, "BrenikAlerts 1.1.3\n", ""},
        {{QStringLiteral("-v")}, false, 0, "BrenikAlerts 1.1.3\n", ""},
        // Qt's own options, with one or two dashes, are Qt's business.
        {{QStringLiteral("-platform"), QStringLiteral("offscreen")}, true, 0, "", ""},
        {{QStringLiteral("--platform=offscreen"), QStringLiteral("-reverse")}, true, 0, "", ""},
        {{QStringLiteral("--bogus")}, false, 2, "", "BrenikAlerts: Unknown option 'bogus'."},
        {{QStringLiteral("-x")}, false, 2, "", "Unknown option 'x'."},
        {{QStringLiteral("stray")}, false, 2, "", "unexpected argument 'stray'"},
        {{QStringLiteral("-platform")}, false, 2, "", "Missing value after '-platform'."},
    };
    for (const Case& c : cases) {
        // The program name is prepended as argv[0], as a real command line has it.
        const TCommandLineOutcome outcome = ReadCommandLine(QStringList{QStringLiteral("BrenikAlerts")} + c.Arguments);
        const std::string label = c.Arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(outcome.Run, c.Run) << label;
        EXPECT_EQ(outcome.ExitCode, c.ExitCode) << label;
        EXPECT_TRUE(outcome.Output.contains(QLatin1String(c.OutputHas))) << label << ": " << outcome.Output.toStdString();
        EXPECT_TRUE(outcome.Error.contains(QLatin1String(c.ErrorHas))) << label << ": " << outcome.Error.toStdString();
        // Exit code 2 marks a mistake, which must point to --help. Help and version, which also
        // stop the program, must print nothing as errors.
        if (c.ExitCode == 2) {
            EXPECT_TRUE(outcome.Error.contains(QLatin1String("Try 'BrenikAlerts --help'"))) << label;
        } else if (!c.Run) {
            EXPECT_TRUE(outcome.Error.isEmpty()) << label;
        }
    }
    QCoreApplication::setApplicationName(oldName);
    QCoreApplication::setApplicationVersion(oldVersion);
}

// ExitCode stays -1 when the program timed out or did not exit normally.
struct TRunResult {
    int ExitCode = -1;
    QByteArray Output, Error;
};

// Runs one of the built programs with no display of any kind.
TRunResult RunWithoutDisplay(const QString& Program, const QStringList& Arguments)
{
    // With every display variable removed, including QT_QPA_PLATFORM, a program that opened a GUI
    // platform would fail. So a passing run shows that the options are answered before one is
    // needed.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(name));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(BinDir + QLatin1Char('/') + Program, Arguments);
    TRunResult result;
    // After 30 s the program is killed and reaped, and the result keeps its -1 and empty output.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.Output = process.readAllStandardOutput();
    result.Error = process.readAllStandardError();
    return result;
}

TEST(CommandLineTest, TheProgramsAnswerWithoutADisplay)
{
    struct Case {
        const char* Program;
        QStringList Arguments;
        int ExitCode;
        const char* OutputHas;
        const char* ErrorHas;
    };
    // BRENIK_VERSION is a string literal, joined at compile time to the expected text.
    const Case cases[] = {
        {"BrenikAlerts", {QStringLiteral("--version")}, 0, "BrenikAlerts " BRENIK_VERSION "\n", ""},
        {"BrenikAlerts", {QStringLiteral("--help")}, 0, "ZVR.ini", ""},
        {"BrenikAlerts", {QStringLiteral("--frobnicate")}, 2, "", "Unknown option 'frobnicate'."},
        {"BrenikAlertServer", {QStringLiteral("--version")}, 0, "BrenikAlertServer " BRENIK_VERSION "\n", ""},
        {"BrenikAlertServer", {QStringLiteral("--help")}, 0, "--version", ""},
    };
    for (const Case& c : cases) {
        const TRunResult result = RunWithoutDisplay(QLatin1String(c.Program), c.Arguments);
        const std::string label = c.Program + (" " + c.Arguments.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(result.ExitCode, c.ExitCode) << label << "\n" << result.Error.toStdString();
        EXPECT_TRUE(result.Output.contains(c.OutputHas)) << label << ": " << result.Output.toStdString();
        EXPECT_TRUE(result.Error.contains(c.ErrorHas)) << label << ": " << result.Error.toStdString();
    }
}

TEST(SettingsLocationTest, TheProgramReadsTheUsersFileAndSaysSo)
{
    // Started from a folder without ZVR.ini, the program takes the one in the
    // user's configuration folder and names it at start-up.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir root(dir.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("work")));
    ASSERT_TRUE(root.mkpath(QStringLiteral("config/Quillet")));
    const QString ini = root.filePath(QStringLiteral("config/Quillet/ZVR.ini"));
    ASSERT_TRUE(TestSupport::WriteFile(ini, "[Connection]\nAddress=127.0.0.1:1\n"));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    // XDG_CONFIG_DIRS points at a folder that does not exist, so only the user's file can be
    // found.
    environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), root.filePath(QStringLiteral("nowhere")));
    QProcess process;
    process.setProcessEnvironment(environment);
    // The working folder holds no ZVR.ini, so the search has to reach the user's folder.
    process.setWorkingDirectory(root.filePath(QStringLiteral("work")));
    process.start(BinDir + QStringLiteral("/BrenikAlerts"), QStringList{});
    QByteArray error;
    // Stderr is gathered until the program names its settings or exits, for up to 20 s.
    const bool named = TestSupport::WaitFor([&] {
        error += process.readAllStandardError();
        return error.contains("Settings:") || process.state() == QProcess::NotRunning;
    }, 20000);
    ::kill(pid_t(process.processId()), SIGTERM);
    EXPECT_TRUE(process.waitForFinished(20000));
    // Reading again after exit picks up anything written after the last poll.
    error += process.readAllStandardError();
    EXPECT_TRUE(named);
    // The name reported is the file's absolute path under XDG_CONFIG_HOME.
    EXPECT_TRUE(error.contains(("Settings: " + ini).toUtf8())) << error.toStdString();
}

// A program started on the settings of one already running hands over to it
// and ends; --version and --export-history run beside it; the lock of a
// program that crashed does not block the next start.
TEST(SingleInstanceTest, OneProgramRunsPerSettingsFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir root(dir.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("work")));
    ASSERT_TRUE(TestSupport::WriteFile(root.filePath(QStringLiteral("work/ZVR.ini")), "[Connection]\nAddress=127.0.0.1:1\n"));
    {
        // The inner block closes the database before any program starts. The file lies where the
        // program looks for it under XDG_DATA_HOME.
        THistoryDatabase history(root.filePath(QStringLiteral("data/Quillet/BrenikAlerts/history.sqlite")), THistoryDatabase::TMode::ReadWrite);
        // The record's symbol ABC is what the export below must contain.
        ASSERT_TRUE(history.Insert({THistoryRecord{HistoryNowMs(), 1, "cat\r\nsymbol=ABC", QStringLiteral("W")}}));
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    // Every run shares the same environment and working folder, so all of them use the same
    // settings.
    const auto start = [&](QProcess& Process, const QStringList& Arguments) {
        Process.setProcessEnvironment(environment);
        Process.setWorkingDirectory(root.filePath(QStringLiteral("work")));
        Process.start(BinDir + QStringLiteral("/BrenikAlerts"), Arguments);
    };
    // Started for real: it has named its settings file.
    const auto runs = [](QProcess& Process, QByteArray& Error) {
        return TestSupport::WaitFor([&] {
            Error += Process.readAllStandardError();
            return Error.contains("Settings:") || Process.state() == QProcess::NotRunning;
        }, 20000) && Process.state() == QProcess::Running;
    };
    // Returns the exit code, or -1 after a 20 s timeout (the process is then killed) or an
    // abnormal exit.
    const auto finish = [](QProcess& Process) {
        if (!Process.waitForFinished(20000)) {
            Process.kill();
            Process.waitForFinished();
            return -1;
        }
        return Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
    };

    QProcess first;
    QByteArray firstError;
    start(first, {});
    ASSERT_TRUE(runs(first, firstError)) << firstError.toStdString();

    QProcess second;
    start(second, {});
    // The second program ends by itself with exit code 0 instead of running alongside the first.
    EXPECT_EQ(finish(second), 0) << "a second program ran on the same settings";
    const QByteArray secondError = second.readAllStandardError();
    // The hand-over message names the first program's process id.
    EXPECT_TRUE(secondError.contains(QStringLiteral("already running on these settings (process %1): its window was raised")
                                         .arg(first.processId()).toUtf8()))
        << secondError.toStdString();
    // The second program never names its settings file.
    EXPECT_FALSE(secondError.contains("Settings:")) << secondError.toStdString();

    // Beside it: the version and an export.
    QProcess version;
    start(version, {QStringLiteral("--version")});
    EXPECT_EQ(finish(version), 0);
    EXPECT_TRUE(version.readAllStandardOutput().startsWith("BrenikAlerts "));
    QProcess exporter;
    // The argument "-" is passed, and the export is read from standard output.
    start(exporter, {QStringLiteral("--export-history"), QStringLiteral("-")});
    EXPECT_EQ(finish(exporter), 0) << exporter.readAllStandardError().toStdString();
    EXPECT_TRUE(exporter.readAllStandardOutput().contains(",ABC,"));
    // Neither the version query nor the export disturbs the running program.
    EXPECT_EQ(first.state(), QProcess::Running);

    // A crash leaves its lock behind; the next start takes it over.
    first.kill();
    // QProcess::kill sends SIGKILL, so the first program cannot remove its lock file.
    ASSERT_TRUE(first.waitForFinished(20000));
    // The lock lies in the Quillet folder under XDG_CONFIG_HOME.
    ASSERT_TRUE(QFileInfo::exists(root.filePath(QStringLiteral("config/Quillet/BrenikAlerts.lock"))));
    QProcess third;
    QByteArray thirdError;
    start(third, {});
    EXPECT_TRUE(runs(third, thirdError)) << thirdError.toStdString();
    ::kill(pid_t(third.processId()), SIGTERM);
    // SIGTERM ends the program normally with exit code 0.
    EXPECT_EQ(finish(third), 0);
    // A normal end removes the lock that the third program took over.
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("config/Quillet/BrenikAlerts.lock"))));
}

} // namespace
