// The one main() of every test program: the Qt application object must exist
// before any widget, timer or socket, and it must outlive every test.
#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
    // Widgets are tested headless unless the caller asked for a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The program keeps its alert history in the user's data folder: tests
    // (and the programs they start, which inherit this) keep theirs in a
    // folder of their own, removed at the end.
    QTemporaryDir dataHome;
    if (!dataHome.isValid()) {
        fprintf(stderr, "cannot create a temporary data folder: %s\n", qPrintable(dataHome.errorString()));
        return 1;
    }
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
