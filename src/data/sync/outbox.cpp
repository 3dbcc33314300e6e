/*
 * Keeps a queue of writes in the local database's outbox table, where a row is either pending or
 * failed and belongs to a server and an owner, or to neither. A new write gets the next seq, is
 * read back by that number for sending, and ends by being deleted once accepted or parked as
 * failed until it is retried or discarded. The owner set last decides which rows the scoped
 * statements see; the held calls reach the rest. The counts of the owner's rows are cached, so a
 * change to those rows must adjust or drop them.
 */
#include "data/sync/outbox.h"

#include "core/config/server_address.h"
#include "core/json_text.h"
#include "core/runtime/debug_log.h"
#include "data/db/local_db.h"
#include "data/db/sqlite.h"
#include "data/db/timestamps.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUuid>

#include <stdexcept>

// Needs a row with the table's full set of columns, as SELECT * gives. Throws
// std::invalid_argument for arguments that are not an object, a malformed state or attempts, and,
// through Timestamps::parse, a creation time that cannot be read.
OutboxOp OutboxOp::fromRow(const SqliteRow &row)
{
    const QJsonValue args = JsonText::read(row.value(QStringLiteral("args")).toString());
    if (!args.isObject())
        throw std::invalid_argument("outbox arguments are not a JSON object");
    // Neither value goes into the op; only their types are checked here, so a caller that needs
    // the state reads it from the row itself.
    if (row.value(QStringLiteral("state")).typeId() != QMetaType::QString
        || row.value(QStringLiteral("attempts")).typeId() != QMetaType::LongLong)
        throw std::invalid_argument("outbox row has a malformed state or attempts");
    const QVariant error = row.value(QStringLiteral("error"));
    const QVariant ownerId = row.value(QStringLiteral("owner_id"));
    std::optional<OutboxOwner> owner;
    // The id alone decides whether there is an owner: a row with a null owner_id gets none, even
    // if its name or server is filled in.
    if (!ownerId.isNull())
        owner = OutboxOwner{ownerId.toString(), row.value(QStringLiteral("owner_name")).toString(),
                            row.value(QStringLiteral("server")).toString()};
    return OutboxOp{row.value(QStringLiteral("id")).toString(),
                    row.value(QStringLiteral("method")).toString(),
                    args.toObject(),
                    row.value(QStringLiteral("label")).toString(),
                    Timestamps::parse(row.value(QStringLiteral("created_at")).toString()),
                    error.isNull() ? std::nullopt : std::optional<QString>(error.toString()),
                    std::move(owner)};
}

namespace {
// Every listing of the owner's writes narrows by these two columns first, so the
// (server, owner_id, state, seq) index answers it as it answered the state alone.
const QString inScope = QStringLiteral(" server IS ? AND owner_id IS ? ");

QVariant orNull(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}
} // namespace

Outbox::Outbox(LocalDb &db)
    : _db(db)
{
}

// The order matters: the owner's server is reduced to its key and the table's spellings are
// rewritten before anything is matched, because the statements compare servers as plain text.
// Setting no owner claims nothing, and rows that have an owner then fall out of scope.
void Outbox::setOwner(std::optional<OutboxOwner> owner)
{
    _owner = std::move(owner);
    ++_ownerChanges;
    // Writes are matched to a server by its key, so the same server typed another way
    // (a capital, ":443", a trailing slash, 127.0.0.1 for localhost) is still theirs.
    if (_owner)
        _owner->server = ServerAddress::serverKey(_owner->server);
    _spellServersOneWay();
    // Rows queued while no owner was set have both columns null and now become this owner's,
    // failed ones included. A row with only one of the two columns null is left as it is.
    if (_owner) {
        _db.db().execute(QStringLiteral("UPDATE outbox SET owner_id = ?, owner_name = ?, server = ?"
                                        " WHERE server IS NULL AND owner_id IS NULL;"),
                         {_owner->userId, _owner->name, _owner->server});
    }
    // The cached counts belong to the previous scope, so they are dropped even when no row was
    // touched.
    _counts.reset();
}

