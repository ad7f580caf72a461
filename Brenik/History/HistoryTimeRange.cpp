#include "HistoryTimeRange.h"

#include <QDateTime>

#include <algorithm>

namespace {

constexpr qint64 DayMs = 24 * HistoryHourMs;

// Local wall-clock time as milliseconds counted as if it were UTC: plain
// arithmetic on the fields, no daylight saving in it.
qint64 WallMs(QDate Date, QTime Time)
{
    return QDateTime(Date, Time, Qt::UTC).toMSecsSinceEpoch();
}

qint64 LocalOffsetMsAt(qint64 Ms)
{
    return qint64(QDateTime::fromMSecsSinceEpoch(Ms).offsetFromUtc()) * 1000;
}

enum class TOccurrence { Earlier, Later };

// The instant at which local clocks show Wall (WallMs); of two, the one
// Which asks for; in a gap the first instant after it. (QDateTime of Qt 6.4
// makes a time in a gap invalid, and takes the later of two.)
qint64 LocalInstant(qint64 Wall, TOccurrence Which)
{
    // The offsets in force a day around cover both sides of any change of
    // the clocks near Wall.
    const qint64 before = LocalOffsetMsAt(Wall - DayMs);
    const qint64 after = LocalOffsetMsAt(Wall + DayMs);
    std::optional<qint64> found;
    for (const qint64 offset : {before, after}) {
        const qint64 instant = Wall - offset;
        if (LocalOffsetMsAt(instant) != offset)
            continue;
        if (!found || (Which == TOccurrence::Earlier ? instant < *found : instant > *found))
            found = instant;
    }
    if (found)
        return *found;
    // A gap: the clocks jumped from before Wall to after it. The first
    // instant they show later than Wall lies between the readings of Wall
    // under the two offsets.
    qint64 low = Wall - std::max(before, after); // shows earlier than Wall
    qint64 high = Wall - std::min(before, after); // shows later than Wall
    while (high - low > 1) {
        const qint64 middle = low + (high - low) / 2;
        (middle + LocalOffsetMsAt(middle) > Wall ? high : low) = middle;
    }
    return high;
}

qint64 UnitMs(THistoryTimeUnit Unit)
{
    switch (Unit) {
    case THistoryTimeUnit::Day:
        return DayMs;
    case THistoryTimeUnit::Hour:
        return HistoryHourMs;
    case THistoryTimeUnit::Minute:
        return 60 * 1000;
    case THistoryTimeUnit::Second:
        return 1000;
    case THistoryTimeUnit::Millisecond:
        break;
    }
    return 1;
}

// What the time of an ISO 8601 text (after the date) names: the hour, the
// minute, the second or (with a fraction) the millisecond.
THistoryTimeUnit UnitOfTimeText(QStringView Time)
{
    if (Time.endsWith(QLatin1Char('Z')))
        Time.chop(1);
    const qsizetype sign = std::max(Time.lastIndexOf(QLatin1Char('+')), Time.lastIndexOf(QLatin1Char('-')));
    if (sign >= 0)
        Time.truncate(sign);
    if (Time.contains(QLatin1Char('.')) || Time.contains(QLatin1Char(',')))
        return THistoryTimeUnit::Millisecond;
    switch (Time.count(QLatin1Char(':'))) {
    case 0:
        return THistoryTimeUnit::Hour;
    case 1:
        return THistoryTimeUnit::Minute;
    default:
        return THistoryTimeUnit::Second;
    }
}

} // namespace

qint64 HistoryLocalStartMs(QDate Date, QTime Time)
{
    return LocalInstant(WallMs(Date, Time), TOccurrence::Earlier);
}

qint64 HistoryLocalEndMs(QDate Date, QTime Time, THistoryTimeUnit Unit)
{
    // The last millisecond before the next unit begins, in its later
    // occurrence: a To bound in a repeated hour keeps both.
    const qint64 next = Unit == THistoryTimeUnit::Day ? WallMs(Date.addDays(1), QTime(0, 0)) : WallMs(Date, Time) + UnitMs(Unit);
    return LocalInstant(next, TOccurrence::Later) - 1;
}

std::optional<qint64> ParseHistoryTime(const QString& Text, bool EndOfUnit)
{
    const QString text = Text.trimmed();
    const QDate date = text.size() == 10 ? QDate::fromString(text, Qt::ISODate) : QDate();
    if (date.isValid())
        return EndOfUnit ? HistoryLocalEndMs(date, QTime(0, 0), THistoryTimeUnit::Day) : HistoryLocalStartMs(date, QTime(0, 0));
    if (text.size() <= 10)
        return std::nullopt;
    const THistoryTimeUnit unit = UnitOfTimeText(QStringView(text).mid(11));
    const QDateTime given = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (given.isValid() && given.timeSpec() != Qt::LocalTime) {
        // An offset or "Z": one instant, no clocks to follow.
        return given.toMSecsSinceEpoch() + (EndOfUnit ? UnitMs(unit) - 1 : 0);
    }
    // Local time, perhaps one that the clocks skip (which Qt refuses): read
    // the fields as if they were UTC, then place them on the local clocks.
    const QDateTime fields = QDateTime::fromString(text + QLatin1Char('Z'), Qt::ISODateWithMs);
    if (!fields.isValid())
        return std::nullopt;
    return EndOfUnit ? HistoryLocalEndMs(fields.date(), fields.time(), unit) : HistoryLocalStartMs(fields.date(), fields.time());
}

THistoryFilter HistoryFilterAt(THistoryFilter Filter, THistoryRange Range, qint64 NowMs)
{
    switch (Range) {
    case THistoryRange::Fixed:
        break;
    case THistoryRange::Today:
        Filter.FromMs = HistoryLocalStartMs(QDateTime::fromMSecsSinceEpoch(NowMs).date(), QTime(0, 0));
        Filter.ToMs.reset();
        break;
    case THistoryRange::LastHour:
        Filter.FromMs = NowMs - HistoryHourMs;
        Filter.ToMs.reset();
        break;
    }
    return Filter;
}
