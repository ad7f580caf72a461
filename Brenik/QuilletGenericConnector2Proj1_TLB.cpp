/*
 * A widget that hands a symbol to other programs through a dispatch-style property interface.
 * Callers set Active and Symbol through SetProperty and then call Link. Link records the symbol in
 * the recent list, may copy it to the clipboard, and runs the link command. The command is split
 * into words by SplitCommandLine, the symbol is vetted by SymbolRefusal, and it is placed into the
 * arguments by LinkArguments before the program is started detached. The three settings live in
 * the edit and checkboxes; their change signals write them to the registry settings, except while
 * LoadSettings sets them.
 */
#include "QuilletGenericConnector2Proj1_TLB.h"

#include "RegistrySettings.h"
#include "Widgets/PlainLabels.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QTime>
#include <QVBoxLayout>

namespace {

// Replaced in every argument after the program name, also inside a longer word.
const QString SymbolPlaceholder = QStringLiteral("{symbol}");
// Value names under SettingsKey for the link command and the two checkboxes.
const QString CommandValue = QStringLiteral("Command");
const QString CopyToClipboardValue = QStringLiteral("Copy To Clipboard");
const QString ShowWindowValue = QStringLiteral("Show Window For Every Symbol");


} // namespace

const QString TQuilletGenericConnector2X::SettingsKey =
    QString::fromLatin1(BrenikRegistryKey) + QStringLiteral("\\External Linking");

