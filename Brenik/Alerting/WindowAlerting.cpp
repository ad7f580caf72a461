/*
 * Turns alert outcomes into rate-limited sounds, speech, desktop notifications and title updates
 * for one window, and keeps its context-menu items in step with its settings. Arrived only records
 * what is pending (flags, counts and up to MaxSummarySymbols distinct symbols), after leaving out
 * symbols still in the repeat cooldown. Schedule arms one single-shot timer for the earliest
 * pending kind that its rate limiter allows, and Tick delivers whatever may go and then calls
 * Schedule again. User actions go through ChangeSettings into SetSettings, which rebuilds a filter
 * only when its inputs changed, drops pending work for kinds turned off, and refreshes the menu
 * and title. The sinks and the clock are the program's unless tests replace them.
 */
#include "WindowAlerting.h"

#include "Alerting/MuteAll.h"
#include "Alerting/NotificationSink.h"
#include "Alerting/RangeFilterDialog.h"
#include "Alerting/SoundSink.h"
#include "Alerting/SpeechQueue.h"
#include "Alerting/SpeechSink.h"
#include "Alerting/SymbolFilterDialog.h"
#include "Alerting/WindowTitle.h"
#include "Pipeline/ApplyOutcome.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace {

TRangeBounds RangeBoundsOf(const TWindowAlertSettings& Settings)
{
    return {Settings.PriceMin, Settings.PriceMax, Settings.ChangeMinPercent, Settings.ChangeMaxPercent};
}

// The clock is a function-local static that starts on the first call, so every instance reads the
// same time base, and the first reading is near 0.
qint64 MonotonicMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

} // namespace

TWindowAlerting::TWindowAlerting(QWidget* Window)
    : QObject(Window), FWindow(Window), FCaption(Window->windowTitle())
{
    FTimer = new QTimer(this);
    FTimer->setSingleShot(true);
    connect(FTimer, &QTimer::timeout, this, &TWindowAlerting::Tick);

    SoundMenuItem = new QAction(QStringLiteral("Sound"), this);
    SoundMenuItem->setCheckable(true);
    connect(SoundMenuItem, &QAction::toggled, this, [this](bool On) {
        TWindowAlertSettings settings = FSettings;
        settings.Sound = On;
        ChangeSettings(settings);
    });
    SoundFileMenuItem = new QAction(QStringLiteral("Sound file..."), this);
    connect(SoundFileMenuItem, &QAction::triggered, this, &TWindowAlerting::ChooseSoundFile);
    BuiltInSoundMenuItem = new QAction(QStringLiteral("Built-in sound"), this);
    BuiltInSoundMenuItem->setCheckable(true);
    // Connected to triggered, not toggled. Choosing the item while it is already checked unchecks
    // it in Qt; the settings then stay equal, and ChangeSettings re-checks it through
    // SyncMenuItems.
    connect(BuiltInSoundMenuItem, &QAction::triggered, this, [this] {
        TWindowAlertSettings settings = FSettings;
        settings.SoundFile.clear();
        ChangeSettings(settings);
    });
    NotifyMenuItem = new QAction(QStringLiteral("Desktop notification"), this);
    NotifyMenuItem->setCheckable(true);
    connect(NotifyMenuItem, &QAction::toggled, this, [this](bool On) {
        TWindowAlertSettings settings = FSettings;
        settings.Notify = On;
        ChangeSettings(settings);
        if (On)
            NotificationSink().Probe();
    });
    FilterMenuItem = new QAction(QStringLiteral("Symbol filter..."), this);
    connect(FilterMenuItem, &QAction::triggered, this, &TWindowAlerting::EditFilter);
    TestSoundMenuItem = new QAction(QStringLiteral("Test sound"), this);
    connect(TestSoundMenuItem, &QAction::triggered, this, [this] { SoundSink().Play(FSettings.SoundFile); });
    SpeakMenuItem = new QAction(QStringLiteral("Speak symbols"), this);
    SpeakMenuItem->setCheckable(true);
    connect(SpeakMenuItem, &QAction::toggled, this, [this](bool On) {
        if (On)
            FNoSpeech = SpeechQueue().Sink().Unavailable(); // loads the speaker; shown at the next opening
        TWindowAlertSettings settings = FSettings;
        settings.Speak = On;
        ChangeSettings(settings);
    });
    RepeatMenuItem = new QAction(QStringLiteral("Repeat a symbol after..."), this);
    connect(RepeatMenuItem, &QAction::triggered, this, &TWindowAlerting::EditRepeatSeconds);
    RangeMenuItem = new QAction(QStringLiteral("Price and change filter..."), this);
    connect(RangeMenuItem, &QAction::triggered, this, &TWindowAlerting::EditRange);
    // Gives the items their first check marks and texts from the default settings, before any
    // SetSettings.
    SyncMenuItems();
}

