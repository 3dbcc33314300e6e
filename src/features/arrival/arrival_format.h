#pragma once

#include <QDateTime>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// How the arrival queue and the car search write a record out. Every decision a tile
// or a hit row makes lives here; "now" is a parameter so a fixed clock can test it.
namespace ArrivalFormat {

// A visit has waited this many whole minutes or more: the tile is flagged.
inline constexpr qint64 longWaitMinutes = 20;

// The "arrived_at" value read as an ISO 8601 date and time; a value without a zone is
// local time on this device. None when it is missing, empty or does not read.
[[nodiscard]] std::optional<QDateTime> arrivalTime(const QVariant &arrivedAt);
// A waiting time as "{h}h {m}m" from the first full hour, else "{m}m"; whole units cut.
[[nodiscard]] QString shortWait(qint64 seconds);
[[nodiscard]] bool longWait(qint64 seconds);

[[nodiscard]] QString badge(const QVariantMap &visit);
[[nodiscard]] QString plate(const QVariantMap &visit);
// The customer and the model, those that are there (DetailLine::join).
[[nodiscard]] QString customerLine(const QVariantMap &visit);
// Status, then the waiting time when the arrival reads, then the source when present
// (DetailLine::join: the status "Waiting" is not followed by "waiting" again).
[[nodiscard]] QString detailLine(const QVariantMap &visit, const QDateTime &now);
// Whether the hourglass stands at the end of the tile.
[[nodiscard]] bool flagged(const QVariantMap &visit, const QDateTime &now);

[[nodiscard]] QString hitTitle(const QVariantMap &hit);
[[nodiscard]] QString hitSubtitle(const QVariantMap &hit);

// A search needs this many characters once trimmed.
inline constexpr int minimumQuery = 2;

} // namespace ArrivalFormat

// The same for QML: one call per tile, so a row costs a single crossing.
class ArrivalTiles : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit ArrivalTiles(QObject *parent = nullptr);

    // badge, plate, customerLine, detail and flagged for the visit, as of `now` (the
    // screen binds it to the clock, so the wait and its flag move without a reload).
    Q_INVOKABLE [[nodiscard]] static QVariantMap visit(const QVariantMap &visit, const QDateTime &now);
    // title and subtitle of a search hit.
    Q_INVOKABLE [[nodiscard]] static QVariantMap hit(const QVariantMap &hit);
};
