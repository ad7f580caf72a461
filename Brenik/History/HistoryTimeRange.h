// Time bounds of searches in the alert history: the one set of rules by which
// the History window and "BrenikAlerts --export-history" turn the times a
// trader gives into UTC milliseconds (THistoryFilter::FromMs and ToMs, both
// inclusive).
//
// Rules:
//   - A bound names a unit of time: a day, an hour, a minute, a second or a
//     millisecond. "From" is the first millisecond of its unit and "To" the
//     last, so "--to 14:00", "--to 2026-03-02" and a To field showing
//     14:00:00 keep an alert received at 14:00:00.001.
//   - Local times follow the clocks: a time that they skip (the hour lost
//     when daylight saving starts) is taken as the first time after the gap;
//     a time that happens twice (the hour repeated when it ends) as its
//     earlier instant for From and its later one for To. So no bound ever
//     refuses a time or drops alerts at a change of the clocks.
//   - "Today" and "Last hour" are relative: they are worked out again at
//     every use from the clock given then, never kept from when they were
//     picked.
//
// Pure functions of their arguments and of the local time zone.
#pragma once

#include "History/HistoryStore.h"

#include <QDate>
#include <QString>
#include <QTime>

#include <optional>

enum class THistoryTimeUnit { Day, Hour, Minute, Second, Millisecond };

// The first millisecond of the local time Date Time (a From bound).
qint64 HistoryLocalStartMs(QDate Date, QTime Time);
// The last millisecond of the Unit that starts at local time Date Time (a To
// bound); Day takes the whole of Date.
qint64 HistoryLocalEndMs(QDate Date, QTime Time, THistoryTimeUnit Unit);

// Reads a --from or --to value: an ISO 8601 date, or date and time, local
// unless it ends in "Z" or an offset. From: the first millisecond of what it
// names; otherwise (To) the last. Nothing when Text is no such date.
std::optional<qint64> ParseHistoryTime(const QString& Text, bool EndOfUnit);

// A time range as the window offers it.
enum class THistoryRange {
    Fixed,    // the filter's own FromMs and ToMs, as they are
    Today,    // from the start of the local day of "now"
    LastHour, // from an hour before "now"
};
constexpr qint64 HistoryHourMs = 60LL * 60 * 1000;

// Filter with the bounds of Range at NowMs (UTC ms); Fixed leaves it as it is.
THistoryFilter HistoryFilterAt(THistoryFilter Filter, THistoryRange Range, qint64 NowMs);