TWindowAlerting::~TWindowAlerting() = default;

void TWindowAlerting::AddMenuItems(QMenu& Menu)
{
    Menu.addAction(SoundMenuItem);
    Menu.addAction(SoundFileMenuItem);
    Menu.addAction(BuiltInSoundMenuItem);
    Menu.addAction(TestSoundMenuItem);
    Menu.addAction(NotifyMenuItem);
    Menu.addAction(SpeakMenuItem);
    Menu.addAction(RepeatMenuItem);
    Menu.addAction(FilterMenuItem);
    Menu.addAction(RangeMenuItem);
    // The unavailability state is read again at each opening of this menu, not once.
    connect(&Menu, &QMenu::aboutToShow, this, &TWindowAlerting::ShowNotificationState);
}

void TWindowAlerting::SetSettings(const TWindowAlertSettings& Settings)
{
    // A list of a whole market is read again only when it changed, not at
    // every toggle of a menu item.
    const bool newLists = Settings.OnlySymbols != FSettings.OnlySymbols || Settings.HideSymbols != FSettings.HideSymbols;
    // The new bounds are compared with those the current filter was built from, so a filter is
    // rebuilt only when its bounds really differ.
    const bool newRange = RangeBoundsOf(Settings) != FRange.Bounds();
    FSettings = Settings;
    if (newLists)
        FFilter = TSymbolFilter(FSettings.OnlySymbols, FSettings.HideSymbols);
    if (newRange)
        FRange = TRangeFilter(RangeBoundsOf(FSettings));
    // Pending work for a kind that is now off is dropped, so it does not go out at the next Tick.
    if (!FSettings.Sound)
        FSoundPending = false;
    if (!FSettings.Notify)
        DropPendingNotification();
    if (!FSettings.Speak)
        DropPendingSpeech();
    FCooldown.SetSeconds(FSettings.RepeatSeconds);
    SyncMenuItems();
    // Only "[filtered]" in the title depends on the settings. Pausing and disconnection update the
    // title through their own setters.
    if (newLists || newRange)
        ShowTitle();
    emit SettingsApplied();
}

void TWindowAlerting::ChangeSettings(const TWindowAlertSettings& Settings)
{
    if (Settings == FSettings) {
        SyncMenuItems(); // a check mark the user toggled back
        return;
    }
    SetSettings(Settings);
    emit SettingsChanged();
}

void TWindowAlerting::ShowNotificationState()
{
    // Asked at every opening: the first one may load the sound player.
    FNoSound = SoundSink().Unavailable();
    // The && stops before asking the sink while notifications are off and no sink was given. Once
    // notifications are turned off, FNoNotify goes back to false at the next opening.
    FNoNotify = (FSettings.Notify || FNotificationSink) && NotificationSink().OffForSession();
    if (FSettings.Speak || FSpeechQueue)
        FNoSpeech = SpeechQueue().Sink().Unavailable();
    SyncMenuItems();
    // Below this point notifications are wanted and not off for the session, so the only question
    // left is whether they are unavailable for now.
    if (!FSettings.Notify || FNoNotify)
        return;
    TNotificationSink& sink = NotificationSink();
    const QString unavailable = sink.Unavailable();
    if (!unavailable.isEmpty())
        NotifyMenuItem->setText(QStringLiteral("Desktop notification (off: %1)").arg(unavailable));
    else
        sink.Probe(); // known by the next opening
}

