#include "BrenikAlertsMain.h"

#include "AlertWindowTestUnit.h"
#include "AlertWindowUnit.h"
#include "ErrorBox.h"
#include "ExternalLinkingUnit.h"
#include "History/HistoryRecorder.h"
#include "History/HistoryWindow.h"
#include "IniFiles.h"
#include "MainConnectionUnit.h"
#include "MiscDebugWindows.h"
#include "RegistrySettings.h"
#include "Alerting/AlertSettings.h"
#include "Alerting/MuteAll.h"
#include "Alerting/WindowAlerting.h"
#include "Alerting/WindowTitle.h"
#include "Linking/LinkColorsPanel.h"
#include "SymbolHandOff.h"
#include "Widgets/PlainLabels.h"
#include "Widgets/ScreenPlacement.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSet>
#include <QShowEvent>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

const char* const TBrenikProgram::Title = "Brenik Trading Alerts";
const char* const TBrenikProgram::VersionCaption = "Brenik Trading Alerts " BRENIK_VERSION;

namespace {

const QString MainSection = QStringLiteral("Main");
const QString HistorySection = QStringLiteral("History");
const QString AlertTestSection = QStringLiteral("AlertTest");
constexpr int WindowButtonWidth = 153;
constexpr int WindowButtonHeight = 25;
// The form's font: 8 points at 96 dpi, the size the design's control sizes
// were made for (the captions of the 153-pixel buttons fit).
constexpr int FormFontPixelSize = 11;
// Registry sizes beyond this are not a window anyone could have had.
constexpr int MaxWindowSide = 16384;

enum TWindowState { wsNormal = 0, wsMinimized = 1, wsMaximized = 2 };

// Masks every character of the password edit as "~".
class TTildePasswordStyle : public QProxyStyle {
public:
    int styleHint(StyleHint Hint, const QStyleOption* Option, const QWidget* Widget,
        QStyleHintReturn* ReturnData) const override
    {
        if (Hint == SH_LineEdit_PasswordCharacter)
            return '~';
        if (Hint == SH_LineEdit_PasswordMaskDelay)
            return 0; // never show a typed character in clear
        return QProxyStyle::styleHint(Hint, Option, Widget, ReturnData);
    }
};

int StateOf(const QWidget* Window)
{
    if (Window->isMinimized())
        return wsMinimized;
    if (Window->isMaximized())
        return wsMaximized;
    return wsNormal;
}

void ApplyState(QWidget* Window, int State)
{
    switch (State) {
    case wsMinimized:
        Window->setWindowState(Qt::WindowMinimized);
        break;
    case wsMaximized:
        Window->setWindowState(Qt::WindowMaximized);
        break;
    default: // 0, and any other number: only the program writes it
        Window->setWindowState(Qt::WindowNoState);
        break;
    }
}

// A rectangle that no screen shows any part of (a monitor that is gone, a
// resolution that shrank) is moved to the top left of the primary screen's
// work area, shrunk to fit it when needed.
QRect OntoScreen(const QRect& Rect)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (const QScreen* screen : screens)
        if (screen->geometry().intersects(Rect))
            return Rect;
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return Rect;
    const QRect area = primary->availableGeometry();
    return QRect(area.topLeft(), QSize(std::min(Rect.width(), area.width()), std::min(Rect.height(), area.height())));
}

QLabel* MakeLabel(QWidget* Parent, const char* Name, const QString& Caption, int Left, int Top)
{
    auto* label = new QLabel(Parent);
    // The status label shows the server's "STOP" text: never as rich text.
    MakePlainText(label);
    label->setText(Caption);
    label->setObjectName(QString::fromLatin1(Name));
    label->move(Left, Top);
    label->adjustSize();
    return label;
}

QPushButton* MakeButton(QWidget* Parent, const char* Name, const QString& Caption, const QRect& Geometry)
{
    auto* button = new QPushButton(Caption, Parent);
    button->setObjectName(QString::fromLatin1(Name));
    button->setGeometry(Geometry);
    button->setAutoDefault(false);
    return button;
}

} // namespace

