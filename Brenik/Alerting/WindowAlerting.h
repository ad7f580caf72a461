// TWindowAlerting: one alert window's alerting beyond its grid - a sound and
// a desktop notification when something new arrives, the symbol filter, and
// the count shown in the title while the window is paused.
//
// Rules:
//   - The window hands over each alert outcome that made something new
//     (Arrived), and only while Listening() (sound or notification on, or
//     paused); with everything off the window pays one flag test per alert.
//   - Arrived does no I/O and calls no sink: it sets a flag, adds to a
//     counter and keeps at most MaxSummarySymbols distinct symbols. The
//     timer's handler (Tick) does the rest, rate-limited with the clock: at
//     most one sound every SoundIntervalMs, one notification every
//     NotifyIntervalMs (summarising everything since the previous one:
//     "<title>" / "3 new: ABC, X&Y, QQQ"), one title change every
//     TitleIntervalMs. The first of each goes out at once (on the next turn
//     of the event loop).
//   - Each kind keeps its own pace: the timer is due when the earliest of the
//     pending kinds may go, and something that becomes pending re-arms it
//     when it may go sooner, so a sound never waits for a notification's
//     interval. Arrived looks at the timer only when a kind becomes pending.
//   - The window's title is its caption with what its state adds (see
//     Alerting/WindowTitle.h): "(paused, N new)", N counting the new rows
//     and symbols since pausing, "(disconnected since hh:mm:ss)" and
//     "[filtered]"; the paused count follows at most every TitleIntervalMs,
//     every other change at once. Sounds and notifications go on while
//     paused.
//   - The filter's menu item names the filter ("Symbol filter... (3 shown
//     only)").
//   - Shows(Symbol) is the window's filter, to be asked only while
//     Filtering(); a new filter applies to alerts from then on.
//   - Clicking a notification (where the server offers actions) raises the
//     window.
//   - The user's changes (menu items, the sound file, the filter dialog,
//     other units' menus through ChangeSettings) are announced with
//     SettingsChanged, for the owner to save; SetSettings is not a change by
//     the user and announces nothing of the kind. Both end with
//     SettingsApplied, for what shows a setting elsewhere (the link colour's
//     menu and band, Linking/WindowLinkColor.h).
//   - While the user wants notifications and the sink says they cannot be
//     shown for now (no notification service), the menu item says so beside
//     its check mark when the menu opens; turning it on asks the sink to find
//     out at once. What cannot work for the whole session (no session bus, no
//     audio output, no sound player) shows, from the next opening of the menu
//     on, as "Desktop notification (not available)" or "Sound (no audio
//     output)", unchecked and disabled; the user's choice stays as saved.
//   - A sound file that cannot be one (see SoundFileProblem in SoundSink.h)
//     is refused when chosen, with a message box that says why.
//
// Owned by its alert window (Qt child); the sinks it is given must outlive
// it (by default the program's sinks, made on the first sound or
// notification). GUI thread only.
#pragma once

#include "Alerting/AlertSettings.h"
#include "Alerting/RateLimiter.h"
#include "Alerting/SymbolFilter.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QMenu;
class QTimer;
class QWidget;
class TNotificationSink;
class TSoundSink;
struct TApplyOutcome;

class TWindowAlerting : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 SoundIntervalMs = 250;   // about four a second
    static constexpr qint64 NotifyIntervalMs = 5000;
    static constexpr qint64 TitleIntervalMs = 200;
    static constexpr int MaxSummarySymbols = 5;

    // Milliseconds of a monotonic clock; replaceable for tests.
    using TClock = std::function<qint64()>;

    // Window: the alert window this serves and its Qt parent.
    explicit TWindowAlerting(QWidget* Window);
    ~TWindowAlerting() override;
    TWindowAlerting(const TWindowAlerting&) = delete;
    TWindowAlerting& operator=(const TWindowAlerting&) = delete;

    bool Listening() const { return FSettings.Sound || FSettings.Notify || FPaused; }
    void Arrived(const TApplyOutcome& Outcome);

    bool Filtering() const { return FFilter.IsActive(); }
    bool Shows(QByteArrayView Symbol) const { return FFilter.Shows(Symbol); }

    // The window's caption, shown as its title with the state's suffixes.
    // Until set, the window's title when this object was made.
    void SetCaption(const QString& Caption);
    // Pausing shows the count behind the caption; un-pausing takes it away.
    void SetPaused(bool Paused);
    bool Paused() const { return FPaused; }
    int NewWhilePaused() const { return FNewWhilePaused; }
    // The session's DisconnectedSince (invalid: connected).
    void SetDisconnectedSince(const QDateTime& Since);

    const TWindowAlertSettings& Settings() const { return FSettings; }
    void SetSettings(const TWindowAlertSettings& Settings);
    // A change by the user: SetSettings and SettingsChanged, unless Settings
    // are the current ones.
    void ChangeSettings(const TWindowAlertSettings& Settings);

    // The menu items, for the window's context menu (owned by this object).
    void AddMenuItems(QMenu& Menu);
    QAction* SoundMenuItem = nullptr;       // "Sound", checkable
    QAction* SoundFileMenuItem = nullptr;   // "Sound file..."
    QAction* BuiltInSoundMenuItem = nullptr; // "Built-in sound"
    QAction* NotifyMenuItem = nullptr;      // "Desktop notification", checkable
    QAction* FilterMenuItem = nullptr;      // "Symbol filter..." and what it does

    // Opens the symbol filter dialog (window-modal, not waited for).
    void EditFilter();

    // Tests: other sinks (null = the program's), another clock, and the
    // timer's handler to run by hand.
    void SetSinks(TSoundSink* Sound, TNotificationSink* Notifications);
    void SetClock(TClock Clock);
    void Tick();
    bool TickPending() const;

Q_SIGNALS:
    void SettingsChanged();
    void SettingsApplied();

private:
    qint64 Now() const;
    // Arms the timer for the earliest pending kind, unless it is armed
    // for that moment or sooner already.
    void Schedule();
    TSoundSink& SoundSink() const;
    TNotificationSink& NotificationSink() const;
    void SoundFileChosen(const QString& File);
    void ShowNotificationState();
    QString BaseTitle() const;
    QString Summary() const;
    void DropPendingNotification();
    void ShowTitle();
    void SyncMenuItems();
    void ChooseSoundFile();

    QWidget* FWindow;
    TWindowAlertSettings FSettings;
    TSymbolFilter FFilter;
    bool FPaused = false;
    int FNewWhilePaused = 0;
    QString FCaption;
    QDateTime FDisconnectedSince;
    bool FTitleDirty = false;
    QString FNoSound;        // the sound sink's Unavailable(), once asked
    bool FNoNotify = false;  // the notification sink is off for the session

    bool FSoundPending = false;
    int FNotifyCount = 0;
    QList<QByteArray> FNotifySymbols;
    bool FMoreSymbols = false;

    TRateLimiter FSoundLimit{SoundIntervalMs};
    TRateLimiter FNotifyLimit{NotifyIntervalMs};
    TRateLimiter FTitleLimit{TitleIntervalMs};
    QTimer* FTimer = nullptr; // owned through the Qt parent (this)
    qint64 FTimerDueMs = 0;   // on the clock, while the timer is armed
    TClock FClock;
    TSoundSink* FSoundSink = nullptr;
    TNotificationSink* FNotificationSink = nullptr;
};
