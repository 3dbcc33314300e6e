/*
 * Turns a job record, a loose map of values, into the texts and the colour of a board tile, and a
 * width into a number of columns. BoardTiles::job gathers the tile's parts into one map for QML;
 * it makes the status text first and picks the colour from that same text. No state is kept, so a
 * result depends on the arguments alone.
 */
#include "features/board/board_format.h"

#include <QStringList>

namespace BoardFormat {

namespace {

// A key held with a null value counts as missing, so both cases get the caller's fallback.
bool present(const QVariantMap &record, const QString &key)
{
    return record.contains(key) && !record.value(key).isNull();
}

} // namespace

QString plate(const QVariantMap &job)
{
    return present(job, QStringLiteral("plate_number")) ? job.value(QStringLiteral("plate_number")).toString()
                                                        : QStringLiteral("—");
}

QString customer(const QVariantMap &job)
{
    return present(job, QStringLiteral("customer")) ? job.value(QStringLiteral("customer")).toString() : QString();
}

QString status(const QVariantMap &job)
{
    return present(job, QStringLiteral("status")) ? job.value(QStringLiteral("status")).toString()
                                                  : QStringLiteral("null");
}

QString footLine(const QVariantMap &job)
{
    QStringList parts;
    if (present(job, QStringLiteral("bay")))
        parts.append(QStringLiteral("Bay ") + job.value(QStringLiteral("bay")).toString());
    if (present(job, QStringLiteral("lead_technician")))
        parts.append(job.value(QStringLiteral("lead_technician")).toString());
    return parts.join(QStringLiteral(" · "));
}

QColor statusColour(const QString &status)
{
    if (status == QLatin1String("Awaiting Approval") || status == QLatin1String("Awaiting Parts"))
        return QColor::fromRgba(0xFFB3402F);
    if (status == QLatin1String("In Progress"))
        return QColor::fromRgba(0xFFFF8B0E);
    if (status == QLatin1String("Ready"))
        return QColor::fromRgba(0xFF1A6B45);
    // Any other status ends here, also the "null" that status() gives for a job without one.
    return QColor::fromRgba(0xFF0E3D5C);
}

int columnsFor(qreal width)
{
    // Tested from the widest down, so the first match wins: 1200 fails 1400, passes 1000 and gives
    // 3.
    if (width >= 1400)
        return 4;
    if (width >= 1000)
        return 3;
    if (width >= 640)
        return 2;
    return 1;
}

} // namespace BoardFormat

BoardTiles::BoardTiles(QObject *parent)
    : QObject(parent)
{
}

QVariantMap BoardTiles::job(const QVariantMap &job)
{
    const QString status = BoardFormat::status(job);
    return {{QStringLiteral("plate"), BoardFormat::plate(job)},
            {QStringLiteral("customer"), BoardFormat::customer(job)},
            {QStringLiteral("status"), status},
            {QStringLiteral("colour"), BoardFormat::statusColour(status)},
            {QStringLiteral("foot"), BoardFormat::footLine(job)}};
}