std::array<QString, TMainForm::AlertWindowCount> AlertWindowSubKeys(
    const std::array<std::optional<qint32>, TMainForm::AlertWindowCount>& Ids)
{
    std::array<QString, TMainForm::AlertWindowCount> keys;
    QSet<qint32> taken;
    for (std::size_t i = 0; i < Ids.size(); ++i) {
        if (!Ids[i])
            continue;
        const QString key = QStringLiteral("Window") + QString::number(*Ids[i]);
        if (!taken.contains(*Ids[i]))
            keys[i] = key;
        else if (i >= 8)
            keys[i] = key + QStringLiteral(" (Additional Alerts %1)").arg(i - 7);
        else
            keys[i] = key + QStringLiteral(" (%1)").arg(i + 1); // two fixed windows never share one
        taken.insert(*Ids[i]);
    }
    for (std::size_t i = 0; i < Ids.size(); ++i)
        if (!Ids[i] && !taken.contains(0))
            keys[i] = QStringLiteral("Window0");
    return keys;
}

// ---------------------------------------------------------------------------
// TMainForm

TMainForm::TMainForm(const QString& RegistryFileName, const QString& IniFileName)
    : QWidget(nullptr), FIniFileName(IniFileName)
{
    CreateControls();
    RunShowingErrors([&] { FormCreate(RegistryFileName); });
}

TMainForm::~TMainForm()
{
    // The session manager outlives this window: stop it calling back here.
    RunShowingErrors([] {
        MainConnection()->OnStatusChange = nullptr;
        MainConnection()->OnLinkChange = nullptr;
    });
    FormDestroy();
    SetAllMuted(false); // the switch is this window's
}

void TMainForm::SetAlertTestForm(TAlertTestForm* Form)
{
    FAlertTestForm = Form;
    if (!Form || !FRegistrySettings)
        return;
    FRegistryProblems.clear();
    // Shown with the main window (FormShow) unless the user closed it.
    const TStoredPlacement stored = ReadPlacement(AlertTestSection, Form, 1);
    PlaceWindow(Form, stored);
    FOpenAlertTestForm = stored.Visible.value_or(1) != 0;
    ApplyState(Form, stored.State.value_or(StateOf(Form)));
    ReportRegistryProblems();
}

void TMainForm::SetExternalLinkingWindow(TExternalLinkingWindow* Window)
{
    FExternalLinkingWindow = Window;
}

