/*
 * Turns the writes still in the outbox into one text per record and keeps those texts current for
 * a screen. A change of the engine, the id key or the label length runs _update, which has _read
 * collect the entries in the background; _readDone stores them and _word makes the lines. New
 * words skip the reading and only reword the entries already held. _reading and _readAgain keep it
 * to one reading at a time, and _generation tells whether a result still counts.
 */
#include "features/floor/pending_writes.h"

#include "app/services.h"
#include "data/db/sqlite.h"
#include "data/sync/sync_engine.h"
#include "app/qml_task.h"
#include "shared/widgets/confirm.h"

#include <QCoreApplication>
#include <QJsonValue>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("PendingWrites", text);
}

// The identifier as text, so that the number 7 and the string "7" fall under the same record. A
// missing or null one gives the empty text, which the add functions take as a write that belongs
// to no card.
QString keyOf(const OutboxOp &op, const QString &idKey)
{
    const QJsonValue id = op.args.value(idKey);
    return id.isUndefined() || id.isNull() ? QString() : id.toVariant().toString();
}

QString what(const OutboxOp &op, bool shortLabel)
{
    // "Delivered · EK15 RTY" is cut to "Delivered"; a label without the separator stays whole.
    return shortLabel ? op.label.section(QStringLiteral(" · "), 0, 0) : op.label;
}

} // namespace

OutboxLines::OutboxLines(QString idKey, bool shortLabels, QSet<QString> overtaken)
    : _idKey(std::move(idKey))
    , _shortLabels(shortLabels)
    , _overtaken(std::move(overtaken))
{
}

void OutboxLines::addRefused(const OutboxOp &op)
{
    const QString key = keyOf(op, _idKey);
    if (key.isEmpty())
        return;
    // outboxLine and dropEarlier read these lists by position, so the order must stay. An
    // overtaken refusal also carries its id, for discarding it, and the uncut label, for naming it
    // in the question.
    if (_overtaken.contains(op.id))
        _earlier[key].append(QStringList{what(op, _shortLabels), op.error.value_or(QString()), op.id, op.label});
    else
        _refused[key].append(QStringList{what(op, _shortLabels), op.error.value_or(QString())});
}

void OutboxLines::addPending(const OutboxOp &op)
{
    const QString key = keyOf(op, _idKey);
    if (!key.isEmpty())
        _waiting[key].append(what(op, _shortLabels));
}

QVariantMap OutboxLines::entries() const
{
    QVariantMap result;
    for (auto it = _refused.cbegin(); it != _refused.cend(); ++it)
        result.insert(it.key(), QVariantMap{{QStringLiteral("refused"), it.value()}});
    for (auto it = _waiting.cbegin(); it != _waiting.cend(); ++it) {
        // The record may already have an entry from the refused writes, so that one is extended
        // and put back; for a record without one, value() gives an empty map to start from.
        QVariantMap entry = result.value(it.key()).toMap();
        entry.insert(QStringLiteral("waiting"), it.value());
        result.insert(it.key(), entry);
    }
    for (auto it = _earlier.cbegin(); it != _earlier.cend(); ++it) {
        QVariantMap entry = result.value(it.key()).toMap();
        entry.insert(QStringLiteral("earlier"), it.value());
        result.insert(it.key(), entry);
    }
    return result;
}

QVariantMap OutboxLines::lines(const QVariantMap &words) const
{
    QVariantMap result;
    const QVariantMap all = entries();
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        result.insert(it.key(), outboxLine(it.value().toMap(), words));
    return result;
}