void Outbox::_spellServersOneWay()
{
    // Rows stored before servers had one spelling keep working: each spelling in the
    // table is rewritten to its key once. Only the few distinct spellings are visited,
    // one index step each, never the rows.
    SqliteConnection &db = _db.db();
    // Walks the distinct spellings in ascending order: the first query gives the smallest, each
    // later one the smallest above the last visited.
    std::optional<QString> after;
    for (;;) {
        const QList<SqliteRow> next = after
            ? db.query(QStringLiteral("SELECT MIN(server) AS s FROM outbox WHERE server > ?;"), {*after})
            : db.query(QStringLiteral("SELECT MIN(server) AS s FROM outbox;"));
        const QVariant spelt = next.isEmpty() ? QVariant() : next.first().value(QStringLiteral("s"));
        // MIN over no rows still returns one row, holding NULL, and that ends the walk. MIN also
        // skips NULL values, so rows without a server are not visited.
        if (spelt.isNull())
            return;
        const QString text = spelt.toString();
        const QString key = ServerAddress::serverKey(text);
        if (key != text) {
            db.execute(QStringLiteral("UPDATE outbox SET server = ? WHERE server = ?;"), {key, text});
            _counts.reset();
        }
        // Goes on from the old spelling, not from its key. Had "B" been rewritten as "b", going on
        // from "b" would pass over an "a" that sorts between them.
        after = text;
    }
}

// Meant for comparing with an earlier value. A change of owner may touch no row and yet alter what
// the scoped calls return, so it is counted separately and added. The database's part covers every
// table written on this connection, so the number can move without a change to the outbox.
quint64 Outbox::revision() const
{
    return _ownerChanges + quint64(_db.db().totalChanges());
}

// The two parts fill inScope's two placeholders, server first, wherever that fragment stands in a
// statement. Without an owner they stay null, and as SQLite's IS treats NULL as equal to NULL, the
// scope is then the rows that have neither server nor owner.
Outbox::Scope Outbox::scope() const
{
    if (!_owner)
        return {};
    return {_owner->server, _owner->userId};
}

QString Outbox::newId()
{
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QByteArray bytes(reinterpret_cast<const char *>(words.data()), 16);
    // These two lines fix six of the 128 random bits: a byte 6 of 0xAB becomes 0x4B, and a byte 8
    // of 0xFF becomes 0xBF.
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
    const Scope mine = scope();
    // With 7 the highest pending number and 9 the highest failed one, the new row gets 10; in an
    // empty table both MAX values are NULL and it gets 1. The numbers run across all owners. One
    // can be given out again after the highest row is deleted, so seq orders the rows present
    // while id identifies a write.
    _db.db().execute(QStringLiteral("INSERT OR REPLACE INTO outbox (id, method, args, label, state, error, attempts, created_at,"
                                    " owner_id, owner_name, server, seq)"
                                    " VALUES (?, ?, ?, ?, 'pending', NULL, 0, ?, ?, ?, ?, (SELECT COALESCE(MAX(m), 0) + 1 FROM ("
                                    "SELECT MAX(seq) AS m FROM outbox WHERE state = 'pending' UNION ALL "
                                    "SELECT MAX(seq) FROM outbox WHERE state = 'failed')));"),
                     {id, method, QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)), label, Timestamps::now(),
                      mine.ownerId, _owner ? QVariant(_owner->name) : QVariant(), mine.server});
    _adjust(1, 0);
    return id;
}

QList<OutboxOp> Outbox::pending() const
{
    return _list(State::pending);
}

QList<OutboxOp> Outbox::failed() const
{
    return _list(State::failed);
}

// Covers every owner's rows, so it is an upper bound for any scope rather than the current owner's
// own last number. An empty table gives 0.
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