void TMainForm::CreateControls()
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QString::fromLatin1(TBrenikProgram::Title));
    move(DesignLeft, DesignTop);
    resize(DesignWidth, DesignHeight);
    QFont formFont = font();
    formFont.setPixelSize(FormFontPixelSize);
    setFont(formFont);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    layout->addWidget(PageControl1);

    Connection = new QWidget;
    Connection->setObjectName(QStringLiteral("Connection"));
    PageControl1->addTab(Connection, QStringLiteral("Connection"));
    Windows = new QWidget;
    Windows->setObjectName(QStringLiteral("Windows"));
    PageControl1->addTab(Windows, QStringLiteral("Windows"));
    PageControl1->setCurrentWidget(Connection);

    Label3 = MakeLabel(Connection, "Label3", QStringLiteral("Status:"), 8, 8);
    StatusLabel = MakeLabel(Connection, "StatusLabel", QString(), 48, 8);
    Label1 = MakeLabel(Connection, "Label1", QStringLiteral("Username:"), 8, 48);
    Label2 = MakeLabel(Connection, "Label2", QStringLiteral("Password:"), 144, 48);

    UsernameEdit = new QLineEdit(Connection);
    UsernameEdit->setObjectName(QStringLiteral("UsernameEdit"));
    UsernameEdit->setGeometry(8, 64, 121, UsernameEdit->sizeHint().height());
    PasswordEdit = new QLineEdit(Connection);
    PasswordEdit->setObjectName(QStringLiteral("PasswordEdit"));
    PasswordEdit->setGeometry(144, 64, 121, PasswordEdit->sizeHint().height());
    PasswordEdit->setEchoMode(QLineEdit::Password);
    // Created after the page control, so it is destroyed after the edit
    // that uses it (children go in creation order).
    auto* passwordStyle = new TTildePasswordStyle;
    passwordStyle->setParent(this);
    PasswordEdit->setStyle(passwordStyle);

    LoginButton = MakeButton(Connection, "LoginButton", QStringLiteral("Login"), QRect(24, 96, 75, 25));
    ResetConnectionButton = MakeButton(Connection, "ResetConnectionButton", QStringLiteral("Reset Connection"),
        QRect(120, 96, 121, 25));

    static const char* const titles[8] = {"Quickstrike Down", "Quickstrike Up", "Bollinger Long (NASDAQ)",
        "Bollinger Short (NASDAQ)", "Bollinger Long (NYSE)", "Bollinger Short (NYSE)", "Break Lo 5", "Break Hi 5"};
    for (int i = 0; i < 8; ++i) {
        const QByteArray name = "Button" + QByteArray::number(i + 1);
        WindowButtons[i] = MakeButton(Windows, name.constData(), QString::fromLatin1(titles[i]),
            QRect(i % 2 == 0 ? 8 : 168, 8 + 32 * (i / 2), WindowButtonWidth, WindowButtonHeight));
        WindowButtons[i]->setProperty("Tag", i + 1);
    }
    AdditionalAlerts1Button = MakeButton(Windows, "AdditionalAlerts1Button", QStringLiteral("Additional Alerts 1"),
        QRect(8, 136, WindowButtonWidth, WindowButtonHeight));
    AdditionalAlerts1Button->setProperty("Tag", 9);
    AdditionalAlerts1Button->hide();
    AdditionalAlerts2Button = MakeButton(Windows, "AdditionalAlerts2Button", QStringLiteral("Additional Alerts 2"),
        QRect(168, 136, WindowButtonWidth, WindowButtonHeight));
    AdditionalAlerts2Button->setProperty("Tag", 10);
    AdditionalAlerts2Button->hide();
    ConfigureExternalLinkingButton = MakeButton(Windows, "ConfigureExternalLinkingButton",
        QStringLiteral("Configure External Linking"), QRect(88, 168, WindowButtonWidth, WindowButtonHeight));
    HistoryButton = MakeButton(Windows, "HistoryButton", QStringLiteral("History"),
        QRect(88, 200, WindowButtonWidth, WindowButtonHeight));
    // Beside History, its right edge in line with the right column: the page
    // has no room for another row.
    AlertTestButton = MakeButton(Windows, "AlertTestButton", QStringLiteral("Alert Test"),
        QRect(248, 200, 73, WindowButtonHeight));

    // Left of History, the row's free room.
    MuteAllCheck = new QCheckBox(QStringLiteral("Mute all"), Windows);
    MuteAllCheck->setObjectName(QStringLiteral("MuteAllCheck"));
    MuteAllCheck->setToolTip(QStringLiteral("Silences the sounds and speech of every window (Ctrl+M)"));
    MuteAllCheck->setGeometry(8, 200, 78, WindowButtonHeight);

    // Below the last row of buttons, the width of the page: the session's
    // state where the windows are opened (empty while it works).
    LinkStateLabel = MakeLabel(Windows, "LinkStateLabel", QString(), 8, 228);
    LinkStateLabel->setFixedWidth(WindowButtonWidth * 2 + 7);

    // Tab order: the order of the design table.
    QWidget::setTabOrder(UsernameEdit, PasswordEdit);
    QWidget::setTabOrder(PasswordEdit, LoginButton);
    QWidget::setTabOrder(LoginButton, ResetConnectionButton);
    QWidget* previous = nullptr;
    for (QPushButton* button : WindowButtons) {
        if (previous)
            QWidget::setTabOrder(previous, button);
        previous = button;
    }
    QWidget::setTabOrder(previous, AdditionalAlerts1Button);
    QWidget::setTabOrder(AdditionalAlerts1Button, AdditionalAlerts2Button);
    QWidget::setTabOrder(AdditionalAlerts2Button, ConfigureExternalLinkingButton);
    QWidget::setTabOrder(ConfigureExternalLinkingButton, HistoryButton);
    QWidget::setTabOrder(HistoryButton, AlertTestButton);
    QWidget::setTabOrder(AlertTestButton, MuteAllCheck); // after the designed ones
    UsernameEdit->setFocus();

    // From any of the program's windows: History and External Linking.
    const auto everywhere = [this](QKeyCombination Keys, void (TMainForm::*Handler)()) {
        auto* shortcut = new QShortcut(QKeySequence(Keys), this); // owned by the form
        shortcut->setContext(Qt::ApplicationShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, Handler] { RunShowingErrors([&] { (this->*Handler)(); }); });
    };
    everywhere(Qt::CTRL | Qt::Key_H, &TMainForm::HistoryButtonClick);
    everywhere(Qt::CTRL | Qt::Key_L, &TMainForm::ConfigureExternalLinkingButtonClick);
    everywhere(Qt::CTRL | Qt::Key_M, &TMainForm::MuteAllToggle);
    connect(MuteAllCheck, &QCheckBox::toggled, this, [this](bool On) {
        SetAllMuted(On);
        if (!FRegistrySettings || !FSaveSoonTimer)
            return;
        FRegistrySettings->WriteInteger(MainSection, QStringLiteral("MuteAll"), On ? 1 : 0);
        FSaveSoonTimer->start(0);
    });

    connect(LoginButton, &QPushButton::clicked, this, [this] { RunShowingErrors([this] { LoginButtonClick(); }); });
    // Beyond the button: Enter in the user name moves on to the password
    // (logging in from there would send an empty or stale password and reset
    // a live session); Enter in the password logs in.
    connect(UsernameEdit, &QLineEdit::returnPressed, PasswordEdit, [this] { PasswordEdit->setFocus(Qt::OtherFocusReason); });
    connect(PasswordEdit, &QLineEdit::returnPressed, this, [this] { RunShowingErrors([this] { LoginButtonClick(); }); });
    connect(ResetConnectionButton, &QPushButton::clicked, this,
        [this] { RunShowingErrors([this] { ResetConnectionButtonClick(); }); });
    for (QPushButton* button : WindowButtons)
        connect(button, &QPushButton::clicked, this, [this, button] { RunShowingErrors([&] { ShowAlertWindow(button); }); });
    for (QPushButton* button : {AdditionalAlerts1Button, AdditionalAlerts2Button})
        connect(button, &QPushButton::clicked, this, [this, button] { RunShowingErrors([&] { ShowAlertWindow(button); }); });
    connect(ConfigureExternalLinkingButton, &QPushButton::clicked, this,
        [this] { RunShowingErrors([this] { ConfigureExternalLinkingButtonClick(); }); });
    connect(HistoryButton, &QPushButton::clicked, this, [this] { RunShowingErrors([this] { HistoryButtonClick(); }); });
    connect(AlertTestButton, &QPushButton::clicked, this, [this] { RunShowingErrors([this] { AlertTestButtonClick(); }); });
}