QString outboxLine(const QVariantMap &entry, const QVariantMap &words)
{
    // Swaps only the part before the first " · ": with "Completed" mapped to "Collected",
    // "Completed · EK15 RTY" becomes "Collected · EK15 RTY". A first part that has no word leaves
    // the text as it is.
    const auto worded = [&words](const QString &what) {
        const QString head = what.section(QStringLiteral(" · "), 0, 0);
        const QVariant word = words.value(head);
        return word.isValid() ? word.toString() + what.mid(head.size()) : what;
    };
    QStringList lines;
    for (const QVariant &refused : entry.value(QStringLiteral("refused")).toList()) {
        const QStringList pair = refused.toStringList();
        const QString reason = pair.value(1);
        lines.append(reason.isEmpty() ? tr("Refused: %1").arg(worded(pair.value(0)))
                                      : tr("Refused: %1 — %2").arg(worded(pair.value(0)), reason));
    }
    QStringList waiting;
    QString last;
    int times = 0;
    // Closes the current run of equal texts: one is added as it stands, three as "… ×3". Before
    // the first text times is 0 and nothing is added.
    const auto flush = [&] {
        if (times > 0)
            waiting.append(times == 1 ? last : tr("%1 ×%2").arg(last).arg(times));
    };
    for (const QString &what : entry.value(QStringLiteral("waiting")).toStringList()) {
        const QString shown = worded(what);
        // Compared after the wording, so two different labels that read the same on the card count
        // as one run. Only neighbours are joined: A, A, B, A gives "A ×2, B, A".
        if (times > 0 && shown == last) {
            ++times;
            continue;
        }
        flush();
        last = shown;
        times = 1;
    }
    // The last run is still open when the loop ends and would be missing without this.
    flush();
    if (!waiting.isEmpty())
        lines.append(tr("Waiting to send: %1").arg(waiting.join(QStringLiteral(", "))));
    // Last, and not in the words of a refusal: a later one of the same kind went through,
    // so this is history the user may drop, not the record's state.
    for (const QVariant &earlier : entry.value(QStringLiteral("earlier")).toList()) {
        const QStringList parts = earlier.toStringList();
        const QString reason = parts.value(1);
        lines.append(reason.isEmpty() ? tr("An earlier attempt was refused: %1").arg(worded(parts.value(0)))
                                      : tr("An earlier attempt was refused: %1 — %2").arg(worded(parts.value(0)), reason));
    }
    return lines.join(QLatin1Char('\n'));
}

QVariantMap outboxLines(const QList<OutboxOp> &pending, const QList<OutboxOp> &refused, const QString &idKey,
                        bool shortLabels, const QVariantMap &words)
{
    // No overtaken set is passed, so every refusal here is told as a current one.
    OutboxLines lines(idKey, shortLabels);
    for (const OutboxOp &op : refused)
        lines.addRefused(op);
    for (const OutboxOp &op : pending)
        lines.addPending(op);
    return lines.lines(words);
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
    // Without services the engine becomes null, and _update then empties the lines.
    setEngine(services ? &services->sync() : nullptr);
}

