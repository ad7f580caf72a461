// The road of a clicked symbol out of the alert grids.
//
// The grids do not know who links symbols to other programs; the program shell
// installs that receiver here once at start-up (the external linking window's
// SendSymbol). Until one is installed, and after it is removed with an empty
// function, a hand-off does nothing. Everything runs on the GUI thread.
//
// A hand-off carries the link colour of the window it comes from (a name of
// LinkColorNames in Alerting/AlertSettings.h; empty for a window without one
// and for every other source, such as the History window). There is one
// receiver: one installed with SetColoredSymbolHandOff is given the colour,
// one installed with SetSymbolHandOff gets every symbol without it.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

using TSymbolHandOff = std::function<void(const QByteArray& Symbol)>;
using TColoredSymbolHandOff = std::function<void(const QByteArray& Symbol, const QString& LinkColor)>;

// Installs the receiver of clicked symbols, replacing the one installed by
// either function; an empty function removes it.
void SetSymbolHandOff(TSymbolHandOff HandOff);
void SetColoredSymbolHandOff(TColoredSymbolHandOff HandOff);

// True while a receiver is installed.
bool HasSymbolHandOff();

// Passes Symbol (and LinkColor, for a receiver that takes it) to the
// installed receiver, or does nothing without one. An exception from the
// receiver travels to the caller unchanged.
void HandOffSymbol(const QByteArray& Symbol, const QString& LinkColor = QString());
