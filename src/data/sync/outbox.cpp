#include "data/sync/outbox.h"

#include "core/json_text.h"
#include "core/runtime/debug_log.h"
#include "data/db/local_db.h"
#include "data/db/sqlite.h"
#include "data/db/timestamps.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUuid>

#include <stdexcept>

OutboxOp OutboxOp::fromRow(const SqliteRow &row)
{
    const QJsonValue args = JsonText::read(row.value(QStringLiteral("args")).toString());
    if (!args.isObject())
        throw std::invalid_argument("outbox arguments are not a JSON object");
    if (row.value(QStringLiteral("state")).typeId() != QMetaType::QString
        || row.value(QStringLiteral("attempts")).typeId() != QMetaType::LongLong)
        throw std::invalid_argument("outbox row has a malformed state or attempts");
    const QVariant error = row.value(QStringLiteral("error"));
    return OutboxOp{row.value(QStringLiteral("id")).toString(),
                    row.value(QStringLiteral("method")).toString(),
                    args.toObject(),
                    row.value(QStringLiteral("label")).toString(),
                    Timestamps::parse(row.value(QStringLiteral("created_at")).toString()),
                    error.isNull() ? std::nullopt : std::optional<QString>(error.toString())};
}

Outbox::Outbox(LocalDb &db)
    : _db(db)
{
}

