#include "features/settings/outbox_rows.h"

#include "data/db/local_db.h"
#include "data/db/sqlite.h"
#include "data/sync/outbox.h"
#include "shared/widgets/refused_writes.h"

#include <QCoreApplication>

OutboxRows::OutboxRows(QObject *parent)
    : QAbstractListModel(parent)
{
}

void OutboxRows::setDb(LocalDb *db)
{
    _db = db;
    reload();
}

namespace {
int rowsFor(int pending, int failed)
{
    const int rows = (pending > 0 ? pending + 2 : 0) + (failed > 0 ? failed + 2 : 0);
    return rows > 0 ? rows : 1;
}
} // namespace

void OutboxRows::reload()
{
    reload(_db ? _count("pending") : 0, _db ? _count("failed") : 0);
}

void OutboxRows::reload(int pending, int failed)
{
    if (!_db)
        pending = failed = 0;
    const int before = rowsFor(_pending, _failed);
    const int after = rowsFor(pending, failed);
    const bool countsDiffer = pending != _pending || failed != _failed;

    // Rows are added or taken at the end and the rest told to redraw, so the list keeps
    // its place instead of starting again from the top.
    if (after < before)
        beginRemoveRows({}, after, before - 1);
    else if (after > before)
        beginInsertRows({}, before, after - 1);
    _pending = pending;
    _failed = failed;
    _pendingPages.clear();
    _failedPages.clear();
    if (after < before)
        endRemoveRows();
    else if (after > before)
        endInsertRows();
    if (const int common = std::min(before, after); common > 0)
        emit dataChanged(index(0), index(common - 1));
    if (countsDiffer)
        emit countsChanged();
}

int OutboxRows::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rowsFor(_pending, _failed);
}

OutboxRows::Where OutboxRows::_where(int row) const
{
    if (_pending > 0) {
        if (row == 0)
            return {PendingHeading};
        if (row <= _pending)
            return {Pending, row - 1};
        if (row == _pending + 1)
            return {SendNow};
        row -= _pending + 2;
    }
    if (_failed > 0) {
        if (row == 0)
            return {FailedHeading};
        if (row <= _failed)
            return {Failed, row - 1};
        return {DealWith};
    }
    return {AllSent};
}

const OutboxRows::Line &OutboxRows::_line(Kind kind, int line) const
{
    const bool pending = kind == Pending;
    auto &pages = pending ? _pendingPages : _failedPages;
    const int page = line / pageSize;
    auto found = pages.find(page);
    if (found == pages.end()) {
        QList<Line> lines;
        // The (state, seq) index hands out the page without sorting the table.
        const QList<SqliteRow> rows = _db->db().query(
            QStringLiteral("SELECT * FROM outbox WHERE state = ? ORDER BY seq ASC LIMIT ? OFFSET ?;"),
            {pending ? QStringLiteral("pending") : QStringLiteral("failed"), pageSize, page * pageSize});
        lines.reserve(rows.size());
        for (const SqliteRow &row : rows) {
            const OutboxOp op = OutboxOp::fromRow(row);
            lines.append({op.label, pending ? queuedAtText(op.createdAt) : op.error.value_or(QString())});
        }
        found = pages.insert(page, lines);
    }
    static const Line missing;
    const int at = line % pageSize;
    // A line taken from the table since the last count shows empty until the next one.
    return at < found->size() ? found->at(at) : missing;
}

int OutboxRows::_count(const char *state) const
{
    return _db->db()
        .query(QStringLiteral("SELECT COUNT(*) AS n FROM outbox WHERE state = ?;"), {QString::fromLatin1(state)})
        .first()
        .value(QStringLiteral("n"))
        .toInt();
}

QVariant OutboxRows::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Where where = _where(index.row());
    switch (role) {
    case KindRole:
        return int(where.kind);
    case TextRole:
        switch (where.kind) {
        case PendingHeading:
            return QCoreApplication::translate("SettingsScreen", "%1 waiting to send").arg(_pending);
        case FailedHeading:
            return QCoreApplication::translate("SettingsScreen", "%1 the server refused").arg(_failed);
        case Pending:
        case Failed:
            return _line(where.kind, where.line).label;
        case SendNow:
            return QCoreApplication::translate("SettingsScreen", "Send now");
        case DealWith:
            return QCoreApplication::translate("SettingsScreen", "Deal with these");
        case AllSent:
            return QCoreApplication::translate("SettingsScreen", "Everything this device did has been sent.");
        }
        return {};
    case DetailRole:
        if (where.kind == Pending || where.kind == Failed)
            return _line(where.kind, where.line).detail;
        return QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> OutboxRows::roleNames() const
{
    return {{KindRole, "kind"}, {TextRole, "text"}, {DetailRole, "detail"}};
}
