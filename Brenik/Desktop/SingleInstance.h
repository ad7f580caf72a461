// One running program per settings folder.
//
// Two programs on one settings folder would record every alert twice into
// the one history and overwrite each other's registry file (the last to end
// wins). So the program that starts first holds a lock file beside the
// registry file, ${XDG_CONFIG_HOME:-~/.config}/Quillet/BrenikAlerts.lock
// (QLockFile: it names the process that holds it; the lock of a process that
// is gone, a crash, is taken over), and answers on a local socket in the
// runtime folder (${XDG_RUNTIME_DIR}) named after the lock's path. A later
// start on the same folder finds the lock held and asks the first to raise
// its main window instead of starting. Programs started with settings
// folders of their own (tests side by side, a second account) stay apart:
// "one per user" is one per settings folder.
//
// The conversation on the socket, one line each way:
//
//   later start -> first:   "raise" LF
//   first -> later start:   "raised" LF     (after it raised its window)
//
// A peer that sends anything else, or more than MaxRequestBytes without a
// line, is disconnected. The socket is the user's alone.
//
// --help, --version and --export-history never take the lock: they run
// beside a running program.
#pragma once

#include <QLocalServer>
#include <QString>

#include <functional>
#include <memory>

class QLockFile;
class QWidget;

// The lock of this user's settings folder (beside
// TRegistrySettings::DefaultFileName()).
QString SingleInstanceLockFileName();

class TSingleInstance {
public:
    static constexpr int AnswerTimeoutMs = 5000;   // for the first program to listen and answer
    static constexpr int ConnectRetryMs = 50;
    static constexpr int MaxRequestBytes = 64;

    enum class TClaim {
        First,      // the lock is ours: start, then ListenForLaterStarts()
        HandedOver, // the running program raised its window: end, status 0
        NoAnswer,   // the lock is held but its holder did not answer: end, status 1
        NoLock,     // the lock file cannot be made (a read-only folder): start without it
    };

    explicit TSingleInstance(const QString& LockFileName);
    ~TSingleInstance();
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    // Takes the lock, or asks its holder to raise its window; Message: a line
    // for the user (empty for First). Needs a QCoreApplication (the socket),
    // not a display. The lock is held until this object goes.
    TClaim Claim(QString& Message);
    // The socket's name (a path), derived from the lock's.
    QString SocketName() const;

private:
    QString FLockFileName;
    std::unique_ptr<QLockFile> FLock;
};

// After TClaim::First, once the application object exists: answers later
// starts on SocketName, calling Raise for each. The caller owns the server
// (and through it its connections) and ends it before the application
// object. Nothing (and Error) when the socket cannot be made: the lock still
// holds, and later starts say that this program did not answer.
std::unique_ptr<QLocalServer> ListenForLaterStarts(const QString& SocketName, std::function<void()> Raise, QString& Error);

// Shows Window in front as far as the window system lets a program:
// un-minimised, raised and activated.
void RaiseToFront(QWidget* Window);
