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

void RecordListModel::setRecords(QVariantList records)
{
    // Rows are changed in place, never reset: a reset sends a list back to its top,
    // and a reload after a change in one row must leave the reader where they were.
    const int oldCount = count();
    const int newCount = int(records.size());
    if (newCount < oldCount) {
        beginRemoveRows({}, newCount, oldCount - 1);
        _records = std::move(records);
        endRemoveRows();
    } else if (newCount > oldCount) {
        beginInsertRows({}, oldCount, newCount - 1);
        _records = std::move(records);
        endInsertRows();
    } else {
        _records = std::move(records);
    }
    const int common = std::min(oldCount, newCount);
    if (common > 0)
        emit dataChanged(index(0), index(common - 1), {RecordRole});
    if (newCount != oldCount)
        emit countChanged();
}
