/*
 * Keeps each symbol's last announcement time: Take decides whether a symbol is fresh and records
 * it, and Sweep drops expired entries as the table grows.
 */
#include "RepeatCooldown.h"

#include <algorithm>

void TRepeatCooldown::SetSeconds(int Seconds)
{
    const qint64 ms = qint64(std::max(Seconds, 0)) * 1000;
    if (ms == FMs)
        return;
    FMs = ms;
    FLast.clear();
    FSweepAt = MinSweepSize;
}

bool TRepeatCooldown::Take(const QByteArray& Symbol, qint64 NowMs)
{
    if (FMs <= 0 || Symbol.isEmpty())
        return true;
    const auto found = FLast.find(Symbol);
    if (found != FLast.end()) {
        if (NowMs - found.value() < FMs)
            return false;
        found.value() = NowMs;
        return true;
    }
    // Sweeping only at FSweepAt spreads its cost: a sweep that leaves 1500 entries sets the next
    // sweep at 3000.
    if (FLast.size() >= FSweepAt)
        Sweep(NowMs);
    FLast.insert(Symbol, NowMs);
    return true;
}

void TRepeatCooldown::Sweep(qint64 NowMs)
{
    FLast.removeIf([&](const QHash<QByteArray, qint64>::iterator& Entry) { return NowMs - Entry.value() >= FMs; });
    FSweepAt = std::max(MinSweepSize, FLast.size() * 2);
}