void TMainForm::FormCreate(const QString& RegistryFileName)
{
    TMainConnection* connection = MainConnection();
    connection->OnStatusChange = [this] { UpdateStatus(); };
    UpdateStatus();
    connection->OnLinkChange = [this] { UpdateLinkState(); };

    for (TAlertForm*& window : AlertWindows)
        window = new TAlertForm(); // no owner: never destroyed
    for (int i = 0; i < 8; ++i)
        AlertWindows[i]->SetKind(i + 1);

    LoadAdditionalAlertWindows();
    UpdateLinkState();
    MakeAccessKeys();
    std::array<std::optional<qint32>, AlertWindowCount> ids;
    for (std::size_t i = 0; i < AlertWindows.size(); ++i)
        if (AlertWindows[i]->HasGrid())
            ids[i] = AlertWindows[i]->w_id;
    FWindowSubKeys = AlertWindowSubKeys(ids);

    FHistoryWindowChoices.clear();
    for (const TAlertForm* window : AlertWindows)
        if (window->HasGrid())
            FHistoryWindowChoices.append({window->w_id, window->windowTitle()});

    FRegistrySettings = std::make_unique<TRegistrySettings>(RegistryFileName);
    try {
        FRegistrySettings->Load();
    } catch (const ERegistryException& e) {
        // Told once; the defaults are used and start-up goes on.
        ShowErrorBox(e.Message());
    }
    FRegistrySettings->OpenKey(QString::fromLatin1(BrenikRegistryKey), true);

    FRegistryProblems.clear();
    UsernameEdit->setText(ReadRegistryString(MainSection, QStringLiteral("User"), QString()));
    const int left = ReadRegistryInteger(MainSection, QStringLiteral("Left"), x());
    const int top = ReadRegistryInteger(MainSection, QStringLiteral("Top"), y());
    move(OntoScreen(QRect(QPoint(left, top), frameGeometry().size())).topLeft());
    {
        const QSignalBlocker loading(MuteAllCheck); // not a change to save
        MuteAllCheck->setChecked(ReadRegistryInteger(MainSection, QStringLiteral("MuteAll"), 0) != 0);
        SetAllMuted(MuteAllCheck->isChecked());
    }

    RestorePlacements();
    FSaveSoonTimer = new QTimer(this);
    FSaveSoonTimer->setSingleShot(true);
    connect(FSaveSoonTimer, &QTimer::timeout, this, [this] { SaveSettingsNow(); });
    for (std::size_t i = 0; i < AlertWindows.size(); ++i)
        if (!FWindowSubKeys[i].isEmpty())
            connect(AlertWindows[i]->Alerting(), &TWindowAlerting::SettingsChanged, this,
                [this, i] { AlertSettingsChanged(int(i)); });

    setWindowTitle(QString::fromLatin1(TBrenikProgram::VersionCaption));

    // Told once, after everything else was restored: skipping the rest of
    // the start-up for one bad value would have every other window's
    // placement overwritten with defaults at exit.
    ReportRegistryProblems();
}