// The lower bound is left out and the upper one included: with rows 3, 5, 8 and 9, asking after 3
// up to 8 gives 5 and 8. The last number returned can therefore be passed as the next afterSeq
// without repeating a row.
std::vector<qint64> Outbox::pendingSeqs(qint64 afterSeq, qint64 upToSeq, int limit) const
{
    std::vector<qint64> seqs;
    const Scope mine = scope();
    const QList<SqliteRow> rows = _db.db().query(
        QStringLiteral("SELECT seq FROM outbox WHERE") + inScope
            + QStringLiteral("AND state = 'pending' AND seq > ? AND seq <= ? ORDER BY seq ASC LIMIT ?;"),
        {mine.server, mine.ownerId, afterSeq, upToSeq, limit});
    seqs.reserve(size_t(rows.size()));
    for (const SqliteRow &row : rows)
        seqs.push_back(row.value(0).toLongLong());
    return seqs;
}

// Empty when the row is gone, has been parked as failed or lies outside the current scope, so a
// number listed earlier may no longer give an entry.
std::optional<OutboxOp> Outbox::pendingAt(qint64 seq) const
{
    const Scope mine = scope();
    const QList<SqliteRow> rows = _db.db().query(
        QStringLiteral("SELECT * FROM outbox WHERE") + inScope + QStringLiteral("AND state = 'pending' AND seq = ?;"),
        {mine.server, mine.ownerId, seq});
    if (rows.isEmpty())
        return std::nullopt;
    return OutboxOp::fromRow(rows.first());
}

std::optional<Outbox::Sendable> Outbox::sendableAt(qint64 seq) const
{
    static const QString select = QStringLiteral("SELECT id, method, args FROM outbox WHERE") + inScope
        + QStringLiteral("AND state = 'pending' AND seq = ?;");
    const Scope mine = scope();
    std::optional<Sendable> found;
    _db.db().readFirstRow(select, {mine.server, mine.ownerId, seq}, [&found](const SqliteRowView &row) {
        // fromRawData wraps the statement's own buffer without copying it, so the bytes must be
        // used up inside this callback. The id and method are copied out by fromUtf8 and may
        // outlive it.
        const QByteArrayView args = row.text(2);
        const QJsonValue parsed = JsonText::readUtf8(QByteArray::fromRawData(args.data(), args.size()));
        if (!parsed.isObject())
            throw std::invalid_argument("outbox arguments are not a JSON object");
        found = Sendable{QString::fromUtf8(row.text(0)), QString::fromUtf8(row.text(1)), parsed.toObject()};
    });
    return found;
}

// Both ends are included, unlike in pendingSeqs, and there is no limit: the width of the range
// alone bounds how many parsed writes are held in memory at once.
std::vector<std::pair<qint64, Outbox::Sendable>> Outbox::sendableBetween(qint64 fromSeq, qint64 toSeq) const
{
    // Columns are read by position in the callback. With seq in front, id, method and args sit one
    // place further on than in sendableAt, so a change to this list must be matched there.
    static const QString select = QStringLiteral("SELECT seq, id, method, args FROM outbox WHERE") + inScope
        + QStringLiteral("AND state = 'pending' AND seq >= ? AND seq <= ? ORDER BY seq ASC;");
    const Scope mine = scope();
    std::vector<std::pair<qint64, Sendable>> found;
    _db.db().forEachRowView(select, {mine.server, mine.ownerId, fromSeq, toSeq}, [&found](const SqliteRowView &row) {
        const QByteArrayView args = row.text(3);
        const QJsonValue parsed = JsonText::readUtf8(QByteArray::fromRawData(args.data(), args.size()));
        if (!parsed.isObject())
            throw std::invalid_argument("outbox arguments are not a JSON object");
        found.emplace_back(row.integer(0), Sendable{QString::fromUtf8(row.text(1)), QString::fromUtf8(row.text(2)), parsed.toObject()});
    });
    return found;
}

