/*
 * Builds a window that hosts a linking connector control, made by the given factory or directly,
 * and a link-colours panel. When the connector cannot be made, the error is shown in a box and the
 * window still opens, holding only the panel. SendSymbol without a colour passes the symbol to the
 * connector. With a known colour it goes through the panel instead.
 */
#include "ExternalLinkingUnit.h"

#include "ErrorBox.h"
#include "Exceptions.h"
#include "QuilletGenericConnector2Proj1_TLB.h"
#include "Linking/LinkColorsPanel.h"
#include "Widgets/ScreenPlacement.h"

#include <QVBoxLayout>

#include <memory>

TExternalLinkingWindow::TExternalLinkingWindow(TRegistrySettings* Settings, TConnectorFactory Factory)
    : QWidget(nullptr)
{
    setObjectName(QStringLiteral("ExternalLinkingWindow"));
    setWindowTitle(QStringLiteral("External Linking Window"));
    resize(InitialWidth, InitialHeight);
    FormCreate(Settings, Factory);
}

TExternalLinkingWindow::~TExternalLinkingWindow() = default;

void TExternalLinkingWindow::FormCreate(TRegistrySettings* Settings, const TConnectorFactory& Factory)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    RunShowingErrors([&] {
        try {
            // The unique_ptr owns the control until every step has passed, so a throw before
            // release deletes it and FConnector stays null.
            std::unique_ptr<TQuilletGenericConnector2X> connector(
                Factory ? Factory(this, Settings) : new TQuilletGenericConnector2X(this, Settings));
            Assert(connector != nullptr, "ExternalLinkingUnit");
            connector->setParent(this);
            connector->SetProperty(TQuilletGenericConnector2X::DispIdActive, true);
            layout->addWidget(connector.get());
            FConnector = connector.release();
        } catch (const std::exception& e) {
            // The wrapped message is shown by RunShowingErrors, which swallows it, so construction
            // goes on without a connector.
            throw Exception(QStringLiteral("The external linking control could not be created; symbols are not linked. ")
                + ExceptionMessage(e));
        }
    });
    if (FConnector)
        RunShowingErrors([&] { FConnector->LoadSettings(); });

    FLinkColors = new TLinkColorsPanel(Settings, this);
    // Without a connector the panel goes straight into the layout, so colour linking still works.
    if (FConnector)
        FConnector->AddSection(FLinkColors);
    else
        layout->addWidget(FLinkColors);
    RunShowingErrors([&] { FLinkColors->LoadSettings(); });
}

void TExternalLinkingWindow::ShowAndRestore()
{
    if (!FPlaced) {
        // Its first opening: wholly inside the screen, not partly below it.
        FPlaced = true;
        PlaceInsideScreen(this);
    }
    show();
    raise();
    activateWindow();
    if (windowState() & Qt::WindowMinimized)
        setWindowState(windowState() & ~Qt::WindowMinimized);
}

void TExternalLinkingWindow::SendSymbol(const QByteArray& Symbol)
{
    if (!FConnector)
        return;
    FConnector->SetProperty(TQuilletGenericConnector2X::DispIdSymbol, QString::fromLatin1(Symbol));
    FConnector->Link();
    // The window is brought forward only while the connector's ShowWindow property reads 0.
    if (FConnector->GetProperty(TQuilletGenericConnector2X::DispIdShowWindow).toInt() == 0)
        ShowAndRestore();
}

void TExternalLinkingWindow::SendSymbol(const QByteArray& Symbol, const QString& LinkColor)
{
    const int color = LinkColorIndex(LinkColor);
    // A colour name that gives no index falls back to plain linking through the connector.
    if (color < 0) {
        SendSymbol(Symbol);
        return;
    }
    // Without a connector the default clipboard setting is used.
    const bool copy = FConnector ? FConnector->CopyToClipboard() : TQuilletGenericConnector2X::DefaultCopyToClipboard;
    FLinkColors->Link(color, QString::fromLatin1(Symbol), copy);
    if (FConnector && FConnector->ShowForEverySymbol())
        ShowAndRestore();
}
