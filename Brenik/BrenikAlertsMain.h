// The main window and the start-up of the program.
//
// TMainForm lets the user log in, shows the session status, opens the ten
// alert windows, the external linking window and the alert test window, and
// keeps the user name and every window's placement in the registry settings:
//
//   \Software\Quillet\Brenik Alerts\Main       "User" (string), "Left", "Top"
//   \Software\Quillet\Brenik Alerts\Window<N>  "Width", "Height", "Left", "Top",
//                                               "State" (0 normal, 1 minimised,
//                                               2 maximised), "Visible" ("1"/"0")
//   \Software\Quillet\Brenik Alerts\History    the same values for the History window
//   \Software\Quillet\Brenik Alerts\AlertTest  the same values for the alert test window
//
// The alert test window opens with the main window unless "Visible" says it
// was closed (a file without the key opens it, as before the key existed);
// its place is kept when the main window is closed, since the program
// destroys it before this form.
//
// N is the alert window's w_id (see AlertWindowSubKeys for windows that
// share one). Beside its placement, a window's sub-key holds its alerting
// (Alerting/AlertSettings.h), written to the file as soon as the user changes
// it, so that a crash does not lose it. Integers are written as REG_DWORD unless the
// value already exists as a string; the password is never stored. Positions
// are those of the window frame for the main window and of the client area
// for the alert windows (their restored, normal rectangle), so that a saved
// placement comes back unchanged. A rectangle that lies wholly off every
// screen is moved onto the primary screen; a stored State other than 0, 1 or
// 2 counts as normal. A value of an unusable type keeps its default, and all
// such values are named in one error box once start-up is complete; the rest
// of the start-up is not skipped, since the exit would then overwrite every
// other saved placement with defaults. A damaged settings file is reported
// the same way and set aside (see TRegistrySettings::Load).
//
// TBrenikProgram is the start-up and shut-down sequence shared by main() and
// the tests: it owns the three windows of the application and destroys them
// in reverse order of creation, so the main window, destroyed last, writes the
// registry settings.
//
// Everything runs on the GUI thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QWidget;
class TAlertForm;
class TAlertTestForm;
class TExternalLinkingWindow;
class THistoryRecorder;
class THistoryWindow;
class TIniFile;
class QTimer;
class TRegistrySettings;

// One access key per caption, in order: the first letter or digit of a word
// not taken yet, else its first letter or digit not taken; nothing (a null QChar) when
// every one is taken. Keys compare without letter case and are upper case.
QList<QChar> AccessKeys(const QStringList& Captions);

class TMainForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int AlertWindowCount = 10;
    // The form as designed: frame position, and size of the client area.
    static constexpr int DesignLeft = 70;
    static constexpr int DesignTop = 123;
    static constexpr int DesignWidth = 353;
    static constexpr int DesignHeight = 267;

    // RegistryFileName: the registry settings file (empty = the user's).
    // IniFileName: the settings file, relative to the current folder.
    // Runs FormCreate; an error in it is shown in the error box and the rest
    // of FormCreate is skipped.
    explicit TMainForm(const QString& RegistryFileName = QString(), const QString& IniFileName = QStringLiteral("ZVR.ini"));
    // Runs FormDestroy. The alert windows are not destroyed: they live as
    // long as the program.
    ~TMainForm() override;
    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    // Not owned; set by the program right after creating them.
    void SetAlertTestForm(TAlertTestForm* Form);
    void SetExternalLinkingWindow(TExternalLinkingWindow* Window);
    // Called once, just before the History window is made (after the first
    // paint, or sooner when it is needed): the program starts the history's
    // writer there, so that opening the file does not delay the first paint.
    void SetHistoryStart(std::function<void()> Start);

    // The registry settings, open from FormCreate to FormDestroy (null when
    // FormCreate failed before opening them). The external linking control
    // keeps its settings there too.
    TRegistrySettings* RegistrySettings() const { return FRegistrySettings.get(); }

    // Index 0 to 9; a window is null only when FormCreate failed before
    // creating it. Not owned by anyone: alert windows are never destroyed.
    TAlertForm* AlertWindow(int Index) const { return AlertWindows.at(Index); }
    // The History window, owned by the form. It is made, and placed as the
    // registry says (shown when it was left open), right after the form's
    // first paint, or before when this is called, History is clicked or the
    // form closes: most starts do not show it, and making it loads image
    // plugins and fonts that the first paint does not need. Null only when
    // FormCreate failed before reading its placement.
    THistoryWindow* HistoryWindow();

    // Handlers (each shows an escaping exception in the error box).
    void LoginButtonClick();
    void ResetConnectionButtonClick();
    void ShowAlertWindow(QPushButton* Button);
    void ConfigureExternalLinkingButtonClick();
    void HistoryButtonClick();
    void AlertTestButtonClick();
    void MuteAllToggle();
    void UpdateStatus();
    // The session's connection state to every alert window and the Windows
    // tab's line (empty while the connection works).
    void UpdateLinkState();
    // The Windows tab's buttons in tab order, and their access keys
    // (Alt+key clicks a visible one; the captions stay as they are).
    QList<QPushButton*> WindowsTabButtons() const;
    const QList<QChar>& WindowsTabKeys() const { return FWindowsTabKeys; }

    // The controls, named as in the designer; owned through the Qt parent.
    QTabWidget* PageControl1 = nullptr;
    QWidget* Connection = nullptr;
    QWidget* Windows = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* StatusLabel = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* UsernameEdit = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QPushButton* LoginButton = nullptr;
    QPushButton* ResetConnectionButton = nullptr;
    std::array<QPushButton*, 8> WindowButtons{}; // Button1 to Button8
    QPushButton* AdditionalAlerts1Button = nullptr;
    QPushButton* AdditionalAlerts2Button = nullptr;
    QPushButton* ConfigureExternalLinkingButton = nullptr;
    QPushButton* HistoryButton = nullptr;
    QPushButton* AlertTestButton = nullptr;
    QLabel* LinkStateLabel = nullptr; // beside the buttons: "Disconnected since 08:12:35"
    // Silences every window's sounds and speech (Alerting/MuteAll.h); Ctrl+M
    // toggles it from any of the program's windows. Kept as "Main"/"MuteAll".
    QCheckBox* MuteAllCheck = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;   // FormShow
    void paintEvent(QPaintEvent* Event) override; // after the first: the History window
    void closeEvent(QCloseEvent* Event) override; // ends the program