namespace {
// These texts must stay equal to the literals written out in the other statements, which select
// rows by the same column.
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
    return listFrom(_db.db(), scope(), state, fromSeq, limit);
}

std::optional<qint64> Outbox::seqAfter(State state, qint64 afterSeq, qint64 skip) const
{
    return seqAfter(_db.db(), scope(), state, afterSeq, skip);
}

std::optional<qint64> Outbox::seqBefore(State state, qint64 beforeSeq, qint64 skip) const
{
    return seqBefore(_db.db(), scope(), state, beforeSeq, skip);
}

// Takes its connection and scope from the caller and uses no member, so it can also run on a
// connection other than this object's. fromSeq itself is included; the next page starts at the
// last listed seq plus one.
QList<Outbox::Listed> Outbox::listFrom(SqliteConnection &db, const Scope &scope, State state, qint64 fromSeq, int limit)
{
    QList<Listed> listed;
    const QList<SqliteRow> rows
        = db.query(QStringLiteral("SELECT * FROM outbox WHERE") + inScope + QStringLiteral("AND state = ? AND seq >= ? ORDER BY seq ASC LIMIT ?;"),
                   {scope.server, scope.ownerId, stateText(state), fromSeq, limit});
    listed.reserve(rows.size());
    for (const SqliteRow &row : rows)
        listed.append({row.value(QStringLiteral("seq")).toLongLong(), OutboxOp::fromRow(row)});
    return listed;
}

// skip passes over that many matches first: with rows 2, 5 and 9, after 2 and skipping 1 gives 9,
// while skipping 2 gives nothing.
std::optional<qint64> Outbox::seqAfter(SqliteConnection &db, const Scope &scope, State state, qint64 afterSeq, qint64 skip)
{
    return firstSeq(db.query(QStringLiteral("SELECT seq FROM outbox WHERE") + inScope
                                 + QStringLiteral("AND state = ? AND seq > ? ORDER BY seq ASC LIMIT 1 OFFSET ?;"),
                             {scope.server, scope.ownerId, stateText(state), afterSeq, skip}));
}

// The mirror of seqAfter, counting downwards: with rows 2, 5 and 9, before 9 and skipping 1 gives
// 2.
std::optional<qint64> Outbox::seqBefore(SqliteConnection &db, const Scope &scope, State state, qint64 beforeSeq, qint64 skip)
{
    return firstSeq(db.query(QStringLiteral("SELECT seq FROM outbox WHERE") + inScope
                                 + QStringLiteral("AND state = ? AND seq < ? ORDER BY seq DESC LIMIT 1 OFFSET ?;"),
                             {scope.server, scope.ownerId, stateText(state), beforeSeq, skip}));
}