void TWindowAlerting::SyncMenuItems()
{
    // Signals are blocked so that setting the check marks does not fire the toggled handlers,
    // which would call ChangeSettings again. BuiltInSoundMenuItem reacts only to triggered, which
    // setChecked does not emit.
    const QSignalBlocker soundBlock(SoundMenuItem), notifyBlock(NotifyMenuItem), speakBlock(SpeakMenuItem);
    // Checked only while wanted and available. The user's choice stays in FSettings even while the
    // item shows it as off.
    SpeakMenuItem->setChecked(FSettings.Speak && FNoSpeech.isEmpty());
    SpeakMenuItem->setEnabled(FNoSpeech.isEmpty());
    SpeakMenuItem->setText(FNoSpeech.isEmpty() ? QStringLiteral("Speak symbols")
                                               : QStringLiteral("Speak symbols (%1)").arg(FNoSpeech));
    NotifyMenuItem->setChecked(FSettings.Notify && !FNoNotify);
    NotifyMenuItem->setEnabled(!FNoNotify);
    NotifyMenuItem->setText(FNoNotify ? QStringLiteral("Desktop notification (not available)")
                                      : QStringLiteral("Desktop notification"));
    SoundMenuItem->setChecked(FSettings.Sound && FNoSound.isEmpty());
    SoundMenuItem->setText(FNoSound.isEmpty() ? QStringLiteral("Sound") : QStringLiteral("Sound (%1)").arg(FNoSound));
    // With no way to play sound, all four sound items are disabled, and not only the check box.
    for (QAction* item : {SoundMenuItem, SoundFileMenuItem, BuiltInSoundMenuItem, TestSoundMenuItem})
        item->setEnabled(FNoSound.isEmpty());
    BuiltInSoundMenuItem->setChecked(FSettings.SoundFile.isEmpty());
    const QString filter = FFilter.Description();
    FilterMenuItem->setText(filter.isEmpty() ? QStringLiteral("Symbol filter...")
                                             : QStringLiteral("Symbol filter... (%1)").arg(filter));
    const QString range = FRange.Description();
    RangeMenuItem->setText(range.isEmpty() ? QStringLiteral("Price and change filter...")
                                           : QStringLiteral("Price and change filter... (%1)").arg(range));
    SoundFileMenuItem->setText(FSettings.SoundFile.isEmpty()
                                   ? QStringLiteral("Sound file...")
                                   : QStringLiteral("Sound file (%1)...").arg(QFileInfo(FSettings.SoundFile).fileName()));
    RepeatMenuItem->setText(FSettings.RepeatSeconds > 0
                                ? QStringLiteral("Repeat a symbol after... (%1 s)").arg(FSettings.RepeatSeconds)
                                : QStringLiteral("Repeat a symbol after..."));
}

void TWindowAlerting::EditRepeatSeconds()
{
    auto* dialog = new QInputDialog(FWindow);
    dialog->setAttribute(Qt::WA_DeleteOnClose); // owned by the window until closed
    dialog->setWindowTitle(QStringLiteral("Repeat a symbol after - %1").arg(BaseTitle()));
    dialog->setLabelText(QStringLiteral("The same symbol sounds, speaks and notifies again only after this many\n"
                                        "seconds; its rows always appear. 0: every alert."));
    dialog->setInputMode(QInputDialog::IntInput);
    // 0 is the lowest value and means no cooldown, so every alert sounds, speaks and notifies.
    dialog->setIntRange(0, MaxRepeatSeconds);
    dialog->setIntValue(FSettings.RepeatSeconds);
    dialog->setIntStep(10);
    dialog->setWindowModality(Qt::WindowModal);
    // QInputDialog emits intValueSelected only when the user accepts, so cancelling changes
    // nothing.
    connect(dialog, &QInputDialog::intValueSelected, this, [this](int Seconds) {
        TWindowAlertSettings settings = FSettings;
        settings.RepeatSeconds = Seconds;
        ChangeSettings(settings);
    });
    dialog->open();
}

void TWindowAlerting::ChooseSoundFile()
{
    // The file dialog starts in the folder of the current sound file, or in the home folder while
    // the built-in sound is used.
    const QString folder = FSettings.SoundFile.isEmpty() ? QDir::homePath() : QFileInfo(FSettings.SoundFile).path();
    auto* dialog = new QFileDialog(FWindow, QStringLiteral("Alert sound"), folder,
                                   QStringLiteral("WAV sounds (*.wav *.WAV);;All files (*)"));
    dialog->setAttribute(Qt::WA_DeleteOnClose); // owned by the window until closed
    dialog->setFileMode(QFileDialog::ExistingFile);
    connect(dialog, &QFileDialog::fileSelected, this, &TWindowAlerting::SoundFileChosen);
    dialog->open();
}

