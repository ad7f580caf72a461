/*
 * Builds the "Link colours" group box of the External Linking window and drives one
 * TLinkColorTargets through it. The combo picks which colour the edit, the error line and the
 * recent list show. ShowCommand and ShowRecent refresh those views from the targets and
 * FRecentLines, while edits flow back through CommandEdited into SetUserCommand. Link asks the
 * targets to link a symbol, mirrors the result into the recent list and LastLinkLabel, and raises
 * when the start failed. The targets start with empty commands until SetIniCommands and
 * LoadSettings fill them.
 */
#include "LinkColorsPanel.h"

#include "Widgets/PlainLabels.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QVBoxLayout>

TLinkColorsPanel::TLinkColorsPanel(TRegistrySettings* Settings, QWidget* Parent)
    : QGroupBox(QStringLiteral("Link colours"), Parent), FTargets(Settings)
{
    setObjectName(QStringLiteral("LinkColorsPanel"));
    auto* layout = new QVBoxLayout(this);
    // Below the control's own widgets in a window of its size: no room to spare.
    layout->setContentsMargins(6, 2, 6, 2);
    layout->setSpacing(3);

    setToolTip(QStringLiteral("Alert windows given a link colour in their menu hand their symbols to that colour's "
                              "command instead, under the same rules as the link command."));

    auto* row = new QHBoxLayout;
    ColorCombo = new QComboBox(this);
    ColorCombo->setObjectName(QStringLiteral("LinkColorCombo"));
    for (int i = 0; i < LinkColorCount; ++i)
        ColorCombo->addItem(LinkColorIcon(i), LinkColorName(i));
    row->addWidget(ColorCombo);
    CommandEdit = new QLineEdit(this);
    CommandEdit->setObjectName(QStringLiteral("LinkColorCommandEdit"));
    CommandEdit->setAccessibleName(QStringLiteral("Command of the link colour"));
    row->addWidget(CommandEdit, 1);
    layout->addLayout(row);

    CommandErrorLabel = new QLabel(this);
    MakePlainText(CommandErrorLabel);
    CommandErrorLabel->setObjectName(QStringLiteral("LinkColorCommandErrorLabel"));
    CommandErrorLabel->setWordWrap(true);
    CommandErrorLabel->setStyleSheet(QStringLiteral("color: #b00000"));
    CommandErrorLabel->hide();
    layout->addWidget(CommandErrorLabel);

    RecentSymbolsList = new QListWidget(this);
    RecentSymbolsList->setObjectName(QStringLiteral("LinkColorRecentSymbolsList"));
    RecentSymbolsList->setAccessibleName(QStringLiteral("Last symbols linked by the colour"));
    // The list is sized to exactly RecentRowsShown rows of text: with a 16-pixel font height and a
    // 1-pixel frame, 2 rows give 32 + 2 + 4 = 38 pixels.
    const int rows = RecentSymbolsList->fontMetrics().height() * RecentRowsShown;
    RecentSymbolsList->setFixedHeight(rows + 2 * RecentSymbolsList->frameWidth() + 4);
    layout->addWidget(RecentSymbolsList);

    LastLinkLabel = new TElidedLabel(this);
    LastLinkLabel->setObjectName(QStringLiteral("LinkColorLastLinkLabel"));
    layout->addWidget(LastLinkLabel);

    // This is connected only after the items are added, so the first item becoming current during
    // addItem cannot run ShowCommand before CommandEdit exists.
    connect(ColorCombo, &QComboBox::currentIndexChanged, this, [this] {
        ShowCommand();
        ShowRecent();
    });
    connect(CommandEdit, &QLineEdit::textChanged, this, &TLinkColorsPanel::CommandEdited);
    // Shows the first colour, which is current once the combo is filled; the recent lists are
    // still empty, so the list needs no filling yet.
    ShowCommand();
}

TLinkColorsPanel::~TLinkColorsPanel() = default;

int TLinkColorsPanel::ShownColor() const
{
    return ColorCombo->currentIndex();
}

void TLinkColorsPanel::ShowColor(int Color)
{
    ColorCombo->setCurrentIndex(Color);
}

void TLinkColorsPanel::SetIniCommands(const TLinkColorCommands& Commands)
{
    FTargets.SetIniCommands(Commands);
    ShowCommand();
}

void TLinkColorsPanel::LoadSettings()
{
    // Applied values are shown before anything is raised, so the edit reflects the loaded commands
    // even when some failed.
    const QStringList problems = FTargets.LoadSettings();
    ShowCommand();
    if (!problems.isEmpty())
        throw EOleException(QStringLiteral("Some link colour commands could not be read and ZVR.ini's are used:\n")
            + problems.join(QLatin1Char('\n')));
}

