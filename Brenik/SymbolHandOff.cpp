#include "SymbolHandOff.h"

#include <utility>

namespace {

// The installed receiver; lives as long as the program.
TColoredSymbolHandOff& Receiver()
{
    static TColoredSymbolHandOff receiver;
    return receiver;
}

} // namespace

void SetSymbolHandOff(TSymbolHandOff HandOff)
{
    if (!HandOff) {
        Receiver() = nullptr;
        return;
    }
    Receiver() = [handOff = std::move(HandOff)](const QByteArray& Symbol, const QString&) { handOff(Symbol); };
}

void SetColoredSymbolHandOff(TColoredSymbolHandOff HandOff)
{
    Receiver() = std::move(HandOff);
}

bool HasSymbolHandOff()
{
    return static_cast<bool>(Receiver());
}

void HandOffSymbol(const QByteArray& Symbol, const QString& LinkColor)
{
    // A copy, so that a receiver that replaces itself does not destroy the
    // function that is running.
    const TColoredSymbolHandOff receiver = Receiver();
    if (receiver)
        receiver(Symbol, LinkColor);
}