QString Outbox::newId()
{
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QByteArray bytes(reinterpret_cast<const char *>(words.data()), 16);
    bytes[6] = char((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = char((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return QUuid::fromRfc4122(bytes).toString(QUuid::WithoutBraces);
}

QString Outbox::enqueue(const QJsonObject &args, const QString &label, const QString &method)
{
    const QString id = newId();
    // The number is taken inside the INSERT, so one statement does it all and nothing
    // can take the same number in between. The highest number is asked per state so the
    // (state, seq) index answers it; a plain MAX(seq) would read the whole table on
    // every write.
    _db.db().execute(QStringLiteral("INSERT OR REPLACE INTO outbox (id, method, args, label, state, error, attempts, created_at, seq)"
                                    " VALUES (?, ?, ?, ?, 'pending', NULL, 0, ?, (SELECT COALESCE(MAX(m), 0) + 1 FROM ("
                                    "SELECT MAX(seq) AS m FROM outbox WHERE state = 'pending' UNION ALL "
                                    "SELECT MAX(seq) FROM outbox WHERE state = 'failed')));"),
                     {id, method, QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)), label, Timestamps::now()});
    _adjust(1, 0);
    return id;
}

QList<OutboxOp> Outbox::pending() const
{
    return _list(QStringLiteral("SELECT * FROM outbox WHERE state = 'pending' ORDER BY seq ASC;"));
}

QList<OutboxOp> Outbox::failed() const
{
    return _list(QStringLiteral("SELECT * FROM outbox WHERE state = 'failed' ORDER BY seq ASC;"));
}

qint64 Outbox::lastSeq() const
{
    // Per state, so that the (state, seq) index answers without reading the table.
    return _db.db()
        .query(QStringLiteral("SELECT COALESCE(MAX(m), 0) AS n FROM (SELECT MAX(seq) AS m FROM outbox WHERE state = 'pending'"
                              " UNION ALL SELECT MAX(seq) FROM outbox WHERE state = 'failed');"))
        .first()
        .value(0)
        .toLongLong();
}

std::vector<qint64> Outbox::pendingSeqs(qint64 afterSeq, qint64 upToSeq, int limit) const
{
    std::vector<qint64> seqs;
    const QList<SqliteRow> rows = _db.db().query(
        QStringLiteral("SELECT seq FROM outbox WHERE state = 'pending' AND seq > ? AND seq <= ? ORDER BY seq ASC LIMIT ?;"),
        {afterSeq, upToSeq, limit});
    seqs.reserve(size_t(rows.size()));
    for (const SqliteRow &row : rows)
        seqs.push_back(row.value(0).toLongLong());
    return seqs;
}

std::optional<OutboxOp> Outbox::pendingAt(qint64 seq) const
{
    const QList<SqliteRow> rows
        = _db.db().query(QStringLiteral("SELECT * FROM outbox WHERE state = 'pending' AND seq = ?;"), {seq});
    if (rows.isEmpty())
        return std::nullopt;
    return OutboxOp::fromRow(rows.first());
}

namespace {
QString stateText(Outbox::State state)
{
    return state == Outbox::State::pending ? QStringLiteral("pending") : QStringLiteral("failed");
}

std::optional<qint64> firstSeq(const QList<SqliteRow> &rows)
{
    return rows.isEmpty() ? std::nullopt : std::optional<qint64>(rows.first().value(0).toLongLong());
}
} // namespace

QList<Outbox::Listed> Outbox::listFrom(State state, qint64 fromSeq, int limit) const
{
    return listFrom(_db.db(), state, fromSeq, limit);
}

std::optional<qint64> Outbox::seqAfter(State state, qint64 afterSeq, qint64 skip) const
{
    return seqAfter(_db.db(), state, afterSeq, skip);
}

std::optional<qint64> Outbox::seqBefore(State state, qint64 beforeSeq, qint64 skip) const
{
    return seqBefore(_db.db(), state, beforeSeq, skip);
}

QList<Outbox::Listed> Outbox::listFrom(SqliteConnection &db, State state, qint64 fromSeq, int limit)
{
    QList<Listed> listed;
    const QList<SqliteRow> rows = db.query(
        QStringLiteral("SELECT * FROM outbox WHERE state = ? AND seq >= ? ORDER BY seq ASC LIMIT ?;"), {stateText(state), fromSeq, limit});
    listed.reserve(rows.size());
    for (const SqliteRow &row : rows)
        listed.append({row.value(QStringLiteral("seq")).toLongLong(), OutboxOp::fromRow(row)});
    return listed;
}

std::optional<qint64> Outbox::seqAfter(SqliteConnection &db, State state, qint64 afterSeq, qint64 skip)
{
    return firstSeq(db.query(QStringLiteral("SELECT seq FROM outbox WHERE state = ? AND seq > ? ORDER BY seq ASC LIMIT 1 OFFSET ?;"),
                             {stateText(state), afterSeq, skip}));
}

std::optional<qint64> Outbox::seqBefore(SqliteConnection &db, State state, qint64 beforeSeq, qint64 skip)
{
    return firstSeq(db.query(QStringLiteral("SELECT seq FROM outbox WHERE state = ? AND seq < ? ORDER BY seq DESC LIMIT 1 OFFSET ?;"),
                             {stateText(state), beforeSeq, skip}));
}

void Outbox::eachEntry(SqliteConnection &db, State state, const std::function<void(const OutboxOp &)> &read)
{
    db.forEachRow(QStringLiteral("SELECT * FROM outbox WHERE state = ? ORDER BY seq ASC;"), {stateText(state)},
                  [&](const SqliteRow &row) { read(OutboxOp::fromRow(row)); });
}

SqliteConnection &Outbox::connection() const
{
    return _db.db();
}

void Outbox::inBackground(std::function<void(SqliteConnection &)> work) const
{
    _db.inBackground(std::move(work));
}

void Outbox::_readFailed(const char *what, const std::exception &error)
{
    debugLog(QStringLiteral("%1 cannot be read (%2).").arg(QString::fromLatin1(what), QString::fromUtf8(error.what())));
}

void Outbox::park(const QString &id, const QString &error)
{
    SqliteConnection &db = _db.db();
    // Asked state by state so the counts know what moved; an entry refused again while
    // already parked (sent twice at once) still records the latest refusal.
    if (db.execute(QStringLiteral("UPDATE outbox SET state = 'failed', error = ?, attempts = attempts + 1"
                                  " WHERE id = ? AND state = 'pending';"),
                   {error, id})
        > 0) {
        _adjust(-1, 1);
        return;
    }
    db.execute(QStringLiteral("UPDATE outbox SET error = ?, attempts = attempts + 1 WHERE id = ? AND state = 'failed';"), {error, id});
}

void Outbox::done(const QString &id)
{
    // Forgetting an accepted write need not survive a power cut: if the row comes back,
    // it is sent again under the same idempotency key and the server only repeats its
    // answer. Skipping that fsync makes a drain about a fifth faster.
    SqliteConnection &db = _db.db();
    const QString durable = QStringLiteral("PRAGMA synchronous = FULL;");
    db.exec(QStringLiteral("PRAGMA synchronous = NORMAL;"));
    try {
        if (db.execute(QStringLiteral("DELETE FROM outbox WHERE id = ? AND state = 'pending';"), {id}) > 0)
            _adjust(-1, 0);
        // Accepted after a drain had parked it: it goes all the same.
        else if (db.execute(QStringLiteral("DELETE FROM outbox WHERE id = ? AND state = 'failed';"), {id}) > 0)
            _adjust(0, -1);
    } catch (...) {
        db.exec(durable);
        throw;
    }
    db.exec(durable);
}

void Outbox::retryAllFailed()
{
    const int moved = _db.db().execute(QStringLiteral("UPDATE outbox SET state = 'pending', error = NULL WHERE state = 'failed';"));
    _adjust(moved, -moved);
}

void Outbox::discardAllFailed()
{
    _adjust(0, -_db.db().execute(QStringLiteral("DELETE FROM outbox WHERE state = 'failed';")));
}

void Outbox::discardFailed(const QStringList &ids)
{
    SqliteConnection &db = _db.db();
    int dropped = 0;
    db.exec(QStringLiteral("BEGIN;"));
    try {
        for (const QString &id : ids)
            dropped += db.execute(QStringLiteral("DELETE FROM outbox WHERE id = ? AND state = 'failed';"), {id});
    } catch (...) {
        db.exec(QStringLiteral("ROLLBACK;"));
        throw;
    }
    db.exec(QStringLiteral("COMMIT;"));
    _adjust(0, -dropped);
}

QList<OutboxOp> Outbox::_list(const QString &sql) const
{
    QList<OutboxOp> ops;
    const auto rows = _db.db().query(sql);
    ops.reserve(rows.size());
    for (const SqliteRow &row : rows)
        ops.append(OutboxOp::fromRow(row));
    return ops;
}

const Outbox::Counts &Outbox::_counted() const
{
    if (!_counts) {
        if (const auto atOpen = _db.outboxCountsAtOpen())
            _counts = Counts{atOpen->pending, atOpen->failed};
        else
            _counts = Counts{_count(QStringLiteral("pending")), _count(QStringLiteral("failed"))};
    }
    return *_counts;
}

void Outbox::_adjust(int pending, int failed)
{
    // Before the first count there is nothing to keep in step: that count sees it all.
    if (!_counts)
        return;
    _counts->pending += pending;
    _counts->failed += failed;
}

int Outbox::_count(const QString &state) const
{
    return _db.db().query(QStringLiteral("SELECT COUNT(*) AS n FROM outbox WHERE state = ?;"), {state})
        .first()
        .value(QStringLiteral("n"))
        .toInt();
}
