#include "shared/widgets/record_list_model.h"

#include <QHash>

#include <algorithm>

#include <optional>

RecordListModel::RecordListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int RecordListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_records.size());
}

QVariant RecordListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || role != RecordRole)
        return {};
    return _records.at(index.row()).toVariantMap();
}

QHash<int, QByteArray> RecordListModel::roleNames() const
{
    return {{RecordRole, "record"}};
}

QVariantList RecordListModel::records() const
{
    QVariantList list;
    list.reserve(_records.size());
    for (const QJsonObject &record : _records)
        list.append(record.toVariantMap());
    return list;
}

QVariantMap RecordListModel::get(int row) const
{
    return row >= 0 && row < _records.size() ? _records.at(row).toVariantMap() : QVariantMap();
}

void RecordListModel::setRecords(const QVariantList &records)
{
    QList<QJsonObject> objects;
    objects.reserve(records.size());
    for (const QVariant &record : records)
        objects.append(QJsonObject::fromVariantMap(record.toMap()));
    setRecords(std::move(objects));
}

namespace {
// A record's identity: its "name", as the server gives it. A record without one is
// matched by its place.
std::optional<QString> identityOf(const QJsonObject &record)
{
    const QJsonValue name = record.value(QLatin1String("name"));
    if (name.isNull() || name.isUndefined())
        return std::nullopt;
    return name.isString() ? name.toString() : name.toVariant().toString();
}

bool sameName(const QJsonObject &shown, const QJsonObject &wanted)
{
    return shown.value(QLatin1String("name")) == wanted.value(QLatin1String("name"));
}
} // namespace

void RecordListModel::setRecords(QList<QJsonObject> records)
{
    // Rows change in place and are matched by their identity, never reset: a reset sends
    // a list back to its top and drops the keyboard focus, and a row whose record moved
    // must carry its own delegate (and whatever the reader has open in it) to the new
    // place. Only rows whose record changed are told to redraw.
    const int before = count();
    // Most reloads bring the same records in the same order, a few of them changed: then
    // the rows are matched by place, with no lookup at all.
    const qsizetype common = std::min(_records.size(), records.size());
    qsizetype aligned = 0;
    while (aligned < common && sameName(_records.at(aligned), records.at(aligned)))
        ++aligned;
    if (aligned == common) {
        for (qsizetype at = 0; at < common; ++at) {
            if (_records.at(at) != records.at(at)) {
                _records[at] = records.at(at);
                emit dataChanged(index(int(at)), index(int(at)), {RecordRole});
            }
        }
        if (records.size() > _records.size()) {
            beginInsertRows({}, int(_records.size()), int(records.size()) - 1);
            _records.append(records.mid(_records.size()));
            endInsertRows();
        } else if (records.size() < _records.size()) {
            beginRemoveRows({}, int(records.size()), int(_records.size()) - 1);
            _records.resize(records.size());
            endRemoveRows();
        }
        if (before != count())
            emit countChanged();
        return;
    }

    QList<std::optional<QString>> wanted;
    wanted.reserve(records.size());
    QHash<QString, int> wantedCount;
    for (const QJsonObject &record : std::as_const(records)) {
        wanted.append(identityOf(record));
        if (wanted.constLast())
            ++wantedCount[*wanted.constLast()];
    }

    // Records no longer in the answer go first, each run of them at once. Matching what
    // stays against the answer then finds most rows already in their places: a record
    // that left the top of a long list costs one removal, not a move of every row below.
    QList<std::optional<QString>> ids;
    ids.reserve(_records.size());
    QHash<QString, int> kept;
    QList<bool> keep(_records.size(), true);
    for (qsizetype row = 0; row < _records.size(); ++row) {
        ids.append(identityOf(_records.at(row)));
        if (const std::optional<QString> &id = ids.constLast())
            keep[row] = kept[*id]++ < wantedCount.value(*id);
    }
    for (qsizetype last = _records.size() - 1; last >= 0; --last) {
        if (keep.at(last))
            continue;
        qsizetype first = last;
        while (first > 0 && !keep.at(first - 1))
            --first;
        beginRemoveRows({}, int(first), int(last));
        _records.remove(first, last - first + 1);
        ids.remove(first, last - first + 1);
        endRemoveRows();
        last = first;
    }
    QHash<QString, int> present;
    for (const std::optional<QString> &id : std::as_const(ids))
        if (id)
            ++present[*id];

    qsizetype at = 0;
    while (at < records.size()) {
        const std::optional<QString> &id = wanted.at(at);
        if (at < _records.size() && (!id || ids.at(at) == id)) {
            if (_records.at(at) != records.at(at)) {
                _records[at] = records.at(at);
                emit dataChanged(index(int(at)), index(int(at)), {RecordRole});
            }
            ++at;
            continue;
        }
        // Further down now: moved up to its new place.
        if (id && present.value(*id) > 0) {
            const qsizetype found = ids.indexOf(id, at + 1);
            if (found > at) {
                beginMoveRows({}, int(found), int(found), {}, int(at));
                _records.move(found, at);
                ids.move(found, at);
                endMoveRows();
                if (_records.at(at) != records.at(at)) {
                    _records[at] = records.at(at);
                    emit dataChanged(index(int(at)), index(int(at)), {RecordRole});
                }
                ++at;
                continue;
            }
        }
        // Not there at all: new rows, each run of them at once.
        qsizetype end = at + 1;
        while (end < records.size() && wanted.at(end) && present.value(*wanted.at(end)) == 0)
            ++end;
        beginInsertRows({}, int(at), int(end) - 1);
        for (qsizetype row = at; row < end; ++row) {
            _records.insert(row, records.at(row));
            ids.insert(row, wanted.at(row));
            if (wanted.at(row))
                ++present[*wanted.at(row)];
        }
        endInsertRows();
        at = end;
    }
    // What is left below is no longer in the answer.
    if (_records.size() > records.size()) {
        beginRemoveRows({}, int(records.size()), int(_records.size()) - 1);
        _records.resize(records.size());
        ids.resize(records.size());
        endRemoveRows();
    }
    if (before != count())
        emit countChanged();
}
