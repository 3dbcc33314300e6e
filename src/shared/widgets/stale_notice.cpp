/*
 * Picks the largest whole unit that fits between two times, by integer division, and sets that
 * phrase into the notice's sentence. Both functions get now from the caller, so neither reads the
 * clock.
 */
#include "shared/widgets/stale_notice.h"

#include <QCoreApplication>

namespace StaleNotice {

QString age(const QDateTime &fetchedAt, const QDateTime &now)
{
    // Seconds, not minutes, so that 59:59 is still 59 min and never rounds up to an hour.
    const qint64 seconds = fetchedAt.secsTo(now);
    const qint64 minutes = seconds / 60;
    if (minutes < 1)
        return QCoreApplication::translate("StaleNotice", "a moment ago");
    if (minutes < 60)
        return QCoreApplication::translate("StaleNotice", "%1 min ago").arg(minutes);
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return QCoreApplication::translate("StaleNotice", "%1 h ago").arg(hours);
    // 172,799 s is 2,879 min, then 47 h, and so 1 d.
    return QCoreApplication::translate("StaleNotice", "%1 d ago").arg(hours / 24);
}

QString sentence(const QDateTime &fetchedAt, const QDateTime &now)
{
    return QCoreApplication::translate("StaleNotice", "Showing what this device last saw, %1. It is not live.")
        .arg(age(fetchedAt, now));
}

} // namespace StaleNotice