void TMainForm::ReportRegistryProblems()
{
    if (!FRegistryProblems.isEmpty())
        ShowErrorBox(QStringLiteral("Some settings could not be read and keep their defaults:\n")
            + FRegistryProblems.join(QLatin1Char('\n')));
}

QString TMainForm::ReadRegistryString(const QString& Section, const QString& Name, const QString& Default)
{
    try {
        return FRegistrySettings->ReadString(Section, Name, Default);
    } catch (const ERegistryException& e) {
        FRegistryProblems << e.Message();
        return Default;
    }
}

qint32 TMainForm::ReadRegistryInteger(const QString& Section, const QString& Name, qint32 Default)
{
    try {
        return FRegistrySettings->ReadInteger(Section, Name, Default);
    } catch (const ERegistryException& e) {
        FRegistryProblems << e.Message();
        return Default;
    }
}

std::optional<qint32> TMainForm::ReadStoredInteger(const QString& Section, const QString& Name)
{
    const qint32 value = ReadRegistryInteger(Section, Name, 0);
    if (value != 0)
        return value;
    // The value 0 or the default: a second default tells which.
    try {
        if (FRegistrySettings->ReadInteger(Section, Name, 1) == 0)
            return 0;
    } catch (const ERegistryException&) {
        // Told by the first read.
    }
    return std::nullopt;
}

void TMainForm::LoadAdditionalAlertWindows()
{
    const TIniFile ini(FIniFileName);
    LoadAdditionalAlertWindow(ini, QStringLiteral("Additional Alerts 1"), AdditionalAlerts1Button, AlertWindows[8]);
    LoadAdditionalAlertWindow(ini, QStringLiteral("Additional Alerts 2"), AdditionalAlerts2Button, AlertWindows[9]);
}

void TMainForm::LoadAdditionalAlertWindow(const TIniFile& Ini, const QString& Section, QPushButton* Button, TAlertForm* Window)
{
    if (Ini.ReadString(Section, QStringLiteral("visible"), QStringLiteral("0")) != QLatin1String("1"))
        return;
    Button->show();
    Window->LoadDefinition(Ini, Section);
    Button->setText(Window->windowTitle());
}

void TMainForm::RestorePlacements()
{
    for (std::size_t i = 0; i < AlertWindows.size(); ++i) {
        TAlertForm* window = AlertWindows[i];
        const QString& section = FWindowSubKeys[i];
        if (section.isEmpty())
            continue;
        RestorePlacement(window, section);
        TWindowAlertSettings alerting;
        alerting.Load(*FRegistrySettings, section, FRegistryProblems);
        window->Alerting()->SetSettings(alerting);
    }
    FHistoryPlacement = ReadPlacement(HistorySection);
}

void TMainForm::RestorePlacement(QWidget* Window, const QString& Section)
{
    ApplyPlacement(Window, ReadPlacement(Section, Window));
}

TMainForm::TStoredPlacement TMainForm::ReadPlacement(const QString& Section, const QWidget* Window, std::optional<qint32> VisibleDefault)
{
    // With the window at hand its own values are the defaults (one read each).
    const QRect current = Window ? Window->normalGeometry() : QRect();
    const auto read = [&](const QString& Name, qint32 Default) {
        return Window ? std::optional<qint32>(ReadRegistryInteger(Section, Name, Default))
                      : ReadStoredInteger(Section, Name);
    };
    TStoredPlacement stored;
    stored.Width = read(QStringLiteral("Width"), current.width());
    stored.Height = read(QStringLiteral("Height"), current.height());
    stored.Left = read(QStringLiteral("Left"), current.x());
    stored.Top = read(QStringLiteral("Top"), current.y());
    stored.Visible = read(QStringLiteral("Visible"), VisibleDefault.value_or(Window && Window->isVisible() ? 1 : 0));
    stored.State = read(QStringLiteral("State"), Window ? StateOf(Window) : wsNormal);
    return stored;
}