void Outbox::eachEntry(SqliteConnection &db, const Scope &scope, State state, const std::function<void(const OutboxOp &)> &read)
{
    db.forEachRow(QStringLiteral("SELECT * FROM outbox WHERE") + inScope + QStringLiteral("AND state = ? ORDER BY seq ASC;"),
                  {scope.server, scope.ownerId, stateText(state)}, [&](const SqliteRow &row) { read(OutboxOp::fromRow(row)); });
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

// The first UPDATE takes only a pending row in scope, the one case in which the owner's counts
// shift. The second goes by id alone and leaves the counts as they are, since its row is either
// failed already or outside the scope. An id without a row changes nothing.
void Outbox::park(const QString &id, const QString &error)
{
    SqliteConnection &db = _db.db();
    const Scope mine = scope();
    // Asked state by state so the counts know what moved; an entry refused again while
    // already parked (sent twice at once) still records the latest refusal.
    if (db.execute(QStringLiteral("UPDATE outbox SET state = 'failed', error = ?, attempts = attempts + 1"
                                  " WHERE id = ? AND state = 'pending' AND")
                       + inScope + QStringLiteral(";"),
                   {error, id, mine.server, mine.ownerId})
        > 0) {
        _adjust(-1, 1);
        return;
    }
    // Not (or no longer) the owner's: a sign-out came while it was being sent.
    db.execute(QStringLiteral("UPDATE outbox SET state = 'failed', error = ?, attempts = attempts + 1 WHERE id = ?;"), {error, id});
}

void Outbox::done(const QString &id)
{
    done(QStringList{id});
}

void Outbox::done(const QStringList &ids)
{
    if (ids.isEmpty())
        return;
    // Forgetting an accepted write need not survive a power cut: if the row comes back,
    // it is sent again under the same idempotency key and the server only repeats its
    // answer. Skipping that fsync makes a drain about a fifth faster.
    SqliteConnection &db = _db.db();
    const Scope mine = scope();
    // Run as prepared statements, kept from one entry to the next.
    static const QString durable = QStringLiteral("PRAGMA synchronous = FULL;");
    static const QString relaxed = QStringLiteral("PRAGMA synchronous = NORMAL;");
    static const QString begin = QStringLiteral("BEGIN IMMEDIATE;");
    static const QString commit = QStringLiteral("COMMIT;");
    static const QString deletePending = QStringLiteral("DELETE FROM outbox WHERE id = ? AND state = 'pending' AND") + inScope;
    static const QString deleteFailed = QStringLiteral("DELETE FROM outbox WHERE id = ? AND state = 'failed' AND") + inScope;
    // Several in one commit: each commit writes every page it changed into the log,
    // encrypted, and consecutive entries share most of theirs (the table's and the
    // send-order indexes' leaves).
    const bool together = ids.size() > 1;
    int pending = 0;
    int failed = 0;
    // SQLite does not let the synchronous level change inside a transaction, so it is lowered
    // before BEGIN and raised again only after COMMIT or ROLLBACK.
    db.execute(relaxed);
    try {
        if (together)
            db.execute(begin);
        // Each id is tried as the owner's pending row, then as the owner's failed row, then by id
        // alone. The last case is not counted, because such a row is outside the scope or already
        // gone.
        for (const QString &id : ids) {
            if (db.execute(deletePending, {id, mine.server, mine.ownerId}) > 0)
                ++pending;
            // Accepted after a drain had parked it: it goes all the same.
            else if (db.execute(deleteFailed, {id, mine.server, mine.ownerId}) > 0)
                ++failed;
            else
                db.execute(QStringLiteral("DELETE FROM outbox WHERE id = ?;"), {id});
        }
        if (together)
            db.execute(commit);
        // Adjusted only once the commit has succeeded, so that a rollback leaves the cached counts
        // matching the table. One pending, one failed and one held entry give -1 and -1.
        _adjust(-pending, -failed);
    } catch (...) {
        if (together) {
            try {
                db.exec(QStringLiteral("ROLLBACK;"));
            } catch (const SqliteError &) {
                // The library rolled it back itself (a full disk, an I/O error).
            }
        }
        db.execute(durable);
        throw;
    }
    db.execute(durable);
}

// Rows keep their seq and their attempts: a retried entry returns to its old place, ahead of
// writes queued after it, and its earlier refusals stay counted.
void Outbox::retryAllFailed()
{
    const Scope mine = scope();
    const int moved = _db.db().execute(
        QStringLiteral("UPDATE outbox SET state = 'pending', error = NULL WHERE state = 'failed' AND") + inScope + QStringLiteral(";"),
        {mine.server, mine.ownerId});
    _adjust(moved, -moved);
}

// False when the id is unknown, not failed or out of scope; nothing moved then, and the adjustment
// by zero has no effect.
bool Outbox::retryFailed(const QString &id)
{
    const Scope mine = scope();
    const int moved = _db.db().execute(
        QStringLiteral("UPDATE outbox SET state = 'pending', error = NULL WHERE id = ? AND state = 'failed' AND") + inScope
            + QStringLiteral(";"),
        {id, mine.server, mine.ownerId});
    _adjust(moved, -moved);
    return moved > 0;
}

void Outbox::discardAllFailed()
{
    const Scope mine = scope();
    // _inTransaction returns after its COMMIT, so the counts drop only by rows that are really
    // gone.
    _adjust(0, -_inTransaction([&] { return _discard(QStringLiteral("state = 'failed' AND") + inScope, {mine.server, mine.ownerId}); }));
}

void Outbox::discardFailed(const QStringList &ids)
{
    const Scope mine = scope();
    // One transaction spans all the ids, so an error on one of them brings back those dropped
    // before it. An id that matches no failed row in scope adds 0.
    _adjust(0, -_inTransaction([&] {
        int dropped = 0;
        for (const QString &id : ids)
            dropped += _discard(QStringLiteral("id = ? AND state = 'failed' AND") + inScope, {id, mine.server, mine.ownerId});
        return dropped;
    }));
}

QList<Outbox::HeldGroup> Outbox::held(int perGroup) const
{
    SqliteConnection &db = _db.db();
    const Scope mine = scope();
    // IS yields true or false even for NULL, so the negation also finds rows whose server or owner
    // is null. With = the comparison would be NULL and those rows would be missing from every
    // listing.
    const QString others = QStringLiteral(" NOT (") + inScope + QStringLiteral(") ");
    QList<HeldGroup> groups;
    // Groups come in the order of their oldest entry. n counts the whole group, while the entries
    // read below stop at perGroup.
    const QList<SqliteRow> owners = db.query(
        QStringLiteral("SELECT server, owner_id, COUNT(*) AS n, MIN(seq) AS first FROM outbox WHERE") + others
            + QStringLiteral("GROUP BY server, owner_id ORDER BY first;"),
        {mine.server, mine.ownerId});
    for (const SqliteRow &row : owners) {
        HeldGroup group;
        const QVariant server = row.value(QStringLiteral("server"));
        const QVariant ownerId = row.value(QStringLiteral("owner_id"));
        group.sameServer = server == mine.server;
        group.count = row.value(QStringLiteral("n")).toInt();
        // The same scope condition as elsewhere, bound here to the group's server and owner
        // instead of the current ones.
        const QList<SqliteRow> entries = db.query(
            QStringLiteral("SELECT * FROM outbox WHERE") + inScope + QStringLiteral("ORDER BY seq ASC LIMIT ?;"),
            {server, ownerId, perGroup});
        for (const SqliteRow &entry : entries) {
            OutboxOp op = OutboxOp::fromRow(entry);
            // The oldest entry names the group, even if later rows carry another name for the same
            // id. It stays empty for rows without an owner id, or when perGroup is 0.
            if (!group.owner)
                group.owner = op.owner;
            const State state = entry.value(QStringLiteral("state")).toString() == u"failed" ? State::failed : State::pending;
            group.first.append({state, std::move(op)});
        }
        groups.append(std::move(group));
    }
    return groups;
}

int Outbox::heldCount() const
{
    const Scope mine = scope();
    return _db.db()
        .query(QStringLiteral("SELECT COUNT(*) FROM outbox WHERE NOT (") + inScope + QStringLiteral(");"), {mine.server, mine.ownerId})
        .first()
        .value(0)
        .toInt();
}

// Without a userId this takes the server's rows that have no owner id. The IS NOT condition leaves
// out rows that are already the owner's, so passing the owner's own id moves nothing and returns
// 0.
int Outbox::adoptHeld(const std::optional<QString> &userId)
{
    // Only writes queued for the owner's server: another server's never go to this one.
    if (!_owner)
        return 0;
    const int moved = _db.db().execute(QStringLiteral("UPDATE outbox SET owner_id = ?, owner_name = ? WHERE server = ? AND owner_id IS ?"
                                                      " AND owner_id IS NOT ?;"),
                                       {_owner->userId, _owner->name, _owner->server, orNull(userId), _owner->userId});
    // The rows moved may be pending or failed in any mix, which the single number does not tell,
    // so the counts are dropped rather than adjusted.
    if (moved > 0)
        _counts.reset();
    return moved;
}

// Limited to rows outside the scope, so the cached counts need no change; an entry of the owner's
// own gives false.
bool Outbox::discardHeld(const QString &id)
{
    const Scope mine = scope();
    return _inTransaction([&] {
               return _discard(QStringLiteral("id = ? AND NOT (") + inScope + QStringLiteral(")"), {id, mine.server, mine.ownerId});
           })
        > 0;
}

bool Outbox::anyDiscarded() const
{
    return !_db.db().query(QStringLiteral("SELECT 1 FROM discarded LIMIT 1;")).isEmpty();
}

// Must run inside _inTransaction, so that the record and the deletion take effect together. The
// copy comes first because it reads the rows that the DELETE removes.
int Outbox::_discard(const QString &where, const QVariantList &params)
{
    // A record of what went unsent stays, so the device never claims all was sent.
    SqliteConnection &db = _db.db();
    QVariantList recorded = params;
    // The time goes in front because its placeholder, in the SELECT list, comes before those in
    // the condition. The DELETE has no such placeholder and uses params unchanged.
    recorded.prepend(Timestamps::now());
    db.execute(QStringLiteral("INSERT OR REPLACE INTO discarded (id, label, owner_name, discarded_at)"
                              " SELECT id, label, owner_name, ? FROM outbox WHERE ")
                   + where + QStringLiteral(";"),
               recorded);
    return db.execute(QStringLiteral("DELETE FROM outbox WHERE ") + where + QStringLiteral(";"), params);
}

// The work must not start a transaction of its own, as SQLite refuses a BEGIN inside another. An
// exception from the work undoes its changes and is passed on.
int Outbox::_inTransaction(const std::function<int()> &work)
{
    SqliteConnection &db = _db.db();
    // The write lock from the start: a transaction that read first could not take it
    // later once another connection had written meanwhile.
    db.exec(QStringLiteral("BEGIN IMMEDIATE;"));
    int result = 0;
    try {
        result = work();
    } catch (...) {
        db.exec(QStringLiteral("ROLLBACK;"));
        throw;
    }
    db.exec(QStringLiteral("COMMIT;"));
    return result;
}

QList<OutboxOp> Outbox::_list(State state) const
{
    QList<OutboxOp> ops;
    eachEntry(_db.db(), scope(), state, [&](const OutboxOp &op) { ops.append(op); });
    return ops;
}

// Counted on first need and then kept in step by _adjust, until a change of owner, a rewritten
// server spelling or adopted rows drop the pair and the next call fetches it again.
const Outbox::Counts &Outbox::_counted() const
{
    if (!_counts) {
        const auto atOpen = _owner ? std::nullopt : _db.outboxCountsAtOpen();
        if (atOpen)
            _counts = Counts{atOpen->pending, atOpen->failed};
        else
            _counts = Counts{_count(QStringLiteral("pending")), _count(QStringLiteral("failed"))};
    }
    return *_counts;
}

// Takes signed differences: parking one entry passes -1 and 1, turning 5 pending and 2 failed into
// 4 and 3.
void Outbox::_adjust(int pending, int failed)
{
    // Before the first count there is nothing to keep in step: that count sees it all.
    if (!_counts)
        return;
    _counts->pending += pending;
    _counts->failed += failed;
}

// COUNT returns one row even when nothing matches, so taking the first row here does not depend on
// the table having entries.
int Outbox::_count(const QString &state) const
{
    const Scope mine = scope();
    return _db.db()
        .query(QStringLiteral("SELECT COUNT(*) AS n FROM outbox WHERE") + inScope + QStringLiteral("AND state = ?;"),
               {mine.server, mine.ownerId, state})
        .first()
        .value(QStringLiteral("n"))
        .toInt();
}
