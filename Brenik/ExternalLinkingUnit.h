// The external linking window: hosts the external-linking control and passes
// it every symbol the user clicks in an alert grid.
//
// One instance exists; the program creates it at start-up without a parent and
// destroys it at shut-down, before the main window. It starts hidden, its
// placement is not saved, and closing it only hides it (Qt's own way
// with a window that is not deleted on close: the close is never refused). The window owns the
// control (Qt child, filling the window). If the control cannot be created the
// error box says so, the window holds only the panel below, and SendSymbol
// without a link colour does nothing.
//
// Below the control's own widgets (or alone, without the control) the window
// holds the link colours' panel (Linking/LinkColorsPanel.h): symbols clicked
// in a window with a link colour go to that colour's target instead of the
// control (rules: Linking/LinkColors.h).
#pragma once

#include <QByteArray>
#include <QWidget>
#include <functional>

class TLinkColorsPanel;
class TQuilletGenericConnector2X;
class TRegistrySettings;

class TExternalLinkingWindow : public QWidget {
    Q_OBJECT
public:
    // Makes the control with Owner as its parent; may raise.
    using TConnectorFactory = std::function<TQuilletGenericConnector2X*(QWidget* Owner, TRegistrySettings* Settings)>;

    // Settings: the registry store the control keeps its settings in; not
    // owned, may be null, must outlive the window. Factory: how the control is
    // made; empty = the real control.
    explicit TExternalLinkingWindow(TRegistrySettings* Settings = nullptr, TConnectorFactory Factory = {});
    ~TExternalLinkingWindow() override;
    TExternalLinkingWindow(const TExternalLinkingWindow&) = delete;
    TExternalLinkingWindow& operator=(const TExternalLinkingWindow&) = delete;

    // Shows the window and brings it to the front, then, if it is minimised,
    // restores it. The first time, it is placed wholly inside the screen's
    // available area (Widgets/ScreenPlacement.h).
    void ShowAndRestore();

    // Sets the control's Symbol to Symbol (Latin-1 bytes), makes the linking
    // call, reads property 19 and calls ShowAndRestore when it reads 0. A
    // failing step raises EOleException and skips the rest. Does nothing
    // when the control could not be created.
    void SendSymbol(const QByteArray& Symbol);
    // The same for a symbol clicked in a window of link colour LinkColor:
    // empty (or not a link colour) is the call above; a colour links the
    // symbol by that colour's target (TLinkColorsPanel::Link; copied to the
    // clipboard as the control's option says, or, without the control, as
    // it does by default), then shows the window as above when the control's
    // "Show this window for every symbol" is on. A failure raises
    // EOleException and skips the showing.
    void SendSymbol(const QByteArray& Symbol, const QString& LinkColor);

    // The hosted control, or null when it could not be created; owned by the
    // window.
    TQuilletGenericConnector2X* Connector() const { return FConnector; }
    // The link colours' panel; owned by the window (Qt child), never null.
    TLinkColorsPanel* LinkColors() const { return FLinkColors; }

    // Client size at creation.
    static constexpr int InitialWidth = 443;
    static constexpr int InitialHeight = 440;

private:
    void FormCreate(TRegistrySettings* Settings, const TConnectorFactory& Factory);

    TQuilletGenericConnector2X* FConnector = nullptr; // Qt child of this window
    TLinkColorsPanel* FLinkColors = nullptr; // Qt child of the control, or of this window without one
    bool FPlaced = false; // placed inside the screen at its first opening
};
