// TWindowAlerting: one alert window's alerting beyond its grid - a sound and
// a desktop notification when something new arrives, the symbol and range
// filters, and the count shown in the title while the window is paused.
//
// Rules:
//   - The window hands over each alert outcome that made something new
//     (Arrived), and only while Listening() (sound, notification or speech
//     on, or paused); with everything off the window pays one flag test per
//     alert.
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
//     "[filtered]" (a symbol or a range filter is set); the paused count
//     follows at most every TitleIntervalMs, every other change at once.
//     Sounds and notifications go on while paused.
//   - Each filter's menu item names the filter ("Symbol filter... (3 shown
//     only)", "Price and change filter... (price >= 5)").
//   - Shows(Symbol) is the window's symbol filter, to be asked only while
//     Filtering(); InRange(Last, PrevClose) its range filter (RangeFilter.h),
//     to be asked only while RangeFiltering(). A new filter applies to alerts
//     from then on.
//   - "Repeat a symbol after..." (RepeatSeconds, Alerting/RepeatCooldown.h):
//     a symbol announced within the cooldown makes no new sound or
//     notification in this window, and is not in the notification's count or
//     summary; its rows still appear and still count while paused. An alert
//     whose every symbol is cooling down alerts nothing.
//   - "Speak symbols" (Speak): the new symbols are handed to the program's
//     speech queue (Alerting/SpeechQueue.h) with the window's caption, at
//     most every SpeakIntervalMs - the first at once - each time the
//     symbols since the previous hand-over: at most MaxSummarySymbols
//     distinct ones and a count of the rest. The repeat cooldown below
//     applies to them as to sounds; with the speech sink unavailable for the
//     session the item shows "Speak symbols (no speech engine)" (or its
//     other reason), unchecked and disabled, from the next opening of the
//     menu on. The sink is asked (and so loaded) only when speech is turned
//     on or the menu opens while it is on.
//   - Mute all (Alerting/MuteAll.h) silences the sound and the speech while
//     it is on: a sound or speech due then is dropped, not played later. "Test sound" plays the
//     window's sound once, at once, muted or not.
//   - Clicking a notification (where the server offers actions) raises the
//     window.
//   - The user's changes (menu items, the sound file, the filter dialogs,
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
#include "Alerting/RangeFilter.h"
#include "Alerting/RateLimiter.h"
#include "Alerting/RepeatCooldown.h"
#include "Alerting/SymbolFilter.h"
#include "Pipeline/ApplyOutcome.h"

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
class TSpeechQueue;

class TWindowAlerting : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 SoundIntervalMs = 250;   // about four a second
    static constexpr qint64 NotifyIntervalMs = 5000;
    static constexpr qint64 TitleIntervalMs = 200;
    static constexpr int MaxSummarySymbols = 5;
    static constexpr qint64 SpeakIntervalMs = 1000;
    static constexpr int MaxRepeatSeconds = 24 * 3600; // what the dialog offers

    // Milliseconds of a monotonic clock; replaceable for tests.
    using TClock = std::function<qint64()>;

    // Window: the alert window this serves and its Qt parent.
    explicit TWindowAlerting(QWidget* Window);
    ~TWindowAlerting() override;
    TWindowAlerting(const TWindowAlerting&) = delete;
    TWindowAlerting& operator=(const TWindowAlerting&) = delete;

    bool Listening() const { return FSettings.Sound || FSettings.Notify || FSettings.Speak || FPaused; }
    void Arrived(const TApplyOutcome& Outcome);

    bool Filtering() const { return FFilter.IsActive(); }
    bool Shows(QByteArrayView Symbol) const { return FFilter.Shows(Symbol); }
    bool RangeFiltering() const { return FRange.IsActive(); }
    bool InRange(double Last, double PrevClose) const { return FRange.Passes(Last, PrevClose); }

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
    QAction* TestSoundMenuItem = nullptr;   // "Test sound"
    QAction* RepeatMenuItem = nullptr;      // "Repeat a symbol after..." and its seconds
    QAction* RangeMenuItem = nullptr;       // "Price and change filter..." and what it does
    QAction* SpeakMenuItem = nullptr;       // "Speak symbols", checkable

    // Opens the cooldown's dialog (window-modal, not waited for).
    void EditRepeatSeconds();

    // Opens the symbol filter dialog (window-modal, not waited for).
    void EditFilter();
    // Opens the range filter dialog, the same way.
    void EditRange();

    // Tests: other sinks (null = the program's), another clock, and the
    // timer's handler to run by hand.
    void SetSinks(TSoundSink* Sound, TNotificationSink* Notifications);
    void SetClock(TClock Clock);
    // Tests: another speech queue (null = the program's); it must outlive
    // this object.
    void SetSpeechQueue(TSpeechQueue* Queue);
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
    TSpeechQueue& SpeechQueue() const;
    void DropPendingSpeech();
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
    TRepeatCooldown FCooldown;
    decltype(TApplyOutcome::Symbols) FFreshSymbols; // Arrived's scratch list, kept for its capacity
    TRangeFilter FRange;
    bool FPaused = false;
    int FNewWhilePaused = 0;
    QString FCaption;
    QDateTime FDisconnectedSince;
    bool FTitleDirty = false;
    QString FNoSound;        // the sound sink's Unavailable(), once asked
    bool FNoNotify = false;  // the notification sink is off for the session
    QString FNoSpeech;       // the speech sink's Unavailable(), once asked

    bool FSoundPending = false;
    int FNotifyCount = 0;
    QList<QByteArray> FNotifySymbols;
    bool FMoreSymbols = false;
    QList<QByteArray> FSpeakSymbols; // at most MaxSummarySymbols, distinct
    int FSpeakMore = 0;              // new ones beyond them, and rows without a symbol

    TRateLimiter FSoundLimit{SoundIntervalMs};
    TRateLimiter FNotifyLimit{NotifyIntervalMs};
    TRateLimiter FTitleLimit{TitleIntervalMs};
    TRateLimiter FSpeakLimit{SpeakIntervalMs};
    QTimer* FTimer = nullptr; // owned through the Qt parent (this)
    qint64 FTimerDueMs = 0;   // on the clock, while the timer is armed
    TClock FClock;
    TSoundSink* FSoundSink = nullptr;
    TNotificationSink* FNotificationSink = nullptr;
    TSpeechQueue* FSpeechQueue = nullptr;
};