void TWindowAlerting::SoundFileChosen(const QString& File)
{
    // An empty name is ignored and leaves the settings as they are.
    if (File.isEmpty())
        return;
    const QString problem = SoundFileProblem(File);
    if (!problem.isEmpty()) {
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Alert sound"),
                                    QStringLiteral("%1 cannot be an alert sound: %2. The sound is unchanged.")
                                        .arg(QDir::toNativeSeparators(File), problem),
                                    QMessageBox::Ok, FWindow);
        box->setTextFormat(Qt::PlainText); // a file name is never markup
        box->setAttribute(Qt::WA_DeleteOnClose); // owned by the window until closed
        box->setWindowModality(Qt::WindowModal);
        box->open();
        return;
    }
    TWindowAlertSettings settings = FSettings;
    settings.SoundFile = File;
    // Choosing a file also turns sound on, so the choice is heard without a second step.
    settings.Sound = true;
    ChangeSettings(settings);
}

void TWindowAlerting::EditFilter()
{
    auto* dialog = new TSymbolFilterDialog(FWindow, BaseTitle(), FSettings.OnlySymbols, FSettings.HideSymbols);
    connect(dialog, &TSymbolFilterDialog::Accepted, this, [this](const QString& Only, const QString& Hide) {
        TWindowAlertSettings settings = FSettings;
        // The dialog already folds blanks, so folding them again here changes nothing for its
        // lists but keeps the saved form the same whatever the signal carries.
        settings.OnlySymbols = Only.simplified();
        settings.HideSymbols = Hide.simplified();
        ChangeSettings(settings);
    });
    dialog->open();
}

void TWindowAlerting::EditRange()
{
    // The dialog starts from the bounds the current filter holds.
    auto* dialog = new TRangeFilterDialog(FWindow, BaseTitle(), FRange.Bounds());
    connect(dialog, &TRangeFilterDialog::Accepted, this, [this](const TRangeBounds& Bounds) {
        TWindowAlertSettings settings = FSettings;
        settings.PriceMin = Bounds.PriceMin;
        settings.PriceMax = Bounds.PriceMax;
        settings.ChangeMinPercent = Bounds.ChangeMinPercent;
        settings.ChangeMaxPercent = Bounds.ChangeMaxPercent;
        ChangeSettings(settings);
    });
    dialog->open();
}

void TWindowAlerting::SetSinks(TSoundSink* Sound, TNotificationSink* Notifications)
{
    FSoundSink = Sound;
    FNotificationSink = Notifications;
}

void TWindowAlerting::SetClock(TClock Clock)
{
    FClock = std::move(Clock);
}

qint64 TWindowAlerting::Now() const
{
    // A clock given by a test takes the place of the monotonic clock.
    return FClock ? FClock() : MonotonicMs();
}

TSoundSink& TWindowAlerting::SoundSink() const
{
    return FSoundSink ? *FSoundSink : DefaultSoundSink();
}

void TWindowAlerting::SetSpeechQueue(TSpeechQueue* Queue)
{
    FSpeechQueue = Queue;
}

TSpeechQueue& TWindowAlerting::SpeechQueue() const
{
    return FSpeechQueue ? *FSpeechQueue : DefaultSpeechQueue();
}

TNotificationSink& TWindowAlerting::NotificationSink() const
{
    return FNotificationSink ? *FNotificationSink : DefaultNotificationSink();
}

QString TWindowAlerting::BaseTitle() const
{
    return FCaption;
}

void TWindowAlerting::SetCaption(const QString& Caption)
{
    FCaption = Caption;
    ShowTitle();
}

void TWindowAlerting::SetDisconnectedSince(const QDateTime& Since)
{
    if (Since == FDisconnectedSince && Since.isValid() == FDisconnectedSince.isValid())
        return;
    FDisconnectedSince = Since;
    ShowTitle();
}

