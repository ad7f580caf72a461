// The "Link colours" part of the External Linking window (rules of the
// colours and their targets: Linking/LinkColors.h).
//
// One colour at a time, picked in ColorCombo (a swatch and the colour's
// name): its command in CommandEdit - the user's own; empty shows ZVR.ini's
// command as the placeholder, which is then the one used - with a line under
// it when the command cannot be split, and its recent symbols, newest first,
// in RecentSymbolsList. LastLinkLabel says what the last coloured link did,
// naming its colour. Texts from the server are shown as plain text, and a
// long symbol never widens the window.
//
// Owned by the External Linking window (Qt child, through the control when
// there is one); owns its targets.
#pragma once

#include "Linking/LinkColors.h"

#include <QGroupBox>

#include <array>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class TElidedLabel;
class TRegistrySettings;

class TLinkColorsPanel : public QGroupBox {
    Q_OBJECT
public:
    // The height of the recent list, in its rows: the control's own list
    // keeps the rest of the window.
    static constexpr int RecentRowsShown = 2;

    // Settings: as for TLinkColorTargets.
    TLinkColorsPanel(TRegistrySettings* Settings, QWidget* Parent);
    ~TLinkColorsPanel() override;
    TLinkColorsPanel(const TLinkColorsPanel&) = delete;
    TLinkColorsPanel& operator=(const TLinkColorsPanel&) = delete;

    const TLinkColorTargets& Targets() const { return FTargets; }
    // ZVR.ini's commands (ReadLinkColorCommands).
    void SetIniCommands(const TLinkColorCommands& Commands);
    // Reads the user's commands (TLinkColorTargets::LoadSettings); raises
    // EOleException naming the values that could not be read, after applying
    // the others.
    void LoadSettings();

    // Links Symbol by Color's target and says what it did in LastLinkLabel
    // and the colour's recent list. When its command starts nothing for a
    // fault (a command that cannot be used or started, a refused symbol),
    // raises EOleException saying so with the colour's name.
    void Link(int Color, const QString& Symbol, bool CopyToClipboard);

    // The colour the edit and the list show (0 to LinkColorCount - 1).
    int ShownColor() const;
    void ShowColor(int Color);

    // Owned through the Qt parent (this).
    QComboBox* ColorCombo = nullptr;
    QLineEdit* CommandEdit = nullptr;
    QLabel* CommandErrorLabel = nullptr;
    QListWidget* RecentSymbolsList = nullptr;
    TElidedLabel* LastLinkLabel = nullptr;

private:
    void ShowCommand();
    void ShowCommandError();
    void ShowRecent();
    void CommandEdited(const QString& Text);

    TLinkColorTargets FTargets;
    // Each colour's recent list as shown (with the time of each link),
    // parallel to FTargets.RecentSymbols.
    std::array<QStringList, LinkColorCount> FRecentLines;
    bool FShowing = false; // true while the edit is filled from the targets
};
