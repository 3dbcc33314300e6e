#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QVariantList>

#include <stdexcept>

// How each work screen turns a read's answer (live or cached) into the records of its
// list. Each record is the server's object as it came, as a QVariantMap.
namespace ListParse {

// The answer does not have the shape the screen reads. Deliberately not an ApiError:
// it is the program's fault or the server's, and no screen state shows it.
class ParseError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Which screen's reading applies.
enum class Kind { arrival, board, driver, technician };

// The answer itself is the list: null or absent gives no records; anything but a
// list of objects throws ParseError.
[[nodiscard]] QVariantList recordList(const QJsonValue &answer);

// Arrival queue, workshop board and driver's runs: the answer is the list.
[[nodiscard]] QVariantList arrivalQueue(const QJsonValue &answer);
[[nodiscard]] QVariantList boardJobs(const QJsonValue &answer);
[[nodiscard]] QVariantList driverRuns(const QJsonValue &answer);
// Technician's jobs: the list is the answer's "jobs" member, null or missing giving
// no records.
[[nodiscard]] QVariantList technicianJobs(const QJsonValue &answer);

using Function = QVariantList (*)(const QJsonValue &);
[[nodiscard]] Function forKind(Kind kind);

// The same reading, each record kept as the server's object: what a list keeps, so
// that a reload compares records as they came and turns none into a map.
[[nodiscard]] QList<QJsonObject> recordObjects(const QJsonValue &answer);
[[nodiscard]] QList<QJsonObject> objectsFor(Kind kind, const QJsonValue &answer);

} // namespace ListParse