TQuilletGenericConnector2X::TQuilletGenericConnector2X(QWidget* Owner, TRegistrySettings* Settings)
    : QWidget(Owner), FSettings(Settings)
{
    setObjectName(QStringLiteral("QuilletGenericConnector2X"));
    auto* layout = new QVBoxLayout(this);

    auto* intro = new QLabel(QStringLiteral("Symbols you click in the alert windows are handed to other programs from here."), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    layout->addWidget(new QLabel(QStringLiteral("Link command:"), this));
    LinkCommandEdit = new QLineEdit(this);
    LinkCommandEdit->setObjectName(QStringLiteral("LinkCommandEdit"));
    LinkCommandEdit->setPlaceholderText(QStringLiteral("e.g.  notify-send \"Brenik\" {symbol}"));
    layout->addWidget(LinkCommandEdit);

    auto* hint = new QLabel(QStringLiteral(
        "The program is started directly, without a shell. {symbol} in an argument is replaced by "
        "the clicked symbol; without it the symbol is added as the last argument. Quote words "
        "holding blanks with '...' or \"...\"."), this);
    hint->setWordWrap(true);
    layout->addWidget(hint);

    CommandErrorLabel = new QLabel(this);
    MakePlainText(CommandErrorLabel);
    CommandErrorLabel->setObjectName(QStringLiteral("CommandErrorLabel"));
    CommandErrorLabel->setWordWrap(true);
    CommandErrorLabel->setStyleSheet(QStringLiteral("color: #b00000"));
    CommandErrorLabel->hide();
    layout->addWidget(CommandErrorLabel);

    CopyToClipboardCheck = new QCheckBox(QStringLiteral("Copy symbol to the clipboard"), this);
    CopyToClipboardCheck->setObjectName(QStringLiteral("CopyToClipboardCheck"));
    // These defaults hold until LoadSettings runs, and they stay if reading a value fails.
    CopyToClipboardCheck->setChecked(DefaultCopyToClipboard);
    layout->addWidget(CopyToClipboardCheck);

    ShowWindowCheck = new QCheckBox(QStringLiteral("Show this window for every symbol"), this);
    ShowWindowCheck->setObjectName(QStringLiteral("ShowWindowCheck"));
    ShowWindowCheck->setChecked(DefaultShowForEverySymbol);
    layout->addWidget(ShowWindowCheck);

    layout->addWidget(new QLabel(QStringLiteral("Last symbols linked:"), this));
    RecentSymbolsList = new QListWidget(this);
    RecentSymbolsList->setObjectName(QStringLiteral("RecentSymbolsList"));
    layout->addWidget(RecentSymbolsList, 1);

    LastLinkLabel = new TElidedLabel(this);
    LastLinkLabel->setObjectName(QStringLiteral("LastLinkLabel"));
    layout->addWidget(LastLinkLabel);

    // Every edit of the command is validated and stored; every toggle is stored as 0 or 1 through
    // StoreInteger.
    connect(LinkCommandEdit, &QLineEdit::textChanged, this, &TQuilletGenericConnector2X::LinkCommandEditChanged);
    connect(CopyToClipboardCheck, &QCheckBox::toggled, this,
        [this](bool On) { StoreInteger(CopyToClipboardValue, On); });
    connect(ShowWindowCheck, &QCheckBox::toggled, this,
        [this](bool On) { StoreInteger(ShowWindowValue, On); });
}

TQuilletGenericConnector2X::~TQuilletGenericConnector2X() = default;

// ---------------------------------------------------------------------------
// The dispatch interface

void TQuilletGenericConnector2X::SetProperty(int DispId, const QVariant& Value)
{
    switch (DispId) {
    case DispIdActive:
        // The type must match exactly; an integer or a string such as "true" is rejected rather
        // than converted.
        if (Value.typeId() != QMetaType::Bool)
            throw EOleException(QStringLiteral("Type mismatch: property %1 takes a Boolean.").arg(DispId));
        FActive = Value.toBool();
        return;
    case DispIdSymbol:
        if (Value.typeId() != QMetaType::QString)
            throw EOleException(QStringLiteral("Type mismatch: property %1 (Symbol) takes a string.").arg(DispId));
        FSymbol = Value.toString();
        return;
    case DispIdShowWindow:
        // ShowWindow can only be read; any other id falls through to the unknown-property throw
        // below.
        throw EOleException(QStringLiteral("Property %1 is read-only.").arg(DispId));
    default:
        break;
    }
    throw EOleException(QStringLiteral("Unknown property %1.").arg(DispId));
}

QVariant TQuilletGenericConnector2X::GetProperty(int DispId) const
{
    switch (DispId) {
    case DispIdActive:
        return FActive;
    case DispIdSymbol:
        return FSymbol;
    case DispIdShowWindow:
        return qint32(ShowForEverySymbol() ? 0 : 1);
    default:
        break;
    }
    throw EOleException(QStringLiteral("Unknown property %1.").arg(DispId));
}

void TQuilletGenericConnector2X::Link()
{
    // While inactive, Link records nothing, copies nothing and starts nothing.
    if (!FActive)
        return;
    const QString symbol = FSymbol;
    AddRecent(symbol);
    QStringList done;
    if (CopyToClipboard()) {
        QGuiApplication::clipboard()->setText(symbol);
        done << QStringLiteral("copied to the clipboard");
    }
    // The label is set before the command runs, so that a started command can append its program
    // name to this text.
    LastLinkLabel->SetFullText(QStringLiteral("%1: %2").arg(ShownSymbol(symbol), done.isEmpty() ? QStringLiteral("nothing to do") : done.join(QStringLiteral(", "))));
    RunLinkCommand(symbol);
}

void TQuilletGenericConnector2X::RunLinkCommand(const QString& Symbol)
{
    // On failure the label is overwritten with the failure and start.Problem is thrown. With no
    // command, the label stays as Link set it.
    const TLinkStart start = StartLinkCommand(LinkCommand(), Symbol);
    switch (start.Outcome) {
    case TLinkStart::NoCommand:
        return;
    case TLinkStart::Started:
        LastLinkLabel->SetFullText(LastLinkLabel->FullText() + QStringLiteral(", handed to %1").arg(start.Program));
        return;
    case TLinkStart::UnusableCommand:
        LastLinkLabel->SetFullText(QStringLiteral("%1: the link command cannot be used.").arg(ShownSymbol(Symbol)));
        break;
    case TLinkStart::Refused:
        LastLinkLabel->SetFullText(QStringLiteral("%1: not handed to the link command (%2).").arg(ShownSymbol(Symbol), SymbolRefusal(Symbol)));
        break;
    case TLinkStart::NotStarted:
        LastLinkLabel->SetFullText(QStringLiteral("%1: the link command could not be started.").arg(ShownSymbol(Symbol)));
        break;
    }
    // Only the three failure outcomes break out of the switch to reach this throw.
    throw EOleException(start.Problem);
}

TQuilletGenericConnector2X::TLinkStart TQuilletGenericConnector2X::StartLinkCommand(const QString& CommandLine, const QString& Symbol)
{
    TLinkStart start;
    QStringList items;
    try {
        // An unusable command is reported as an outcome here, not thrown as in LinkArguments.
        items = SplitCommandLine(CommandLine);
    } catch (const EOleException& e) {
        start.Outcome = TLinkStart::UnusableCommand;
        start.Problem = QStringLiteral("The link command cannot be used: %1").arg(e.Message());
        return start;
    }
    // A blank command returns the default-constructed result, which RunLinkCommand handles without
    // throwing.
    if (items.isEmpty())
        return start;
    // The symbol is checked here too, so that a bad symbol becomes the Refused outcome and is not
    // thrown from LinkArguments.
    const QString refusal = SymbolRefusal(Symbol);
    if (!refusal.isEmpty()) {
        start.Outcome = TLinkStart::Refused;
        start.Problem = QStringLiteral("The symbol was not handed to the link command: %1.").arg(refusal);
        return start;
    }
    // LinkArguments splits the command again and inserts the symbol; its own checks cannot fail
    // now.
    items = LinkArguments(CommandLine, Symbol);
    QProcess process;
    process.setProgram(items.first());
    process.setArguments(items.mid(1));
    // Standard input is the null device. The detached process is not waited for, so only a failure
    // to start is seen.
    process.setStandardInputFile(QProcess::nullDevice());
    if (!process.startDetached()) {
        start.Outcome = TLinkStart::NotStarted;
        start.Problem = QStringLiteral("The link command could not start \"%1\": %2").arg(items.first(), process.errorString());
        return start;
    }
    start.Outcome = TLinkStart::Started;
    start.Program = items.first();
    return start;
}

QString TQuilletGenericConnector2X::ShownSymbol(const QString& Symbol)
{
    if (Symbol.isEmpty())
        return QStringLiteral("(empty symbol)");
    // Longer symbols are cut to MaxShownSymbolLength characters plus an ellipsis; the full symbol
    // is still the one linked.
    if (Symbol.size() > MaxShownSymbolLength)
        return Symbol.left(MaxShownSymbolLength) + QChar(0x2026);
    return Symbol;
}

QString TQuilletGenericConnector2X::RecentLine(const QString& Symbol)
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("   ") + ShownSymbol(Symbol);
}

