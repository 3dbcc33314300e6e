#include "features/floor/pending_writes.h"

#include "app/services.h"
#include "data/db/sqlite.h"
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

OutboxLines::OutboxLines(QString idKey, bool shortLabels)
    : _idKey(std::move(idKey))
    , _shortLabels(shortLabels)
{
}

void OutboxLines::addRefused(const OutboxOp &op)
{
    const QString key = keyOf(op, _idKey);
    if (key.isEmpty())
        return;
    const QString reason = op.error.value_or(QString());
    _refused[key].append(reason.isEmpty() ? tr("Refused: %1").arg(what(op, _shortLabels))
                                          : tr("Refused: %1 — %2").arg(what(op, _shortLabels), reason));
}

void OutboxLines::addPending(const OutboxOp &op)
{
    const QString key = keyOf(op, _idKey);
    if (!key.isEmpty())
        _waiting[key].append(what(op, _shortLabels));
}

QVariantMap OutboxLines::lines() const
{
    QHash<QString, QStringList> lines = _refused;
    for (auto it = _waiting.cbegin(); it != _waiting.cend(); ++it)
        lines[it.key()].append(tr("Waiting to send: %1").arg(it.value().join(QStringLiteral(", "))));
    QVariantMap result;
    for (auto it = lines.cbegin(); it != lines.cend(); ++it)
        result.insert(it.key(), it.value().join(QLatin1Char('\n')));
    return result;
}

QVariantMap outboxLines(const QList<OutboxOp> &pending, const QList<OutboxOp> &refused, const QString &idKey,
                        bool shortLabels)
{
    OutboxLines lines(idKey, shortLabels);
    for (const OutboxOp &op : refused)
        lines.addRefused(op);
    for (const OutboxOp &op : pending)
        lines.addPending(op);
    return lines.lines();
}

PendingWrites::PendingWrites(QObject *parent)
    : QObject(parent)
{
}

void PendingWrites::setServices(Services *services)
{
    if (_services == services)
        return;
    _services = services;
    emit servicesChanged();
    setEngine(services ? &services->sync() : nullptr);
}

void PendingWrites::setEngine(SyncEngine *engine)
{
    if (_engine)
        disconnect(_engine, nullptr, this, nullptr);
    _engine = engine;
    if (_engine)
        connect(_engine, &SyncEngine::changed, this, &PendingWrites::_update);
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
    // The counts are the engine's cheap copy: the outbox is read only when it holds something.
    if (_engine && !_idKey.isEmpty() && (_engine->pendingCount() > 0 || _engine->failedCount() > 0)) {
        if (_reading)
            _readAgain = true;
        else
            _read();
        return;
    }
    ++_generation; // a reading still running is out of date
    _readAgain = false;
    if (_lines.isEmpty())
        return;
    _lines.clear();
    emit linesChanged();
}

void PendingWrites::_read()
{
    _reading = true;
    _readAgain = false;
    const quint64 generation = ++_generation;
    // Compared there too, so an unchanged result costs the window nothing: the lines
    // come back only when they differ.
    using Lines = std::optional<QVariantMap>;
    _engine->outbox().readInBackground<Lines>(
        this, "the writes waiting",
        [idKey = _idKey, shortLabels = _shortLabels, before = _lines,
         scope = _engine->outbox().scope()](SqliteConnection &db) -> Lines {
            OutboxLines built(idKey, shortLabels);
            // One snapshot for both states: a write refused meanwhile is counted once.
            db.exec(QStringLiteral("BEGIN;"));
            try {
                Outbox::eachEntry(db, scope, Outbox::State::failed, [&](const OutboxOp &op) { built.addRefused(op); });
                Outbox::eachEntry(db, scope, Outbox::State::pending, [&](const OutboxOp &op) { built.addPending(op); });
            } catch (...) {
                db.exec(QStringLiteral("ROLLBACK;"));
                throw;
            }
            db.exec(QStringLiteral("COMMIT;"));
            QVariantMap lines = built.lines();
            return lines != before ? Lines(std::move(lines)) : std::nullopt;
        },
        [this, generation](std::optional<Lines> read) { _readDone(generation, read ? std::move(*read) : std::nullopt); });
}

void PendingWrites::_readDone(quint64 generation, std::optional<QVariantMap> changedLines)
{
    _reading = false;
    if (changedLines && generation == _generation) {
        _lines = std::move(*changedLines);
        emit linesChanged();
    }
    if (_readAgain)
        _update();
}
