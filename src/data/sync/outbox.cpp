#include "data/sync/outbox.h"

#include "core/json_text.h"
#include "data/db/local_db.h"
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
    SqliteConnection &db = _db.db();
    // Two statements back to back on the one connection of the one thread: nothing can
    // take the same number in between. The highest number is asked per state so the
    // (state, seq) index answers it; a plain MAX(seq) would read the whole table on
    // every write.
    const qint64 seq = db.query(QStringLiteral("SELECT COALESCE(MAX(m), 0) + 1 AS n FROM ("
                                               "SELECT MAX(seq) AS m FROM outbox WHERE state = 'pending' UNION ALL "
                                               "SELECT MAX(seq) FROM outbox WHERE state = 'failed');"))
                           .first()
                           .value(QStringLiteral("n"))
                           .toLongLong();
    db.execute(QStringLiteral("INSERT OR REPLACE INTO outbox (id, method, args, label, state, error, attempts, created_at, seq)"
                              " VALUES (?, ?, ?, ?, 'pending', NULL, 0, ?, ?);"),
               {id, method, QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)), label, Timestamps::now(), seq});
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

void Outbox::park(const QString &id, const QString &error)
{
    _db.db().execute(QStringLiteral("UPDATE outbox SET state = 'failed', error = ?, attempts = attempts + 1 WHERE id = ?;"), {error, id});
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
        db.execute(QStringLiteral("DELETE FROM outbox WHERE id = ?;"), {id});
    } catch (...) {
        db.exec(durable);
        throw;
    }
    db.exec(durable);
}

void Outbox::retryAllFailed()
{
    _db.db().execute(QStringLiteral("UPDATE outbox SET state = 'pending', error = NULL WHERE state = 'failed';"));
}

void Outbox::discardAllFailed()
{
    _db.db().execute(QStringLiteral("DELETE FROM outbox WHERE state = 'failed';"));
}

void Outbox::discardFailed(const QStringList &ids)
{
    SqliteConnection &db = _db.db();
    db.exec(QStringLiteral("BEGIN;"));
    try {
        for (const QString &id : ids)
            db.execute(QStringLiteral("DELETE FROM outbox WHERE id = ? AND state = 'failed';"), {id});
    } catch (...) {
        db.exec(QStringLiteral("ROLLBACK;"));
        throw;
    }
    db.exec(QStringLiteral("COMMIT;"));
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

int Outbox::_count(const QString &state) const
{
    return _db.db().query(QStringLiteral("SELECT COUNT(*) AS n FROM outbox WHERE state = ?;"), {state})
        .first()
        .value(QStringLiteral("n"))
        .toInt();
}