void TQuilletGenericConnector2X::AddSection(QWidget* Section)
{
    layout()->addWidget(Section);
}

void TQuilletGenericConnector2X::AddRecent(const QString& Symbol)
{
    // Both lists hold at most MaxRecentSymbols entries with the newest first, and they are trimmed
    // in step.
    FRecentSymbols.prepend(Symbol);
    while (FRecentSymbols.size() > MaxRecentSymbols)
        FRecentSymbols.removeLast();
    RecentSymbolsList->insertItem(0, RecentLine(Symbol));
    while (RecentSymbolsList->count() > MaxRecentSymbols)
        delete RecentSymbolsList->takeItem(RecentSymbolsList->count() - 1);
}

// ---------------------------------------------------------------------------
// Settings

QString TQuilletGenericConnector2X::LinkCommand() const
{
    return LinkCommandEdit->text();
}

void TQuilletGenericConnector2X::SetLinkCommand(const QString& CommandLine)
{
    LinkCommandEdit->setText(CommandLine);
}

bool TQuilletGenericConnector2X::CopyToClipboard() const
{
    return CopyToClipboardCheck->isChecked();
}

void TQuilletGenericConnector2X::SetCopyToClipboard(bool On)
{
    CopyToClipboardCheck->setChecked(On);
}

bool TQuilletGenericConnector2X::ShowForEverySymbol() const
{
    return ShowWindowCheck->isChecked();
}

void TQuilletGenericConnector2X::SetShowForEverySymbol(bool On)
{
    ShowWindowCheck->setChecked(On);
}

void TQuilletGenericConnector2X::LoadSettings()
{
    if (!FSettings)
        return;
    QStringList problems;
    // FLoading stops the setters' textChanged and toggled signals from writing the values just
    // read back to the settings.
    FLoading = true;
    // Each value is read on its own, so one failure does not stop the others. Problems are
    // gathered and thrown only after FLoading is reset.
    try {
        SetLinkCommand(FSettings->ReadString(SettingsKey, CommandValue, QString()));
    } catch (const ERegistryException& e) {
        problems << e.Message();
    }
    try {
        SetCopyToClipboard(FSettings->ReadInteger(SettingsKey, CopyToClipboardValue, DefaultCopyToClipboard) != 0);
    } catch (const ERegistryException& e) {
        problems << e.Message();
    }
    try {
        SetShowForEverySymbol(FSettings->ReadInteger(SettingsKey, ShowWindowValue, DefaultShowForEverySymbol) != 0);
    } catch (const ERegistryException& e) {
        problems << e.Message();
    }
    FLoading = false;
    if (!problems.isEmpty())
        throw EOleException(QStringLiteral("Some external linking settings could not be read and keep their defaults:\n")
            + problems.join(QLatin1Char('\n')));
}

