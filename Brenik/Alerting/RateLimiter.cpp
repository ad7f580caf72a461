/*
 * A take succeeds once the interval since the last success has run out, and always before the
 * first success.
 */
#include "RateLimiter.h"

#include <algorithm>

bool TRateLimiter::TryTake(qint64 NowMs)
{
    if (WaitMs(NowMs) > 0)
        return false;
    FTaken = true;
    FLastMs = NowMs;
    return true;
}

qint64 TRateLimiter::WaitMs(qint64 NowMs) const
{
    if (!FTaken)
        return 0;
    return std::max<qint64>(0, FLastMs + FIntervalMs - NowMs);
}