void PendingWrites::setEngine(SyncEngine *engine)
{
    // The old engine must be let go first: its changes would otherwise still start readings, and
    // setting the same engine again would connect it twice.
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

void PendingWrites::setWords(const QVariantMap &words)
{
    if (_words == words)
        return;
    _words = words;
    emit wordsChanged();
    // Without entries there is no line to reword; the next reading picks up the new words through
    // _word.
    if (!_entries.isEmpty())
        _word();
}

void PendingWrites::_word()
{
    QVariantMap lines;
    for (auto it = _entries.cbegin(); it != _entries.cend(); ++it)
        lines.insert(it.key(), outboxLine(it.value().toMap(), _words));
    // The new map is complete before it replaces the old one, so a binding never sees half of it.
    // The signal also announces the entries, which share it.
    _lines = std::move(lines);
    emit linesChanged();
}

void PendingWrites::_update()
{
    // The counts are the engine's cheap copy: the outbox is read only when it holds something.
    if (_engine && !_idKey.isEmpty() && (_engine->pendingCount() > 0 || _engine->failedCount() > 0)) {
        // A running reading is left to finish; however many changes come meanwhile, they only set
        // this one flag.
        if (_reading)
            _readAgain = true;
        else
            _read();
        return;
    }
    ++_generation; // a reading still running is out of date
    _readAgain = false;
    // Nothing was shown, so the cards need no signal.
    if (_entries.isEmpty())
        return;
    _entries.clear();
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
    // The database function works on copies taken now and touches no member of this object, since
    // it runs on the background connection while the window goes on.
    _engine->outbox().readInBackground<Lines>(
        this, "the writes waiting",
        [idKey = _idKey, shortLabels = _shortLabels, before = _entries, overtaken = _engine->overtaken(),
         scope = _engine->outbox().scope()](SqliteConnection &db) -> Lines {
            OutboxLines built(idKey, shortLabels, overtaken);
            // One snapshot for both states: a write refused meanwhile is counted once.
            db.exec(QStringLiteral("BEGIN;"));
            try {
                Outbox::eachEntry(db, scope, Outbox::State::failed, [&](const OutboxOp &op) { built.addRefused(op); });
                Outbox::eachEntry(db, scope, Outbox::State::pending, [&](const OutboxOp &op) { built.addPending(op); });
            } catch (...) {
                // Ends the transaction before the error is passed on; left open, it would make the
                // next BEGIN on this connection fail.
                db.exec(QStringLiteral("ROLLBACK;"));
                throw;
            }
            db.exec(QStringLiteral("COMMIT;"));
            QVariantMap entries = built.entries();
            return entries != before ? Lines(std::move(entries)) : std::nullopt;
        },
        [this, generation](std::optional<Lines> read) { _readDone(generation, read ? std::move(*read) : std::nullopt); });
}

void PendingWrites::_readDone(quint64 generation, std::optional<QVariantMap> changedEntries)
{
    // Cleared before _update is called below, which would otherwise only set _readAgain and start
    // nothing.
    _reading = false;
    // The generation differs when _update emptied the lines during the reading, so an old result
    // cannot bring them back. If only another reading was asked for, this result is shown until
    // that one is done.
    if (changedEntries && generation == _generation) {
        _entries = std::move(*changedEntries);
        _word();
    }
    if (_readAgain)
        _update();
}

namespace {
// Takes its arguments by value because it goes on after the call has returned, and holds engine
// and screen weakly because either may be gone before the user answers.
QCoro::Task<> dropEarlier(QPointer<SyncEngine> engine, QPointer<QQuickItem> screen, QVariantList earlier)
{
    QStringList ids;
    QStringList labels;
    for (const QVariant &attempt : earlier) {
        const QStringList parts = attempt.toStringList();
        ids.append(parts.value(2));
        labels.append(QStringLiteral("“%1”").arg(parts.value(3)));
    }
    if (ids.isEmpty() || !engine)
        co_return;
    // Built before the co_await: g++ 12 mishandles temporaries in an expression that holds one.
    Confirmation question{QStringLiteral("discardEarlier"), tr("Discard the earlier attempt?"),
                          tr("%1 was refused and will not be sent. A later one of the same kind has reached the "
                             "server, so nothing is lost by dropping it.")
                              .arg(labels.join(QStringLiteral(", "))),
                          tr("Discard"), tr("Keep it"), {}, {}};
    const bool consent = co_await askToConfirm(screen, std::move(question));
    // The engine is checked again, as it may have been destroyed while the question was open.
    if (!consent || !engine)
        co_return;
    // Only the ids named in the question are dropped, not a refusal that came in while it was
    // open.
    engine->discardFailed(ids);
}
} // namespace

QCoro::QmlTask PendingWrites::discardEarlier(QQuickItem *screen, const QString &key)
{
    // An unknown key, or a record without earlier attempts, gives an empty list, and the task ends
    // without asking.
    return toQml(dropEarlier(_engine, screen, _entries.value(key).toMap().value(QStringLiteral("earlier")).toList()));
}
