/*
 * Builds the alert window's title by appending the paused, disconnected and filtered suffixes to
 * the caption; the disconnected text comes from DisconnectedText.
 */
#include "WindowTitle.h"

QString DisconnectedText(const QDateTime& Since)
{
    if (!Since.isValid())
        return QString();
    // The time is converted to local time and only hh:mm:ss is kept, so the date is dropped.
    return QStringLiteral("disconnected since %1").arg(Since.toLocalTime().time().toString(QStringLiteral("hh:mm:ss")));
}

QString AlertWindowTitle(const QString& Caption, const TWindowTitleState& State)
{
    QString title = Caption;
    if (State.Paused)
        title += QStringLiteral(" (paused, %1 new)").arg(State.NewWhilePaused);
    if (State.DisconnectedSince.isValid())
        title += QStringLiteral(" (") + DisconnectedText(State.DisconnectedSince) + QLatin1Char(')');
    if (State.Filtered)
        title += QStringLiteral(" [filtered]");
    return title;
}
