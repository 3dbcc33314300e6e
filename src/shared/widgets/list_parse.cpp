/*
 * Turns a JSON answer into records, either as JSON objects or as variant maps. Both forms pass
 * through recordObjects, which checks the shape, so they accept and refuse the same answers. The
 * technician's answer is first unwrapped to its inner list; the other kinds are read as they come.
 */
#include "shared/widgets/list_parse.h"

#include <QJsonArray>
#include <QJsonObject>

namespace ListParse {

namespace {
const char *typeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null: return "null";
    case QJsonValue::Bool: return "a boolean";
    case QJsonValue::Double: return "a number";
    case QJsonValue::String: return "a string";
    case QJsonValue::Array: return "a list";
    case QJsonValue::Object: return "an object";
    case QJsonValue::Undefined: break;
    }
    return "nothing";
}
} // namespace

QList<QJsonObject> recordObjects(const QJsonValue &answer)
{
    if (answer.isNull() || answer.isUndefined())
        return {};
    if (!answer.isArray())
        throw ParseError(std::string("expected a list of records, got ") + typeName(answer));
    const QJsonArray array = answer.toArray();
    QList<QJsonObject> records;
    records.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue element = array.at(i);
        // One element that is not an object fails the whole answer, and the records gathered so
        // far are dropped. The index counts from 0: [{}, 5] gives "record 1 is a number, not an
        // object".
        if (!element.isObject())
            throw ParseError("record " + std::to_string(i) + " is " + typeName(element) + ", not an object");
        records.append(element.toObject());
    }
    return records;
}

QVariantList recordList(const QJsonValue &answer)
{
    const QList<QJsonObject> objects = recordObjects(answer);
    QVariantList records;
    records.reserve(objects.size());
    for (const QJsonObject &object : objects)
        records.append(object.toVariantMap());
    return records;
}

QVariantList arrivalQueue(const QJsonValue &answer)
{
    return recordList(answer);
}

QVariantList boardJobs(const QJsonValue &answer)
{
    return recordList(answer);
}

QVariantList driverRuns(const QJsonValue &answer)
{
    return recordList(answer);
}

namespace {
// The technician's answer is an object holding the list as "jobs".
QJsonValue technicianList(const QJsonValue &answer)
{
    // An answer with nothing in it means no jobs, like a "jobs" that is null or missing.
    if (answer.isNull() || answer.isUndefined())
        return QJsonValue(QJsonValue::Null);
    if (!answer.isObject())
        throw ParseError(std::string("expected an object with \"jobs\", got ") + typeName(answer));
    // A missing key yields Undefined, which recordObjects reads as no records. A "jobs" that is
    // neither null nor a list is refused there, not here.
    return answer.toObject().value(QLatin1String("jobs"));
}
} // namespace

QVariantList technicianJobs(const QJsonValue &answer)
{
    return recordList(technicianList(answer));
}

QList<QJsonObject> objectsFor(Kind kind, const QJsonValue &answer)
{
    return recordObjects(kind == Kind::technician ? technicianList(answer) : answer);
}

Function forKind(Kind kind)
{
    switch (kind) {
    case Kind::arrival: return arrivalQueue;
    case Kind::board: return boardJobs;
    case Kind::driver: return driverRuns;
    case Kind::technician: return technicianJobs;
    }
    // Reached only by a value outside the enumerators, since each case returns; the answer is then
    // read as a plain list.
    return recordList;
}

} // namespace ListParse
