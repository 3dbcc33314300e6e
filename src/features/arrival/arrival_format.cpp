/*
 * Turns visit and search-hit records, held as variant maps, into the short texts and the flag that
 * a tile or row shows. The waiting time runs from the arrival text through arrivalTime to seconds,
 * which shortWait words and longWait compares with the limit. ArrivalTiles bundles the results
 * into one map per record for QML. Nothing here keeps state, and the current time comes in as an
 * argument.
 */
#include "features/arrival/arrival_format.h"

#include "shared/widgets/detail_line.h"

#include <QStringList>

namespace ArrivalFormat {

namespace {

// A field's text form; null and missing give the empty text.
QString textOf(const QVariantMap &record, const QString &key)
{
    const QVariant value = record.value(key);
    return value.isNull() ? QString() : value.toString();
}

// A key that holds null counts as absent, so callers show their placeholder for it.
bool present(const QVariantMap &record, const QString &key)
{
    return record.contains(key) && !record.value(key).isNull();
}

std::optional<qint64> waitedSeconds(const QVariantMap &visit, const QDateTime &now)
{
    const auto arrived = arrivalTime(visit.value(QStringLiteral("arrived_at")));
    if (!arrived)
        return std::nullopt;
    // secsTo compares both times in UTC, so an arrival written with an offset can be measured
    // against a local clock.
    return arrived->secsTo(now);
}

} // namespace

std::optional<QDateTime> arrivalTime(const QVariant &arrivedAt)
{
    if (arrivedAt.isNull())
        return std::nullopt;
    const QString text = arrivedAt.toString().trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // Qt reads a text without a zone as local time, and one with "Z" or an offset as such.
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    // fromString reports unreadable text through an invalid value, which must become nullopt
    // before anyone does arithmetic with it.
    if (!time.isValid())
        return std::nullopt;
    return time;
}

QString shortWait(qint64 seconds)
{
    // Integer division cuts towards zero, as the whole units must.
    const qint64 minutes = seconds / 60;
    const qint64 hours = minutes / 60;
    // For example, 3725 seconds are 62 whole minutes, which gives "1h 2m"; 3599 seconds stay below
    // the hour and give "59m".
    if (hours > 0)
        return QStringLiteral("%1h %2m").arg(hours).arg(minutes % 60);
    return QStringLiteral("%1m").arg(minutes);
}

bool longWait(qint64 seconds)
{
    // Compares cut minutes, in step with the text shown: 1199 seconds are 19 minutes and not long,
    // 1200 are 20 and long.
    return seconds / 60 >= longWaitMinutes;
}

QString badge(const QVariantMap &visit)
{
    return present(visit, QStringLiteral("queue_position")) ? visit.value(QStringLiteral("queue_position")).toString()
                                                            : QStringLiteral("–");
}

QString plate(const QVariantMap &visit)
{
    return present(visit, QStringLiteral("plate_number")) ? visit.value(QStringLiteral("plate_number")).toString()
                                                          : QStringLiteral("—");
}

QString customerLine(const QVariantMap &visit)
{
    return DetailLine::join({textOf(visit, QStringLiteral("customer")), textOf(visit, QStringLiteral("vehicle_model"))});
}

QString detailLine(const QVariantMap &visit, const QDateTime &now)
{
    // The status goes in as the server wrote it, with no placeholder of our own.
    QStringList parts{visit.value(QStringLiteral("status")).toString()};
    // Tests whether a wait is known, not its size, so a fresh arrival still reads "waiting 0m".
    if (const auto waited = waitedSeconds(visit, now))
        parts.append(QStringLiteral("waiting ") + shortWait(*waited));
    parts.append(textOf(visit, QStringLiteral("source")));
    return DetailLine::join(parts);
}

bool flagged(const QVariantMap &visit, const QDateTime &now)
{
    const auto waited = waitedSeconds(visit, now);
    // A visit without a readable arrival time is not flagged.
    return waited && longWait(*waited);
}

QString hitTitle(const QVariantMap &hit)
{
    return present(hit, QStringLiteral("plate_number")) ? hit.value(QStringLiteral("plate_number")).toString()
                                                        : hit.value(QStringLiteral("name")).toString();
}

QString hitSubtitle(const QVariantMap &hit)
{
    QStringList parts;
    if (present(hit, QStringLiteral("customer_name")))
        parts.append(hit.value(QStringLiteral("customer_name")).toString());
    // The model appears only behind a make; trimming removes the space left over when the model is
    // missing.
    if (present(hit, QStringLiteral("make")))
        parts.append((hit.value(QStringLiteral("make")).toString() + QLatin1Char(' ') + textOf(hit, QStringLiteral("model")))
                         .trimmed());
    return parts.join(QStringLiteral(" · "));
}

} // namespace ArrivalFormat

ArrivalTiles::ArrivalTiles(QObject *parent)
    : QObject(parent)
{
}

QVariantMap ArrivalTiles::visit(const QVariantMap &visit, const QDateTime &now)
{
    // Detail and flag get the same time, so the wait shown and its flag agree. QML reads the
    // values by these key names.
    return {{QStringLiteral("badge"), ArrivalFormat::badge(visit)},
            {QStringLiteral("plate"), ArrivalFormat::plate(visit)},
            {QStringLiteral("customerLine"), ArrivalFormat::customerLine(visit)},
            {QStringLiteral("detail"), ArrivalFormat::detailLine(visit, now)},
            {QStringLiteral("flagged"), ArrivalFormat::flagged(visit, now)}};
}

QVariantMap ArrivalTiles::hit(const QVariantMap &hit)
{
    return {{QStringLiteral("title"), ArrivalFormat::hitTitle(hit)},
            {QStringLiteral("subtitle"), ArrivalFormat::hitSubtitle(hit)}};
}