private:
    void CreateControls();
    void FormCreate(const QString& RegistryFileName);
    void FormShow();
    void FormDestroy();
    void LoadAdditionalAlertWindows();
    void LoadAdditionalAlertWindow(const TIniFile& Ini, const QString& Section, QPushButton* Button, TAlertForm* Window);
    // A window's placement as the registry has it; an empty value keeps what
    // the window has.
    struct TStoredPlacement {
        std::optional<qint32> Width, Height, Left, Top, Visible, State;
    };
    void RestorePlacements();
    void RestorePlacement(QWidget* Window, const QString& Section);
    void ReportRegistryProblems();
    // Window: the window the placement is for, when it exists already;
    // VisibleDefault: "Visible" when the registry has none (else the window's).
    TStoredPlacement ReadPlacement(const QString& Section, const QWidget* Window = nullptr,
        std::optional<qint32> VisibleDefault = std::nullopt);
    void ApplyPlacement(QWidget* Window, const TStoredPlacement& Stored);
    // The size and position part of ApplyPlacement.
    void PlaceWindow(QWidget* Window, const TStoredPlacement& Stored);
    void MakeHistoryWindow();
    void SavePlacement(QWidget* Window, const QString& Section, bool Visible);
    // Registry reads of FormCreate: a value of an unusable type gives Default
    // and its message is kept for one error box at the end of FormCreate.
    QString ReadRegistryString(const QString& Section, const QString& Name, const QString& Default);
    qint32 ReadRegistryInteger(const QString& Section, const QString& Name, qint32 Default);
    // The same without a default: empty where ReadRegistryInteger would give
    // its default (no value, or text that is no number).
    std::optional<qint32> ReadStoredInteger(const QString& Section, const QString& Name);
    void SavePlacements();
    // A window's alerting changed: into the registry, and the file written
    // on the next turn of the event loop.
    void AlertSettingsChanged(int Index);
    void SaveSettingsNow();

    void MakeAccessKeys();
    QList<QChar> FWindowsTabKeys;
    QString FIniFileName;
    std::array<TAlertForm*, AlertWindowCount> AlertWindows{}; // never destroyed
    std::array<QString, AlertWindowCount> FWindowSubKeys;      // empty: not kept
    QTimer* FSaveSoonTimer = nullptr;                          // owned through the Qt parent (this)
    QString FLastSaveProblem;                                  // said once in the debug window
    std::unique_ptr<TRegistrySettings> FRegistrySettings;
    QStringList FRegistryProblems;
    // Which alert windows were open when the main window was asked to close:
    // quitting closes every other window before the settings are written.
    bool FCloseRequested = false;
    std::array<bool, AlertWindowCount> FVisibleAtClose{};
    bool FHistoryVisibleAtClose = false;
    std::unique_ptr<THistoryWindow> FHistoryWindow; // see HistoryWindow()
    // Read by FormCreate with the other placements, so that a bad value is
    // told with theirs; applied when the window is made.
    std::optional<TStoredPlacement> FHistoryPlacement;
    QList<QPair<qint32, QString>> FHistoryWindowChoices; // as the windows were titled then
    bool FHistoryWindowQueued = false;
    std::function<void()> FHistoryStart; // see SetHistoryStart
    QPointer<TAlertTestForm> FAlertTestForm;                 // owned by the program
    bool FOpenAlertTestForm = true; // FormShow shows it
    QPointer<TExternalLinkingWindow> FExternalLinkingWindow; // owned by the program
};

// The registry sub-key of each alert window, index 0 to 9, given the
// identifier of each window that has a grid (nothing for one without):
//   - "Window" + w_id for the first window, by index, on an identifier (files
//     written before windows could share one keep loading; the fixed windows
//     come first and always keep theirs);
//   - "Window" + w_id + " (Additional Alerts N)" for a later window on an
//     identifier already taken (an additional window on a fixed window's
//     identifier, or the second of two on one identifier), so that each keeps
//     its own placement and alerting;
//   - "Window0" for a window without a grid (both additional ones share it
//     while disabled), unless a window with a grid has identifier 0: then
//     none, and that window is neither restored nor saved.
std::array<QString, TMainForm::AlertWindowCount> AlertWindowSubKeys(
    const std::array<std::optional<qint32>, TMainForm::AlertWindowCount>& Ids);

// The application's windows, created in the order main window, alert test
// window, external linking window (with its control), and destroyed in the
// reverse order. Installs the external linking window as the receiver of
// clicked symbols, with their windows' link colours, for its lifetime, and
// gives it the settings file's link colour commands ([Linking]).
class TBrenikProgram {
public:
    // Sets the application's name, then creates the windows (nothing is
    // shown yet). Arguments as for TMainForm.
    explicit TBrenikProgram(const QString& RegistryFileName = QString(), const QString& IniFileName = QStringLiteral("ZVR.ini"));
    ~TBrenikProgram();
    TBrenikProgram(const TBrenikProgram&) = delete;
    TBrenikProgram& operator=(const TBrenikProgram&) = delete;

    TMainForm* MainForm() const { return FMainForm.get(); }
    TAlertTestForm* AlertTestForm() const { return FAlertTestForm.get(); }
    TExternalLinkingWindow* ExternalLinkingWindow() const { return FExternalLinkingWindow.get(); }

    // The application's title.
    static const char* const Title; // "Brenik Trading Alerts"
    static const char* const VersionCaption; // "Brenik Trading Alerts 1.1.3"

private:
    std::unique_ptr<TMainForm> FMainForm;
    std::unique_ptr<TAlertTestForm> FAlertTestForm;
    std::unique_ptr<TExternalLinkingWindow> FExternalLinkingWindow;
    std::unique_ptr<THistoryRecorder> FHistoryRecorder; // null when history is off
};
