// TRateLimiter: lets something happen at most once per interval.
//
// Rules: TryTake(Now) succeeds when nothing was taken yet or Interval
// milliseconds or more have passed since the last success, and then counts
// Now as the last success. WaitMs(Now) tells how long until TryTake would
// succeed (0: now). Now is any monotonic millisecond count, given by the
// caller so that tests move the clock themselves.
//
// Pure logic.
#pragma once

#include <QtGlobal>

class TRateLimiter {
public:
    explicit TRateLimiter(qint64 IntervalMs) : FIntervalMs(IntervalMs) {}

    bool TryTake(qint64 NowMs);
    qint64 WaitMs(qint64 NowMs) const;
    qint64 IntervalMs() const { return FIntervalMs; }

private:
    qint64 FIntervalMs;
    bool FTaken = false;
    qint64 FLastMs = 0;
};
