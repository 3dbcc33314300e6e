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
    if (!value.isValid())
        throw std::invalid_argument("not an ISO 8601 date and time: " + text.toStdString());
    return value;
}

} // namespace Timestamps