void TQuilletGenericConnector2X::LinkCommandEditChanged(const QString& Text)
{
    QString error;
    try {
        SplitCommandLine(Text);
    } catch (const EOleException& e) {
        error = e.Message();
    }
    // Example: an unclosed single quote shows "This command cannot be used: a single quote is not
    // closed."; valid text hides the label.
    CommandErrorLabel->setText(error.isEmpty() ? error : QStringLiteral("This command cannot be used: ") + error);
    CommandErrorLabel->setVisible(!error.isEmpty());
    // The text is stored even when it cannot be used, so the user's entry is kept as typed.
    if (FSettings && !FLoading)
        FSettings->WriteString(SettingsKey, CommandValue, Text);
}

void TQuilletGenericConnector2X::StoreInteger(const QString& Name, bool Value)
{
    if (FSettings && !FLoading)
        FSettings->WriteInteger(SettingsKey, Name, Value ? 1 : 0);
}

// ---------------------------------------------------------------------------
// The command line

QStringList TQuilletGenericConnector2X::SplitCommandLine(const QString& CommandLine)
{
    // Blanks and tabs separate words, and quoted parts join the text next to them. Example: a'b
    // c'"d" gives the single word "ab cd".
    QStringList words;
    QString word;
    bool inWord = false; // true once the current word has begun, even if empty ("")
    const int n = CommandLine.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = CommandLine.at(i);
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inWord) {
                words << word;
                word.clear();
                inWord = false;
            }
            continue;
        }
        inWord = true;
        if (c == QLatin1Char('\'')) {
            // Inside single quotes every character is literal, backslashes included.
            const int close = CommandLine.indexOf(QLatin1Char('\''), i + 1);
            if (close < 0)
                throw EOleException(QStringLiteral("a single quote is not closed."));
            word += CommandLine.mid(i + 1, close - i - 1);
            i = close;
        } else if (c == QLatin1Char('"')) {
            for (++i;; ++i) {
                if (i >= n)
                    throw EOleException(QStringLiteral("a double quote is not closed."));
                const QChar q = CommandLine.at(i);
                if (q == QLatin1Char('"'))
                    break;
                // Inside double quotes a backslash escapes only '"' and '\'. Example: "a\b" keeps
                // both characters, giving a\b.
                if (q == QLatin1Char('\\') && i + 1 < n
                    && (CommandLine.at(i + 1) == QLatin1Char('"') || CommandLine.at(i + 1) == QLatin1Char('\\')))
                    ++i;
                word += CommandLine.at(i);
            }
        } else if (c == QLatin1Char('\\')) {
            if (i + 1 >= n)
                throw EOleException(QStringLiteral("the command ends with a backslash."));
            word += CommandLine.at(++i);
        } else {
            word += c;
        }
    }
    // An empty or all-blank line gives no words, while "" alone gives one empty word.
    if (inWord)
        words << word;
    return words;
}

QString TQuilletGenericConnector2X::SymbolRefusal(const QString& Symbol)
{
    if (Symbol.isEmpty())
        return QStringLiteral("the symbol is empty");
    // Checked before the characters, so that a huge symbol costs nothing more.
    if (Symbol.size() > MaxSymbolLength)
        return QStringLiteral("the symbol is longer than %1 bytes").arg(MaxSymbolLength);
    // A leading "-" is refused; without it the symbol could be read as an option by the started
    // program.
    if (Symbol.startsWith(QLatin1Char('-')))
        return QStringLiteral("the symbol begins with \"-\" and would be taken for an option");
    for (const QChar c : Symbol) {
        // Only characters from 0x21 to 0x7E pass, so no blank, control or non-ASCII character
        // reaches an argument.
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F)
            return QStringLiteral("the symbol holds a blank, a control character or a character outside printable ASCII");
    }
    return QString();
}

QStringList TQuilletGenericConnector2X::LinkArguments(const QString& CommandLine, const QString& Symbol)
{
    QStringList items = SplitCommandLine(CommandLine);
    if (items.isEmpty())
        return items;
    // The one place where a symbol becomes an argument: nothing else may pass.
    const QString refusal = SymbolRefusal(Symbol);
    if (!refusal.isEmpty())
        throw EOleException(QStringLiteral("The symbol was not handed to the link command: %1.").arg(refusal));
    bool substituted = false;
    // The loop starts at 1, so the program name is never substituted. Example: notify-send Brenik
    // {symbol} with XYZ gives notify-send, Brenik, XYZ.
    for (int i = 1; i < items.size(); ++i) {
        if (items.at(i).contains(SymbolPlaceholder)) {
            items[i].replace(SymbolPlaceholder, Symbol);
            substituted = true;
        }
    }
    // Example: echo x with XYZ gives echo, x, XYZ.
    if (!substituted)
        items << Symbol;
    return items;
}
