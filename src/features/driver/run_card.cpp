/*
 * Decides from a movement record, held as a loose map, which controls a run offers, how its card
 * is worded and which arguments each write carries. Typed odometer text goes through
 * odometerReading first: the number it gives is meant for completeArgs, which checks nothing
 * itself, and odometerProblem explains a text that gave none. The RunCard functions keep no record
 * between calls, and RunLogic only adapts their types for QML.
 */
#include "features/driver/run_card.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace {

QString tr(const char *text)
{
    // Free functions have no class to give them a context, so it is fixed here; translations are
    // looked up under "RunCard" and are lost if the name changes.
    return QCoreApplication::translate("RunCard", text);
}

// A field as text, null and missing giving the empty text.
QString text(const QVariantMap &record, const QString &key)
{
    const QVariant value = record.value(key);
    return value.isNull() ? QString() : value.toString();
}

bool present(const QVariantMap &record, const QString &key)
{
    const QVariant value = record.value(key);
    return value.isValid() && !value.isNull();
}

QJsonValue identifier(const QVariantMap &run)
{
    // Kept as a JSON value, not turned into text, so that a numeric name goes out as a number.
    return QJsonValue::fromVariant(run.value(QStringLiteral("name")));
}

} // namespace

namespace RunCard {

bool isPickup(const QVariantMap &run)
{
    return text(run, QStringLiteral("direction")) == QLatin1String("Pickup");
}

QStringList controls(const QVariantMap &run)
{
    // A missing status becomes the empty text, which matches neither case below, so such a run
    // offers no controls.
    const QString status = text(run, QStringLiteral("status"));
    if (status == QLatin1String("Scheduled"))
        return {QStringLiteral("start"), QStringLiteral("fail")};
    if (status == QLatin1String("On the Way"))
        return {QStringLiteral("complete"), QStringLiteral("fail")};
    return {};
}

QString plate(const QVariantMap &run)
{
    return present(run, QStringLiteral("plate_number")) ? text(run, QStringLiteral("plate_number"))
                                                        : QStringLiteral("—");
}

QString directionLine(const QVariantMap &run)
{
    const QString customer = present(run, QStringLiteral("customer_name")) ? text(run, QStringLiteral("customer_name"))
                                                                           : text(run, QStringLiteral("customer"));
    return (isPickup(run) ? tr("Collect from") : tr("Deliver to")) + QLatin1Char(' ') + customer;
}

QString address(const QVariantMap &run)
{
    return text(run, QStringLiteral("address"));
}

QString promisedText(const QVariantMap &run)
{
    if (!present(run, QStringLiteral("scheduled_from")))
        return {};
    // Edited as text, without parsing, so the time zone is never converted: "T09:30:00.000" ends
    // as " 09:30:00". A text without a "T" or a dot passes that step unchanged.
    QString when = text(run, QStringLiteral("scheduled_from"));
    const qsizetype t = when.indexOf(QLatin1Char('T'));
    if (t >= 0)
        when[t] = QLatin1Char(' ');
    const qsizetype stop = when.indexOf(QLatin1Char('.'));
    if (stop >= 0)
        when.truncate(stop);
    return tr("Promised %1").arg(when);
}

std::optional<qint64> odometerReading(const QString &typed)
{
    // No minus sign: a clock never runs below zero, and the garage refuses such a
    // reading only after the driver has driven off believing the handover was reported.
    static const QRegularExpression whole(QStringLiteral("^[+]?[0-9]+$"));
    const QString trimmed = typed.trimmed();
    if (!whole.match(trimmed).hasMatch())
        return std::nullopt;
    // Digits too many for 64 bits match the pattern but leave ok false, so they are refused like a
    // reading above the limit: 1999999 is taken, 2000000 is not.
    bool ok = false;
    const qint64 km = trimmed.toLongLong(&ok);
    return ok && km <= maxOdometerKm ? std::optional(km) : std::nullopt;
}

QString odometerProblem(const QString &typed)
{
    // "48210" gives no message, "2000000" the one about the limit, and "48,210", "-5" or an empty
    // field the one with the example.
    if (odometerReading(typed))
        return {};
    // Digits alone, but too many of them: the finger slipped, the format was right.
    static const QRegularExpression digits(QStringLiteral("^[+]?[0-9]+$"));
    if (digits.match(typed.trimmed()).hasMatch())
        return tr("Enter the reading in whole kilometres, at most %1.").arg(maxOdometerKm);
    return tr("Enter the reading in whole kilometres, for example 48210.");
}

QString reasonProblem(const QString &typed)
{
    return typed.trimmed().isEmpty() ? tr("Say what happened, so the desk can rebook the run.") : QString();
}

QVariantMap outboxWords(const QVariantMap &run)
{
    // Labels are now written in these words; the older ones still in a queue are read
    // in them too.
    return {{QStringLiteral("On the way"), tr("On the way")},
            {QStringLiteral("Completed"), isPickup(run) ? tr("Collected") : tr("Delivered")},
            {QStringLiteral("Failed"), tr("Couldn't do it")}};
}

QJsonObject startArgs(const QVariantMap &run)
{
    return {{QStringLiteral("movement"), identifier(run)}};
}

QJsonObject completeArgs(const QVariantMap &run, qint64 odometerKm)
{
    return {{QStringLiteral("movement"), identifier(run)},
            {QStringLiteral("data"), QJsonObject{{QStringLiteral("odometer_km"), odometerKm}}}};
}

QJsonObject failArgs(const QVariantMap &run, const QString &reason)
{
    // Trimmed as in reasonProblem, so a reason that passed there cannot be empty here.
    return {{QStringLiteral("movement"), identifier(run)}, {QStringLiteral("reason"), reason.trimmed()}};
}

QString label(const QString &control, const QVariantMap &run)
{
    // The words of the card's own buttons, so the write reads the same wherever it is named.
    const QString plateText = text(run, QStringLiteral("plate_number"));
    if (control == QLatin1String("start"))
        return tr("On the way · %1").arg(plateText);
    if (control == QLatin1String("complete"))
        return (isPickup(run) ? tr("Collected · %1") : tr("Delivered · %1")).arg(plateText);
    // Reached by every control other than "start" and "complete", not by "fail" alone.
    return tr("Couldn't do it · %1").arg(plateText);
}

} // namespace RunCard

RunLogic::RunLogic(QObject *parent)
    : QObject(parent)
{
}

QVariant RunLogic::odometerReading(const QString &typed) const
{
    const std::optional<qint64> km = RunCard::odometerReading(typed);
    // A double is QML's own kind of number, and it holds each whole number up to maxOdometerKm
    // exactly.
    return km ? QVariant(double(*km)) : QVariant();
}

QVariantMap RunLogic::startArgs(const QVariantMap &run) const
{
    return RunCard::startArgs(run).toVariantMap();
}

QVariantMap RunLogic::completeArgs(const QVariantMap &run, double odometerKm) const
{
    // The cast drops a fraction; a value that came from odometerReading has none.
    return RunCard::completeArgs(run, qint64(odometerKm)).toVariantMap();
}

QVariantMap RunLogic::failArgs(const QVariantMap &run, const QString &reason) const
{
    return RunCard::failArgs(run, reason).toVariantMap();
}