void TMainForm::ApplyPlacement(QWidget* Window, const TStoredPlacement& Stored)
{
    PlaceWindow(Window, Stored);
    if (Stored.Visible.value_or(Window->isVisible() ? 1 : 0) != 0)
        Window->show();
    ApplyState(Window, Stored.State.value_or(StateOf(Window)));
}

void TMainForm::PlaceWindow(QWidget* Window, const TStoredPlacement& Stored)
{
    const QRect current = Window->normalGeometry();
    int width = Stored.Width.value_or(current.width());
    int height = Stored.Height.value_or(current.height());
    const int left = Stored.Left.value_or(current.x());
    const int top = Stored.Top.value_or(current.y());
    if (width <= 0 || height <= 0) {
        width = current.width();
        height = current.height();
    }
    const QRect target = OntoScreen(QRect(left, top, std::min(width, MaxWindowSide), std::min(height, MaxWindowSide)));
    // Left alone when nothing changes, so that a window never placed
    // keeps being placed by the window manager.
    if (target != current)
        Window->setGeometry(target);
}

void TMainForm::SetHistoryStart(std::function<void()> Start)
{
    FHistoryStart = std::move(Start);
}

void TMainForm::MakeHistoryWindow()
{
    if (FHistoryStart)
        std::exchange(FHistoryStart, {})(); // the writer starts before the window reads the file, as it did
    if (FHistoryWindow || !FHistoryPlacement)
        return;
    FHistoryWindow = std::make_unique<THistoryWindow>(HistoryFileName());
    FHistoryWindow->SetWindowChoices(FHistoryWindowChoices);
    const TStoredPlacement& stored = *FHistoryPlacement;
    if (!stored.Left && !stored.Top && !stored.Width && !stored.Height)
        PlaceInsideScreen(FHistoryWindow.get()); // never placed: wholly on the screen
    ApplyPlacement(FHistoryWindow.get(), stored);
}

THistoryWindow* TMainForm::HistoryWindow()
{
    MakeHistoryWindow();
    return FHistoryWindow.get();
}

void TMainForm::showEvent(QShowEvent* Event)
{
    QWidget::showEvent(Event);
    if (!Event->spontaneous())
        RunShowingErrors([this] { FormShow(); });
}

void TMainForm::paintEvent(QPaintEvent* Event)
{
    QWidget::paintEvent(Event);
    if (FHistoryWindow || FHistoryWindowQueued)
        return;
    // Once this paint has reached the screen.
    FHistoryWindowQueued = true;
    QTimer::singleShot(0, this, [this] { RunShowingErrors([this] { MakeHistoryWindow(); }); });
}

void TMainForm::FormShow()
{
    if (FAlertTestForm && FOpenAlertTestForm)
        FAlertTestForm->show();
}

void TMainForm::closeEvent(QCloseEvent* Event)
{
    QWidget::closeEvent(Event);
    if (!Event->isAccepted())
        return;
    // Every other window goes now, before FormDestroy reads the placements:
    // keep what the user had on screen at this moment (a History window not
    // made yet is as the registry left it).
    RunShowingErrors([this] { MakeHistoryWindow(); });
    for (std::size_t i = 0; i < AlertWindows.size(); ++i)
        FVisibleAtClose[i] = AlertWindows[i] && AlertWindows[i]->isVisible();
    FHistoryVisibleAtClose = FHistoryWindow && FHistoryWindow->isVisible();
    // The program destroys the alert test window before this form writes
    // the settings: its placement is taken now.
    if (FAlertTestForm && FRegistrySettings)
        RunShowingErrors([this] { SavePlacement(FAlertTestForm, AlertTestSection, FAlertTestForm->isVisible()); });
    FCloseRequested = true;
    // Closing the main window ends the program, whatever else is open. Not
    // quit(): that asks every window to close and gives up when one refuses
    // (a modal dialog, a window that only hides). Hiding cannot be refused,
    // and exit() leaves the event loop and every loop running inside it (a
    // dialog's, a menu's); an export in progress pumps events in a loop of
    // its own and is told to stop.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window != this && window->isVisible())
            window->hide();
    if (FHistoryWindow)
        FHistoryWindow->AbandonExport();
    QCoreApplication::exit(0);
}

void TMainForm::FormDestroy()
{
    if (!FRegistrySettings)
        return;
    RunShowingErrors([this] { SavePlacements(); });
    // Written even when an earlier step failed, like a registry that keeps
    // every value as soon as it is set.
    RunShowingErrors([this] { FRegistrySettings->Save(); });
    FRegistrySettings.reset();
}

