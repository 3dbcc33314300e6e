#include "data/db/timestamps.h"

#include <stdexcept>

namespace Timestamps {

QString format(const QDateTime &local)
{
    // QDateTime keeps milliseconds only, so the microsecond digits never apply here.
    return local.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QString now()
{
    return format(QDateTime::currentDateTime());
}

QDateTime parse(const QString &text)
{
    QDateTime value = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (value.isValid())
        return value;

    // A local time written before the clocks went forward, or in another zone, can name
    // an hour that does not exist here now. It is read with the offset in force just
    // before that hour, so it lands where the clock would have shown it.
    const qsizetype split = text.indexOf(QLatin1Char('T'));
    const QDate date = QDate::fromString(text.left(split), Qt::ISODate);
    const QTime time = QTime::fromString(text.mid(split + 1), Qt::ISODateWithMs);
    if (split < 0 || !date.isValid() || !time.isValid())
        throw std::invalid_argument("not an ISO 8601 date and time: " + text.toStdString());
    const QDateTime asUtc(date, time, Qt::UTC);
    const int offsetBefore = asUtc.addDays(-1).toLocalTime().offsetFromUtc();
    return asUtc.addSecs(-offsetBefore).toLocalTime();
}

} // namespace Timestamps
