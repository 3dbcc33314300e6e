#pragma once

#include <QJsonObject>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// What a driver's run card shows and sends, read from the movement record as the
// server sent it.
namespace RunCard {

// A collection when "direction", taken as text, is exactly "Pickup"; anything else,
// or nothing, is a delivery.
[[nodiscard]] bool isPickup(const QVariantMap &run);
// The controls the run's status offers, in their order: "start", "complete", "fail".
// The status is compared exactly: "On the Way" offers the handover, "On the way" nothing.
[[nodiscard]] QStringList controls(const QVariantMap &run);
[[nodiscard]] QString plate(const QVariantMap &run);
// "Collect from …" / "Deliver to …" with "customer_name", else "customer".
[[nodiscard]] QString directionLine(const QVariantMap &run);
[[nodiscard]] QString address(const QVariantMap &run);
// "Promised {date} {time}" with the first "T" a space and the fraction cut off; empty
// when there is no promised time.
[[nodiscard]] QString promisedText(const QVariantMap &run);
// The highest reading taken: no car's clock shows more, so more is a slip of the finger.
inline constexpr qint64 maxOdometerKm = 1'999'999;
// The odometer as typed: a whole number from 0 to maxOdometerKm, spaces around it allowed.
[[nodiscard]] std::optional<qint64> odometerReading(const QString &typed);
// What the odometer dialog says under its field about the typed text; empty when it
// is a reading.
[[nodiscard]] QString odometerProblem(const QString &typed);
// What the "What happened?" dialog says when nothing but blanks was typed; empty otherwise.
[[nodiscard]] QString reasonProblem(const QString &typed);

[[nodiscard]] QJsonObject startArgs(const QVariantMap &run);
[[nodiscard]] QJsonObject completeArgs(const QVariantMap &run, qint64 odometerKm);
[[nodiscard]] QJsonObject failArgs(const QVariantMap &run, const QString &reason);
// What the card's own buttons call the writes whose labels begin "On the way",
// "Completed" and "Failed" (as labels were written before they took the card's words),
// for the card's line about its writes still waiting.
[[nodiscard]] QVariantMap outboxWords(const QVariantMap &run);
// In the card's words: "On the way · {plate}", "Delivered · {plate}" (a collection:
// "Collected · {plate}"), "Couldn't do it · {plate}"; the plate as the record holds it.
[[nodiscard]] QString label(const QString &control, const QVariantMap &run);

} // namespace RunCard

// RunCard's decisions for the driver's screen.
class RunLogic : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit RunLogic(QObject *parent = nullptr);

    Q_INVOKABLE bool isPickup(const QVariantMap &run) const { return RunCard::isPickup(run); }
    Q_INVOKABLE QStringList controls(const QVariantMap &run) const { return RunCard::controls(run); }
    Q_INVOKABLE QString plate(const QVariantMap &run) const { return RunCard::plate(run); }
    Q_INVOKABLE QString directionLine(const QVariantMap &run) const { return RunCard::directionLine(run); }
    Q_INVOKABLE QString address(const QVariantMap &run) const { return RunCard::address(run); }
    Q_INVOKABLE QString promisedText(const QVariantMap &run) const { return RunCard::promisedText(run); }
    // The reading, or undefined when the text is not a whole number.
    Q_INVOKABLE QVariant odometerReading(const QString &typed) const;
    Q_INVOKABLE QString odometerProblem(const QString &typed) const { return RunCard::odometerProblem(typed); }
    Q_INVOKABLE QString reasonProblem(const QString &typed) const { return RunCard::reasonProblem(typed); }
    Q_INVOKABLE QVariantMap outboxWords(const QVariantMap &run) const { return RunCard::outboxWords(run); }
    Q_INVOKABLE QVariantMap startArgs(const QVariantMap &run) const;
    Q_INVOKABLE QVariantMap completeArgs(const QVariantMap &run, double odometerKm) const;
    Q_INVOKABLE QVariantMap failArgs(const QVariantMap &run, const QString &reason) const;
    Q_INVOKABLE QString label(const QString &control, const QVariantMap &run) const
    {
        return RunCard::label(control, run);
    }
};
