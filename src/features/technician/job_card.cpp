/*
 * Turns job and operation records, held as loosely typed maps, into the texts, decisions and
 * request arguments of a technician's screen. The functions keep no state: each works from what it
 * is handed, with small helpers that look at a value's type before believing it. Approval feeds
 * both detailLine and side, and clockArgs and clockLabel take an action word such as clockAction
 * returns. JobLogic gives QML the same decisions.
 */
#include "features/technician/job_card.h"

#include "shared/widgets/detail_line.h"
#include "shared/widgets/write_words.h"

#include <QCoreApplication>
#include <QMetaType>

#include <cmath>

namespace {

// Free functions have no QObject::tr, so the translation context is named here; renaming it would
// cut these texts off from their existing translations.
QString tr(const char *text)
{
    return QCoreApplication::translate("JobCard", text);
}

QString text(const QVariantMap &record, const QString &key)
{
    const QVariant value = record.value(key);
    return value.isNull() ? QString() : value.toString();
}

bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// The flags the server sends as 0 or 1: a boolean, a text "1" or anything else is not 1.
bool isOne(const QVariant &value)
{
    return isNumber(value) && value.toDouble() == 1.0;
}

} // namespace

namespace JobCard {

QString plate(const QVariantMap &job)
{
    const QVariant value = job.value(QStringLiteral("plate_number"));
    return value.isValid() && !value.isNull() ? value.toString() : QStringLiteral("—");
}

bool isComeback(const QVariantMap &job)
{
    return isOne(job.value(QStringLiteral("is_comeback")));
}

bool isApproved(const QVariantMap &operation)
{
    return isOne(operation.value(QStringLiteral("is_approved")));
}

bool isMine(const QVariantMap &operation)
{
    const QVariant mine = operation.value(QStringLiteral("mine"));
    // toBool alone would also accept the number 1 or the text "true", so the type is tested first.
    return mine.typeId() == QMetaType::Bool && mine.toBool();
}

QVariantList myOperations(const QVariantMap &job)
{
    QVariantList mine;
    for (const QVariant &operation : job.value(QStringLiteral("operations")).toList()) {
        // An entry that is not a map becomes an empty one, which isMine turns down.
        const QVariantMap record = operation.toMap();
        if (isMine(record))
            mine.append(record);
    }
    return mine;
}

QString minutesText(const QVariant &actualMinutes)
{
    const double minutes = isNumber(actualMinutes) ? actualMinutes.toDouble() : 0.0;
    // Written as a negation so that NaN, for which every such comparison is false, gives no text
    // either, just as negative minutes do.
    if (!(minutes > 0))
        return {};
    // std::round takes halves away from zero.
    return tr("%1 min so far").arg(qint64(std::round(minutes)));
}

// An operation with status "Pending", 12.5 minutes and is_approved 0 hands "Pending", "13 min so
// far" and "not approved" to the join.
QString detailLine(const QVariantMap &operation)
{
    QStringList parts{text(operation, QStringLiteral("status"))};
    const QString minutes = minutesText(operation.value(QStringLiteral("actual_minutes")));
    if (!minutes.isEmpty())
        parts.append(minutes);
    if (!isApproved(operation))
        parts.append(tr("not approved"));
    return DetailLine::join(parts);
}

Side side(const QVariantMap &operation)
{
    // Completion is tested before approval, so a finished operation without approval is completed,
    // not locked.
    if (text(operation, QStringLiteral("status")) == QLatin1String("Completed"))
        return Side::completed;
    return isApproved(operation) ? Side::clock : Side::locked;
}

QString clockAction(const QVariantMap &operation)
{
    return operation.value(QStringLiteral("running_since")).isNull() ? QStringLiteral("start") : QStringLiteral("pause");
}

QJsonObject clockArgs(const QVariantMap &job, const QVariantMap &operation, const QString &action)
{
    return {{QStringLiteral("job_card"), QJsonValue::fromVariant(job.value(QStringLiteral("name")))},
            {QStringLiteral("row_name"), QJsonValue::fromVariant(operation.value(QStringLiteral("name")))},
            {QStringLiteral("action"), action}};
}

QString clockWord(const QString &action)
{
    if (action == QLatin1String("start"))
        return tr("Start");
    if (action == QLatin1String("pause"))
        return tr("Pause");
    if (action == QLatin1String("complete"))
        return tr("Done");
    return action;
}

QString clockLabel(const QString &action, const QVariantMap &operation)
{
    return clockWord(action) + QStringLiteral(" · ") + text(operation, QStringLiteral("description"));
}

QJsonObject noteArgs(const QVariantMap &job, const QString &note)
{
    return {{QStringLiteral("job_card"), QJsonValue::fromVariant(job.value(QStringLiteral("name")))},
            {QStringLiteral("note"), note.trimmed()}};
}

QString noteProblem(const QString &typed)
{
    // Trims as noteArgs does, so a note that passes here is not empty once it is sent.
    return typed.trimmed().isEmpty() ? tr("The note is empty. Write what the advisor needs to know.") : QString();
}

QString noteLabel(const QVariantMap &job, const QString &note)
{
    // The note's own first words tell one note on a car from the next.
    const QString plateText = text(job, QStringLiteral("plate_number"));
    const QString start = WriteWords::beginning(note);
    // Both values go in with one arg call: in chained calls, a plate that held "%2" would itself
    // be filled with the note's words.
    return start.isEmpty() ? tr("Note on %1").arg(plateText) : tr("Note on %1 · “%2”").arg(plateText, start);
}

QColor statusChipColor(const QString &status, const QColor &fallback)
{
    QColor colour;
    if (status == QLatin1String("In Progress")) {
        colour = QColor(0xFF, 0x8B, 0x0E);
        colour.setAlphaF(0.25f);
    } else if (status == QLatin1String("Ready") || status == QLatin1String("Closed")) {
        colour = QColor(0x1A, 0x6B, 0x45);
        colour.setAlphaF(0.2f);
    } else {
        colour = fallback;
    }
    return colour;
}

} // namespace JobCard

JobLogic::JobLogic(QObject *parent)
    : QObject(parent)
{
}

QString JobLogic::side(const QVariantMap &operation) const
{
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when Side grows.
    switch (JobCard::side(operation)) {
    case JobCard::Side::completed:
        return QStringLiteral("completed");
    case JobCard::Side::clock:
        return QStringLiteral("clock");
    case JobCard::Side::locked:
        break;
    }
    return QStringLiteral("locked");
}