void TMainForm::SavePlacements()
{
    TRegistrySettings& registry = *FRegistrySettings;
    MakeHistoryWindow(); // ended before it was made: its placement is kept all the same
    for (std::size_t i = 0; i < AlertWindows.size(); ++i) {
        TAlertForm* window = AlertWindows[i];
        const QString& section = FWindowSubKeys[i];
        if (!window || section.isEmpty())
            continue;
        SavePlacement(window, section, FCloseRequested ? FVisibleAtClose[i] : window->isVisible());
        window->Alerting()->Settings().Save(registry, section);
    }
    if (FHistoryWindow)
        SavePlacement(FHistoryWindow.get(), HistorySection,
            FCloseRequested ? FHistoryVisibleAtClose : FHistoryWindow->isVisible());
    if (FAlertTestForm && !FCloseRequested) // else written at the close
        SavePlacement(FAlertTestForm, AlertTestSection, FAlertTestForm->isVisible());
    registry.WriteString(MainSection, QStringLiteral("User"), UsernameEdit->text());
    registry.WriteInteger(MainSection, QStringLiteral("Left"), x());
    registry.WriteInteger(MainSection, QStringLiteral("Top"), y());
}

void TMainForm::AlertSettingsChanged(int Index)
{
    if (!FRegistrySettings)
        return;
    AlertWindows[Index]->Alerting()->Settings().Save(*FRegistrySettings, FWindowSubKeys[Index]);
    FSaveSoonTimer->start(0); // several changes at once are written once
}

void TMainForm::SaveSettingsNow()
{
    if (!FRegistrySettings)
        return;
    try {
        FRegistrySettings->Save();
        FLastSaveProblem.clear();
    } catch (const ERegistryException& e) {
        // Said once (the exit says it again, in a box); the change holds for
        // this session.
        if (e.Message() != FLastSaveProblem)
            DebugLog(e.Message());
        FLastSaveProblem = e.Message();
    }
}

void TMainForm::SavePlacement(QWidget* Window, const QString& Section, bool Visible)
{
    TRegistrySettings& registry = *FRegistrySettings;
    const QRect normal = Window->normalGeometry();
    registry.WriteInteger(Section, QStringLiteral("Width"), normal.width());
    registry.WriteInteger(Section, QStringLiteral("Height"), normal.height());
    registry.WriteInteger(Section, QStringLiteral("Left"), normal.x());
    registry.WriteInteger(Section, QStringLiteral("Top"), normal.y());
    registry.WriteInteger(Section, QStringLiteral("State"), StateOf(Window));
    registry.WriteString(Section, QStringLiteral("Visible"), Visible ? QStringLiteral("1") : QStringLiteral("0"));
}

void TMainForm::LoginButtonClick()
{
    MainConnection()->SetUserName(UsernameEdit->text());
    MainConnection()->SetPassword(PasswordEdit->text());
}

void TMainForm::ResetConnectionButtonClick()
{
    MainConnection()->Reset();
}

