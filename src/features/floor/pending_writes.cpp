#include "features/floor/pending_writes.h"

#include "app/services.h"
#include "data/sync/sync_engine.h"

#include <QCoreApplication>
#include <QJsonValue>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("PendingWrites", text);
}

QString keyOf(const OutboxOp &op, const QString &idKey)
{
    const QJsonValue id = op.args.value(idKey);
    return id.isUndefined() || id.isNull() ? QString() : id.toVariant().toString();
}

QString what(const OutboxOp &op, bool shortLabel)
{
    return shortLabel ? op.label.section(QStringLiteral(" · "), 0, 0) : op.label;
}

} // namespace

QVariantMap outboxLines(const QList<OutboxOp> &pending, const QList<OutboxOp> &refused, const QString &idKey,
                        bool shortLabels)
{
    QHash<QString, QStringList> lines;
    for (const OutboxOp &op : refused) {
        const QString key = keyOf(op, idKey);
        if (key.isEmpty())
            continue;
        const QString reason = op.error.value_or(QString());
        lines[key].append(reason.isEmpty() ? tr("Refused: %1").arg(what(op, shortLabels))
                                           : tr("Refused: %1 — %2").arg(what(op, shortLabels), reason));
    }
    QHash<QString, QStringList> waiting;
    QStringList order;
    for (const OutboxOp &op : pending) {
        const QString key = keyOf(op, idKey);
        if (key.isEmpty())
            continue;
        waiting[key].append(what(op, shortLabels));
    }
    for (auto it = waiting.cbegin(); it != waiting.cend(); ++it)
        lines[it.key()].append(tr("Waiting to send: %1").arg(it.value().join(QStringLiteral(", "))));

    QVariantMap result;
    for (auto it = lines.cbegin(); it != lines.cend(); ++it)
        result.insert(it.key(), it.value().join(QLatin1Char('\n')));
    return result;
}

PendingWrites::PendingWrites(QObject *parent)
    : QObject(parent)
{
}

void PendingWrites::setServices(Services *services)
{
    if (_services == services)
        return;
    if (_engine)
        disconnect(_engine, nullptr, this, nullptr);
    _services = services;
    _engine = services ? &services->sync() : nullptr;
    if (_engine)
        connect(_engine, &SyncEngine::changed, this, &PendingWrites::_update);
    emit servicesChanged();
    _update();
}

void PendingWrites::setIdKey(const QString &key)
{
    if (_idKey == key)
        return;
    _idKey = key;
    emit idKeyChanged();
    _update();
}

void PendingWrites::setShortLabels(bool value)
{
    if (_shortLabels == value)
        return;
    _shortLabels = value;
    emit shortLabelsChanged();
    _update();
}

void PendingWrites::_update()
{
    QVariantMap lines;
    // The counts are the engine's cheap copy: the outbox is read only when it holds something.
    if (_engine && !_idKey.isEmpty() && (_engine->pendingCount() > 0 || _engine->failedCount() > 0))
        lines = outboxLines(_engine->pendingOps(), _engine->failedOps(), _idKey, _shortLabels);
    if (lines == _lines)
        return;
    _lines = lines;
    emit linesChanged();
}
