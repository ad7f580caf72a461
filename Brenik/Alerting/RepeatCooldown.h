// TRepeatCooldown: "Repeat a symbol after..." - the same symbol alerts the
// user of one window (sound, speech, notification) at most once every so
// many seconds, however often it alerts; its rows appear all the same.
//
// Rules:
//   - Seconds 0 (the default): every alert is fresh and nothing is kept.
//   - Otherwise Take(Symbol, Now) says whether Symbol is fresh - not
//     announced within the last Seconds - and, when it is, records Now as its
//     announcement. A symbol that alerts every second under a 60-second
//     cooldown is announced at 0, 60, 120 s...: it is re-armed every Seconds,
//     not held back for as long as it keeps alerting.
//   - An empty symbol (an alert without one) is always fresh: there is
//     nothing to tell it by.
//   - Now is any monotonic millisecond count, given by the caller so that
//     tests move the clock themselves.
//   - Memory: one entry per symbol announced; entries older than Seconds are
//     swept whenever the table has doubled since the last sweep, so it holds
//     about twice the symbols announced within one cooldown at most.
//   - A new number of seconds forgets every announcement.
//
// Cost: one hash lookup per symbol of an alert, no allocation once a symbol
// is known. Pure logic.
#pragma once

#include <QByteArray>
#include <QHash>

class TRepeatCooldown {
public:
    // Negative counts as 0.
    void SetSeconds(int Seconds);
    int Seconds() const { return int(FMs / 1000); }
    bool Active() const { return FMs > 0; }

    bool Take(const QByteArray& Symbol, qint64 NowMs);

    // Symbols remembered (for tests of the sweep).
    qsizetype Remembered() const { return FLast.size(); }

private:
    void Sweep(qint64 NowMs);

    qint64 FMs = 0;
    QHash<QByteArray, qint64> FLast; // symbol -> when it was last announced
    qsizetype FSweepAt = MinSweepSize;
    static constexpr qsizetype MinSweepSize = 1024;
};