void TLinkColorsPanel::ShowCommand()
{
    const int color = ShownColor();
    const QString& ini = FTargets.IniCommand(color);
    // setText emits textChanged; FShowing makes CommandEdited ignore it, so showing a command is
    // not written back to the registry as a user edit.
    FShowing = true;
    CommandEdit->setText(FTargets.UserCommand(color));
    FShowing = false;
    // The placeholder shows through only while the user command is empty, which is exactly when
    // ZVR.ini's command is the one used.
    CommandEdit->setPlaceholderText(ini.isEmpty() ? QStringLiteral("no command: symbols are only listed and copied")
                                                  : QStringLiteral("ZVR.ini: ") + ini);
    CommandEdit->setToolTip(ini.isEmpty() ? QString() : QStringLiteral("Empty: ZVR.ini's command, ") + ini);
    ShowCommandError();
}

void TLinkColorsPanel::ShowCommandError()
{
    const int color = ShownColor();
    QString error;
    try {
        // The command in effect is checked, not the edit's text, so an empty edit is judged by
        // ZVR.ini's command; only an EOleException from the split counts as an error.
        TQuilletGenericConnector2X::SplitCommandLine(FTargets.Command(color));
    } catch (const EOleException& e) {
        error = e.Message();
    }
    CommandErrorLabel->setText(error.isEmpty() ? error : QStringLiteral("This command cannot be used: ") + error);
    CommandErrorLabel->setVisible(!error.isEmpty());
}

void TLinkColorsPanel::ShowRecent()
{
    RecentSymbolsList->clear();
    // The list is rebuilt from FRecentLines, which keeps each colour's lines while another colour
    // is shown.
    RecentSymbolsList->addItems(FRecentLines[ShownColor()]);
}

void TLinkColorsPanel::CommandEdited(const QString& Text)
{
    if (FShowing)
        return;
    FTargets.SetUserCommand(ShownColor(), Text);
    ShowCommandError();
}

void TLinkColorsPanel::Link(int Color, const QString& Symbol, bool CopyToClipboard)
{
    using TLinkStart = TQuilletGenericConnector2X::TLinkStart;
    // FTargets.Link checks Color, so the arrays below are indexed only with a valid colour.
    const TLinkStart start = FTargets.Link(Color, Symbol, CopyToClipboard);

    QStringList& lines = FRecentLines[Color];
    // Kept in step with the targets' recent list (same prepend, same limit), but this list holds
    // the display line with its time.
    lines.prepend(TQuilletGenericConnector2X::RecentLine(Symbol));
    while (lines.size() > TLinkColorTargets::MaxRecentSymbols)
        lines.removeLast();
    // Only the visible list is updated in place, trimmed to the same limit; the other colours'
    // lines appear through ShowRecent when they are picked.
    if (Color == ShownColor()) {
        RecentSymbolsList->insertItem(0, lines.first());
        while (RecentSymbolsList->count() > TLinkColorTargets::MaxRecentSymbols)
            delete RecentSymbolsList->takeItem(RecentSymbolsList->count() - 1);
    }

    QStringList done;
    if (CopyToClipboard)
        done << QStringLiteral("copied to the clipboard");
    // NoCommand adds nothing, so a link with no command and no copying reads "nothing to do"; any
    // outcome other than Started reports its Problem.
    switch (start.Outcome) {
    case TLinkStart::NoCommand:
        break;
    case TLinkStart::Started:
        done << QStringLiteral("handed to %1").arg(start.Program);
        break;
    default:
        done << QStringLiteral("nothing started (%1)").arg(start.Problem);
        break;
    }
    // For example, "Red: <symbol>: copied to the clipboard, handed to <program>".
    LastLinkLabel->SetFullText(QStringLiteral("%1: %2: %3")
                                   .arg(LinkColorName(Color), TQuilletGenericConnector2X::ShownSymbol(Symbol),
                                        done.isEmpty() ? QStringLiteral("nothing to do") : done.join(QStringLiteral(", "))));
    // The exception is raised last, after the recent lists and the label are updated, so a failed
    // start is still recorded and shown.
    if (start.Outcome != TLinkStart::NoCommand && start.Outcome != TLinkStart::Started)
        throw EOleException(QStringLiteral("%1 link colour: %2").arg(LinkColorName(Color), start.Problem));
}
