#include "shared/widgets/record_list_model.h"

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
    return _records.at(index.row());
}

QHash<int, QByteArray> RecordListModel::roleNames() const
{
    return {{RecordRole, "record"}};
}

QVariantMap RecordListModel::get(int row) const
{
    return row >= 0 && row < _records.size() ? _records.at(row).toMap() : QVariantMap();
}

namespace {
// A record's identity: its "name", as the server gives it. A record without one is
// matched by its place.
QVariant identityOf(const QVariant &record)
{
    return record.toMap().value(QStringLiteral("name"));
}
} // namespace

void RecordListModel::setRecords(QVariantList records)
{
    // Rows change in place and are matched by their identity, never reset: a reset sends
    // a list back to its top and drops the keyboard focus, and a row whose record moved
    // must carry its own delegate (and whatever the reader has open in it) to the new
    // place. Only rows whose record changed are told to redraw.
    const int before = count();
    for (qsizetype at = 0; at < records.size(); ++at) {
        const QVariant wanted = identityOf(records.at(at));
        if (at < _records.size() && (wanted.isNull() || identityOf(_records.at(at)) == wanted)) {
            if (_records.at(at) != records.at(at)) {
                _records[at] = records.at(at);
                emit dataChanged(index(int(at)), index(int(at)), {RecordRole});
            }
            continue;
        }
        // Further down now: moved up to its new place. Not there at all: a new row.
        qsizetype found = -1;
        if (!wanted.isNull()) {
            for (qsizetype later = at + 1; later < _records.size(); ++later) {
                if (identityOf(_records.at(later)) == wanted) {
                    found = later;
                    break;
                }
            }
        }
        if (found >= 0) {
            beginMoveRows({}, int(found), int(found), {}, int(at));
            _records.move(found, at);
            endMoveRows();
            if (_records.at(at) != records.at(at)) {
                _records[at] = records.at(at);
                emit dataChanged(index(int(at)), index(int(at)), {RecordRole});
            }
        } else {
            beginInsertRows({}, int(at), int(at));
            _records.insert(at, records.at(at));
            endInsertRows();
        }
    }
    // What is left below is no longer in the answer.
    if (_records.size() > records.size()) {
        beginRemoveRows({}, int(records.size()), int(_records.size()) - 1);
        _records.resize(records.size());
        endRemoveRows();
    }
    if (before != count())
        emit countChanged();
}
