// The external-linking control: receives the symbols the user clicks in the
// alert grids and hands them to other programs.
//
// The program reaches it the way it would reach a hosted control, through
// property put/get by dispatch identifier and one linking call:
//
//   id  type     meaning
//    1  bool     Active: set true once after creation; while false, Link()
//                does nothing
//   18  QString  Symbol: the symbol to link next
//   19  int      read after each Link(): 0 when the control wants its window
//                shown ("Show this window for every symbol" is on), else 1;
//                read-only
//
// Any other identifier, a value of the wrong type, a write to property 19 or
// a failing linking call raises EOleException with a text for the user.
//
// Link() hands the current Symbol on, in this order: it is put first in the
// list of the last symbols linked (at most MaxRecentSymbols, newest first),
// copied to the clipboard when "Copy symbol to the clipboard" is on, and given
// to the link command when one is set.
//
// The link command is a program and its arguments, split by SplitCommandLine
// (rules there) and started detached, never through a shell: "{symbol}" in an
// argument is replaced by the symbol after the split, so no symbol text can
// add arguments, start other programs or reach a shell. Without "{symbol}" in
// any argument the symbol is appended as the last argument. The program name
// itself is never substituted.
//
// Symbols come from the server, so any bytes are possible. Only a symbol that
// can be nothing but one symbol reaches the link command: 1 to MaxSymbolLength
// characters, each printable ASCII other than the blank ("!" to "~"), and not
// beginning with "-" (which the program would take for an option). Any other
// symbol still goes to the recent list and the clipboard, but the command is
// not started: the window says so and Link() raises EOleException.
//
// The control's own window lets the user set the command and the two options
// and shows the recent symbols; a host may add a section of its own below
// (AddSection). Settings live in the registry store under
// SettingsKey ("Command" as a string, "Copy To Clipboard" and
// "Show Window For Every Symbol" as integers) and are written to the store as
// the user changes them; the store's owner saves the file.
#pragma once

#include "Exceptions.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class TElidedLabel;
class TRegistrySettings;

// An error status of the control; the message is its description.
BRENIK_DECLARE_EXCEPTION(EOleException, Exception)

class TQuilletGenericConnector2X : public QWidget {
    Q_OBJECT
public:
    static constexpr int DispIdActive = 1;
    static constexpr int DispIdSymbol = 18;
    static constexpr int DispIdShowWindow = 19;
    static constexpr int MaxRecentSymbols = 20;
    // The longest symbol handed to the link command, in bytes.
    static constexpr int MaxSymbolLength = 64;
    // The most characters of a symbol shown in the recent list (the rest
    // becomes an ellipsis).
    static constexpr int MaxShownSymbolLength = 80;
    static const QString SettingsKey; // "\Software\Quillet\Brenik Alerts\External Linking"
    // Out of the box a clicked symbol lands on the clipboard and nothing else
    // happens, so a first click surprises no one.
    static constexpr bool DefaultCopyToClipboard = true;
    static constexpr bool DefaultShowForEverySymbol = false;

    // Owner becomes the Qt parent and owns the control. Settings is the
    // registry store the settings are read from by LoadSettings() and written
    // to on change; it is not owned, may be null (settings then last for the
    // run only) and must outlive the control.
    TQuilletGenericConnector2X(QWidget* Owner, TRegistrySettings* Settings);
    ~TQuilletGenericConnector2X() override;
    TQuilletGenericConnector2X(const TQuilletGenericConnector2X&) = delete;
    TQuilletGenericConnector2X& operator=(const TQuilletGenericConnector2X&) = delete;

    // The dispatch interface (virtual so that a host can be tested with a
    // recording control).
    virtual void SetProperty(int DispId, const QVariant& Value);
    virtual QVariant GetProperty(int DispId) const;
    // The linking call.
    virtual void Link();

    // Reads the settings from the store. Every value that can be read is
    // applied; values of an unusable type keep their defaults (and stay in
    // the store untouched until the user changes that setting), and one
    // EOleException then names them all.
    void LoadSettings();

    bool Active() const { return FActive; }
    const QString& Symbol() const { return FSymbol; }
    QString LinkCommand() const;
    void SetLinkCommand(const QString& CommandLine);
    bool CopyToClipboard() const;
    void SetCopyToClipboard(bool On);
    bool ShowForEverySymbol() const;
    void SetShowForEverySymbol(bool On);
    // Newest first; an empty symbol is listed as an empty string.
    const QStringList& RecentSymbols() const { return FRecentSymbols; }

    // Splits a command line into the program (first item) and its arguments.
    // Rules: blanks (spaces, tabs) separate words; inside '...' every
    // character stands for itself; inside "..." only \" and \\ are escapes;
    // outside quotes a backslash makes the next character literal; quoted and
    // plain pieces next to each other form one word, and "" or '' alone is an
    // empty word. An unclosed quote or a backslash at the very end raises
    // EOleException. Blank input gives an empty list.
    static QStringList SplitCommandLine(const QString& CommandLine);

    // Empty when Symbol may be handed to the link command (rule above),
    // otherwise why not, for the user.
    static QString SymbolRefusal(const QString& Symbol);

    // The program and the arguments Link() starts for Symbol under
    // CommandLine (empty when no command is set). A symbol that SymbolRefusal
    // refuses raises EOleException when there is a command.
    static QStringList LinkArguments(const QString& CommandLine, const QString& Symbol);

    // What starting a link command came to.
    struct TLinkStart {
        enum TOutcome { NoCommand, Started, UnusableCommand, Refused, NotStarted };
        TOutcome Outcome = NoCommand;
        QString Program; // Started: the program started
        QString Problem; // the other outcomes: why nothing started, for the user
    };
    // Starts CommandLine for Symbol by the rules above, as Link() does: a
    // command that SplitCommandLine cannot split starts nothing
    // (UnusableCommand), nor does a symbol that SymbolRefusal refuses
    // (Refused); otherwise LinkArguments' program is started detached, never
    // through a shell, with standard input from the null device. Raises
    // nothing.
    static TLinkStart StartLinkCommand(const QString& CommandLine, const QString& Symbol);

    // Symbol as the lists and the last link's line show it: "(empty symbol)"
    // for an empty one, at most MaxShownSymbolLength characters and an
    // ellipsis.
    static QString ShownSymbol(const QString& Symbol);
    // The line of a recent list for Symbol, linked now: the time and
    // ShownSymbol.
    static QString RecentLine(const QString& Symbol);

    // Adds a host's own widget below the control's; the control becomes its
    // Qt parent and owner.
    void AddSection(QWidget* Section);

    // The control's own widgets; owned through the Qt parent.
    QLineEdit* LinkCommandEdit = nullptr;
    QLabel* CommandErrorLabel = nullptr;
    QCheckBox* CopyToClipboardCheck = nullptr;
    QCheckBox* ShowWindowCheck = nullptr;
    QListWidget* RecentSymbolsList = nullptr;
    TElidedLabel* LastLinkLabel = nullptr; // one line, elided to the window's width

private:
    void LinkCommandEditChanged(const QString& Text);
    void StoreInteger(const QString& Name, bool Value);
    void AddRecent(const QString& Symbol);
    void RunLinkCommand(const QString& Symbol);

    TRegistrySettings* FSettings; // not owned
    bool FActive = false;
    QString FSymbol;
    QStringList FRecentSymbols;
    bool FLoading = false; // true while LoadSettings fills the widgets
};