void TWindowAlerting::SetPaused(bool Paused)
{
    if (Paused == FPaused)
        return;
    FPaused = Paused;
    // The count starts again at 0 both on pausing and on un-pausing.
    FNewWhilePaused = 0;
    ShowTitle();
}

void TWindowAlerting::ShowTitle()
{
    // The title is current after this call, so nothing is left for the title limiter.
    FTitleDirty = false;
    TWindowTitleState state;
    state.Paused = FPaused;
    state.NewWhilePaused = FNewWhilePaused;
    state.DisconnectedSince = FDisconnectedSince;
    state.Filtered = FFilter.IsActive() || FRange.IsActive();
    FWindow->setWindowTitle(AlertWindowTitle(FCaption, state));
}

void TWindowAlerting::Arrived(const TApplyOutcome& Outcome)
{
    // Whether a kind became pending, which may make the timer due sooner.
    bool newlyPending = false;
    // While paused, every new row counts in the title, before the cooldown, so rows of symbols
    // that are cooling down still show there. The title becomes newly pending only if it was not
    // dirty already.
    if (FPaused) {
        FNewWhilePaused += Outcome.NewCount;
        newlyPending = newlyPending || !FTitleDirty;
        FTitleDirty = true;
    }
    // What may alert the user: the symbols not cooling down, and the rows
    // that have no symbol to tell them by.
    int newCount = Outcome.NewCount;
    const auto* symbols = &Outcome.Symbols;
    // The cooldown is consulted only when some sound, notification or speech is on. While the
    // window is only paused, just the title is served, and it counts all rows.
    if (FCooldown.Active() && !Outcome.Symbols.isEmpty() && (FSettings.Sound || FSettings.Notify || FSettings.Speak)) {
        const qint64 now = Now();
        FFreshSymbols.clear();
        for (const QByteArray& symbol : Outcome.Symbols) {
            if (FCooldown.Take(symbol, now))
                FFreshSymbols.append(symbol);
        }
        // Rows beyond the symbols are taken to have no symbol. For example, NewCount 7 with 3
        // symbols of which 1 is fresh gives max(0, 7 - 3) + 1 = 5. The max keeps the result from
        // going below 0 when there are more symbols than NewCount.
        newCount = std::max<int>(0, int(Outcome.NewCount - Outcome.Symbols.size())) + int(FFreshSymbols.size());
        symbols = &FFreshSymbols;
    }
    if (FSettings.Sound && newCount > 0 && !AllMuted()) {
        newlyPending = newlyPending || !FSoundPending;
        FSoundPending = true;
    }
    if (FSettings.Speak && newCount > 0 && !AllMuted() && FNoSpeech.isEmpty()) {
        newlyPending = newlyPending || (FSpeakSymbols.isEmpty() && FSpeakMore == 0);
        // The rows without a symbol go straight into the spoken count. For example, newCount 5
        // with 1 fresh symbol adds 4.
        FSpeakMore += std::max<int>(0, newCount - int(symbols->size())); // rows without a symbol
        for (const QByteArray& symbol : *symbols) {
            if (FSpeakSymbols.contains(symbol))
                continue;
            // Past MaxSummarySymbols held symbols, each further symbol only raises the count that
            // is spoken as "more".
            if (FSpeakSymbols.size() < MaxSummarySymbols)
                FSpeakSymbols.append(symbol);
            else
                ++FSpeakMore;
        }
    }
    // Unlike sound and speech, notifications do not check AllMuted, so Mute all leaves them on.
    if (FSettings.Notify && newCount > 0) {
        newlyPending = newlyPending || FNotifyCount == 0;
        FNotifyCount += newCount;
        // Symbols past the first MaxSummarySymbols only set FMoreSymbols, which appends "..." to
        // the summary.
        for (const QByteArray& symbol : *symbols) {
            if (FNotifySymbols.contains(symbol))
                continue;
            if (FNotifySymbols.size() < MaxSummarySymbols)
                FNotifySymbols.append(symbol);
            else
                FMoreSymbols = true;
        }
    }
    // The timer is looked at only when some kind went from nothing to pending. Later additions
    // wait for the timer that is already armed.
    if (newlyPending)
        Schedule();
}

bool TWindowAlerting::TickPending() const
{
    return FSoundPending || FNotifyCount > 0 || FTitleDirty || !FSpeakSymbols.isEmpty() || FSpeakMore > 0;
}