void TMainForm::ShowAlertWindow(QPushButton* Button)
{
    const int tag = Button->property("Tag").toInt();
    Assert(tag >= 1 && tag <= AlertWindowCount, "BrenikAlertsMain");
    TAlertForm* window = AlertWindows[tag - 1];
    if (!window)
        return; // start-up failed before the window existed
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

void TMainForm::MuteAllToggle()
{
    MuteAllCheck->toggle();
}

void TMainForm::ConfigureExternalLinkingButtonClick()
{
    if (FExternalLinkingWindow)
        FExternalLinkingWindow->ShowAndRestore();
}

void TMainForm::HistoryButtonClick()
{
    MakeHistoryWindow();
    if (!FHistoryWindow)
        return; // start-up failed before the window existed
    if (FHistoryWindow->isMinimized())
        FHistoryWindow->setWindowState(FHistoryWindow->windowState() & ~Qt::WindowMinimized);
    FHistoryWindow->show();
    FHistoryWindow->raise();
    FHistoryWindow->activateWindow();
}

void TMainForm::AlertTestButtonClick()
{
    if (!FAlertTestForm)
        return;
    if (FAlertTestForm->isMinimized())
        FAlertTestForm->setWindowState(FAlertTestForm->windowState() & ~Qt::WindowMinimized);
    FAlertTestForm->show();
    FAlertTestForm->raise();
    FAlertTestForm->activateWindow();
}

void TMainForm::UpdateStatus()
{
    StatusLabel->setText(MainConnection()->StatusText());
    StatusLabel->adjustSize();
}

QList<QChar> AccessKeys(const QStringList& Captions)
{
    QList<QChar> keys;
    const auto free = [&keys](QChar C) { return C.isLetterOrNumber() && !keys.contains(C.toUpper()); };
    for (const QString& caption : Captions) {
        QChar key;
        for (const QString& word : caption.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // A word's first letter or digit: "(NYSE)" gives N.
            const auto first = std::find_if(word.cbegin(), word.cend(), [](QChar C) { return C.isLetterOrNumber(); });
            if (key.isNull() && first != word.cend() && free(*first))
                key = first->toUpper();
        }
        for (const QChar c : caption)
            if (key.isNull() && free(c))
                key = c.toUpper();
        keys.append(key);
    }
    return keys;
}

QList<QPushButton*> TMainForm::WindowsTabButtons() const
{
    QList<QPushButton*> buttons(WindowButtons.cbegin(), WindowButtons.cend());
    buttons << AdditionalAlerts1Button << AdditionalAlerts2Button << ConfigureExternalLinkingButton << HistoryButton
            << AlertTestButton;
    return buttons;
}

void TMainForm::MakeAccessKeys()
{
    // Shortcuts, not "&" in the captions: the captions' texts stay exactly
    // as they are (the registry and the History window use them).
    const QList<QPushButton*> buttons = WindowsTabButtons();
    QStringList captions;
    for (const QPushButton* button : buttons)
        captions << button->text();
    FWindowsTabKeys = AccessKeys(captions);
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        if (FWindowsTabKeys[i].isNull())
            continue;
        const QKeySequence keys(QStringLiteral("Alt+") + FWindowsTabKeys[i]);
        auto* shortcut = new QShortcut(keys, this); // owned by the form
        QPushButton* button = buttons[i];
        // Nothing in the caption shows the key: its tooltip names it.
        button->setToolTip(keys.toString(QKeySequence::NativeText));
        connect(shortcut, &QShortcut::activated, button, [this, button] {
            if (button->isHidden())
                return; // an additional window that is not defined
            PageControl1->setCurrentWidget(Windows);
            button->click();
        });
    }
}

void TMainForm::UpdateLinkState()
{
    const QDateTime& since = MainConnection()->DisconnectedSince();
    for (TAlertForm* window : AlertWindows)
        if (window)
            window->SetDisconnectedSince(since);
    QString text = DisconnectedText(since);
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    LinkStateLabel->setText(text);
}

// ---------------------------------------------------------------------------
// TBrenikProgram

TBrenikProgram::TBrenikProgram(const QString& RegistryFileName, const QString& IniFileName)
{
    QCoreApplication::setApplicationName(QString::fromLatin1(Title));
    FMainForm = std::make_unique<TMainForm>(RegistryFileName, IniFileName);
    FAlertTestForm = std::make_unique<TAlertTestForm>();
    FExternalLinkingWindow = std::make_unique<TExternalLinkingWindow>(FMainForm->RegistrySettings());
    FMainForm->SetAlertTestForm(FAlertTestForm.get());
    FMainForm->SetExternalLinkingWindow(FExternalLinkingWindow.get());
    const TIniFile ini(IniFileName);
    FExternalLinkingWindow->LinkColors()->SetIniCommands(ReadLinkColorCommands(ini));
    SetColoredSymbolHandOff([window = FExternalLinkingWindow.get()](const QByteArray& Symbol, const QString& LinkColor) {
        window->SendSymbol(Symbol, LinkColor);
    });
    const THistorySettings history = THistorySettings::FromIni(ini);
    if (history.Enabled) {
        // The writer opens the file on its own thread, but on a busy machine
        // that thread takes the GUI thread's core: it starts when the History
        // window is made, after the first paint, or at the first alert kept.
        FHistoryRecorder = std::make_unique<THistoryRecorder>(*MainConnection(), HistoryFileName(), history,
            THistoryRecorder::TClock(), THistoryRecorder::TStart::Later);
        FMainForm->SetHistoryStart([recorder = FHistoryRecorder.get()] { recorder->Start(); });
    }
}

TBrenikProgram::~TBrenikProgram()
{
    FMainForm->SetHistoryStart({}); // the recorder ends first
    FHistoryRecorder.reset(); // writes what is queued
    SetSymbolHandOff({});
    FExternalLinkingWindow.reset();
    FAlertTestForm.reset();
    FMainForm.reset();
}