void TWindowAlerting::Schedule()
{
    if (!TickPending())
        return;
    const qint64 now = Now();
    // The largest value stands for "no wait yet", so each pending kind can only shorten it.
    qint64 wait = std::numeric_limits<qint64>::max();
    if (FSoundPending)
        wait = std::min(wait, FSoundLimit.WaitMs(now));
    if (!FSpeakSymbols.isEmpty() || FSpeakMore > 0)
        wait = std::min(wait, FSpeakLimit.WaitMs(now));
    if (FNotifyCount > 0)
        wait = std::min(wait, FNotifyLimit.WaitMs(now));
    if (FTitleDirty)
        wait = std::min(wait, FTitleLimit.WaitMs(now));
    // The wait is clamped to 0..NotifyIntervalMs: a negative wait fires on the next turn of the
    // event loop, and the result fits the int that start() takes.
    wait = std::clamp<qint64>(wait, 0, NotifyIntervalMs);
    // A timer that is already due no later is kept. For example, due at 1000 with now 900 and wait
    // 200 gives 1100 ≥ 1000, so it is left armed.
    if (FTimer->isActive() && FTimerDueMs <= now + wait)
        return;
    FTimerDueMs = now + wait;
    FTimer->start(int(wait));
}

void TWindowAlerting::DropPendingSpeech()
{
    FSpeakSymbols.clear();
    FSpeakMore = 0;
}

void TWindowAlerting::DropPendingNotification()
{
    FNotifyCount = 0;
    FNotifySymbols.clear();
    FMoreSymbols = false;
}

QString TWindowAlerting::Summary() const
{
    // For example, a count of 9 with six distinct symbols gives "9 new: AA, BB, CC, DD, EE, ...".
    QString text = QStringLiteral("%1 new").arg(FNotifyCount);
    if (FNotifySymbols.isEmpty())
        return text;
    QStringList symbols;
    for (const QByteArray& symbol : FNotifySymbols)
        symbols << QString::fromUtf8(symbol);
    if (FMoreSymbols)
        symbols << QStringLiteral("...");
    return text + QStringLiteral(": ") + symbols.join(QStringLiteral(", "));
}

void TWindowAlerting::Tick()
{
    const qint64 now = Now();
    // Mute is checked again at delivery, so a sound or speech muted after it arrived is dropped
    // and not played later.
    if (FSoundPending && AllMuted())
        FSoundPending = false; // muted since it arrived
    if (AllMuted())
        DropPendingSpeech();
    // TryTake fails while the limiter holds speech back; the symbols then stay pending, and the
    // Schedule call at the end re-arms the timer for them.
    if ((!FSpeakSymbols.isEmpty() || FSpeakMore > 0) && FSpeakLimit.TryTake(now)) {
        // std::exchange empties the pending list and count before the hand-over, so collecting
        // starts again from nothing.
        const QList<QByteArray> symbols = std::exchange(FSpeakSymbols, {});
        SpeechQueue().Add(BaseTitle(), symbols, std::exchange(FSpeakMore, 0));
    }
    if (FSoundPending && FSoundLimit.TryTake(now)) {
        FSoundPending = false;
        SoundSink().Play(FSettings.SoundFile);
    }
    if (FNotifyCount > 0 && FNotifyLimit.TryTake(now)) {
        // The summary is built before DropPendingNotification clears the count and symbols it
        // reads.
        const QString summary = Summary();
        DropPendingNotification();
        // The click can come after the window is gone; the QPointer then reads null and the raise
        // does nothing.
        auto raise = [window = QPointer<QWidget>(FWindow)] {
            if (!window)
                return;
            if (window->isMinimized())
                window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
            window->show();
            window->raise();
            window->activateWindow();
        };
        NotificationSink().Show(BaseTitle(), summary, raise);
    }
    // The paused count follows the title limiter. Other title changes were shown at once by their
    // setters.
    if (FTitleDirty && FPaused && FTitleLimit.TryTake(now))
        ShowTitle();
    // While not paused there is no count to show, so a leftover dirty flag is cleared without a
    // redraw.
    if (!FPaused)
        FTitleDirty = false;
    // Re-arms the timer for anything the limiters held back in this Tick.
    Schedule();
}
