#pragma once

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <exception>

#include <functional>
#include <optional>
#include <vector>

class LocalDb;
class SqliteConnection;
class SqliteRow;

// Who queued a write, and for which server: the signed-in user's id and display name
// and the server address, as they were when it was stored.
struct OutboxOwner
{
    QString userId;
    QString name;
    QString server;

    friend bool operator==(const OutboxOwner &, const OutboxOwner &) = default;
};

// One queued write as read back. The state is implied by the listing it came from,
// the order by its place in that listing.
struct OutboxOp
{
    QString id;
    QString method;
    QJsonObject args;
    QString label;
    QDateTime createdAt;
    std::optional<QString> error;
    // None for a write queued before writes had owners.
    std::optional<OutboxOwner> owner;

    [[nodiscard]] static OutboxOp fromRow(const SqliteRow &row);
};

// The durable queue of writes the server has not accepted yet. It stores and answers;
// the sync engine decides.
//
// A write goes only with the token of the person who queued it, to the server it was
// queued for. The outbox therefore lists, counts and changes the writes of its owner
// (the signed-in user on the current server); the writes of anyone else wait on the
// device, "held", and are reached only through the operations that say so. Without an
// owner it works on the writes nobody owns. Writes from before owners were recorded
// belong to whoever is the owner next.
//
// The two counts are taken from the table once and then kept in step by every change
// made here, so reading them costs nothing however long the queue grows. That holds
// while this object is the only writer of the table on its connection (rows changed
// by hand, or a rolled-back transaction around these calls, are not seen).
class Outbox
{
public:
    enum class State { pending, failed };

    // One entry of a listing, with its place in the send order.
    struct Listed
    {
        qint64 seq;
        OutboxOp op;
    };

    // The writes one listing covers, as the values bound for "server IS ? AND owner_id IS ?":
    // copied into reads made on another thread.
    struct Scope
    {
        QVariant server;
        QVariant ownerId;
    };

    // The writes of one person for one server that are not the owner's.
    struct HeldGroup
    {
        std::optional<OutboxOwner> owner;
        // Whether they were queued for the server the owner uses now.
        bool sameServer = false;
        int count = 0;
        // The oldest of them, up to the limit asked for, in send order; with their state.
        QList<std::pair<State, OutboxOp>> first;
    };

    explicit Outbox(LocalDb &db);

    // From now on works on this person's writes for this server; writes without an owner
    // become theirs.
    void setOwner(std::optional<OutboxOwner> owner);
    [[nodiscard]] const std::optional<OutboxOwner> &owner() const { return _owner; }
    [[nodiscard]] Scope scope() const;

    // Adds a pending write and returns its id, which is also its idempotency key.
    QString enqueue(const QJsonObject &args, const QString &label, const QString &method);

    [[nodiscard]] QList<OutboxOp> pending() const;
    [[nodiscard]] QList<OutboxOp> failed() const;

    // The highest send-order number in the table, 0 when it is empty.
    [[nodiscard]] qint64 lastSeq() const;
    // Up to `limit` send-order numbers of pending entries above `afterSeq` and up to
    // `upToSeq`, ascending: a slice of what a drain pass sends, without the entries'
    // contents. Only the (state, seq) index is read.
    [[nodiscard]] std::vector<qint64> pendingSeqs(qint64 afterSeq, qint64 upToSeq, int limit) const;
    // The entry with this number while it is still pending; none once it was sent,
    // refused or dropped.
    [[nodiscard]] std::optional<OutboxOp> pendingAt(qint64 seq) const;

    // What sending an entry needs, and no more: a drain reads one per request.
    struct Sendable
    {
        QString id;
        QString method;
        QJsonObject args;
    };
    // The same as pendingAt, read for sending: the other columns are neither read nor checked.
    [[nodiscard]] std::optional<Sendable> sendableAt(qint64 seq) const;
    // The same for every pending entry numbered from `fromSeq` to `toSeq`, in send order,
    // in one read.
    [[nodiscard]] std::vector<std::pair<qint64, Sendable>> sendableBetween(qint64 fromSeq, qint64 toSeq) const;

    // Up to `limit` entries of one state from `fromSeq` on, in send order.
    [[nodiscard]] QList<Listed> listFrom(State state, qint64 fromSeq, int limit) const;
    // The number of the entry `skip` places after the first one above `afterSeq`
    // (forwards), or before the first one below `beforeSeq` (backwards); none past the
    // end. Only the (state, seq) index is read.
    [[nodiscard]] std::optional<qint64> seqAfter(State state, qint64 afterSeq, qint64 skip) const;
    [[nodiscard]] std::optional<qint64> seqBefore(State state, qint64 beforeSeq, qint64 skip) const;
    // The same three on any connection to the file, for reading off the UI thread.
    [[nodiscard]] static QList<Listed> listFrom(SqliteConnection &db, const Scope &scope, State state, qint64 fromSeq, int limit);
    [[nodiscard]] static std::optional<qint64> seqAfter(SqliteConnection &db, const Scope &scope, State state, qint64 afterSeq,
                                                        qint64 skip);
    [[nodiscard]] static std::optional<qint64> seqBefore(SqliteConnection &db, const Scope &scope, State state,
                                                         qint64 beforeSeq, qint64 skip);

    // Reads the entries of one state in send order, handing each over as it is read,
    // on any connection to the file: a listing that never holds them all at once.
    static void eachEntry(SqliteConnection &db, const Scope &scope, State state,
                          const std::function<void(const OutboxOp &)> &read);
    // The connection this outbox works on, for the static readings above on its thread.
    [[nodiscard]] SqliteConnection &connection() const;
    // Runs work on the database's background connection and thread (LocalDb::inBackground).
    void inBackground(std::function<void(SqliteConnection &)> work) const;
    // Runs `read` there and hands what it returns to `done` on the UI thread, unless
    // `receiver` has gone by then. A read that fails is logged, `what` naming what it
    // read, and hands over nothing.
    template <typename Result>
    void readInBackground(QObject *receiver, const char *what, std::function<Result(SqliteConnection &)> read,
                          std::function<void(std::optional<Result>)> done) const
    {
        inBackground([receiver = QPointer<QObject>(receiver), what, read = std::move(read),
                      done = std::move(done)](SqliteConnection &db) mutable {
            std::optional<Result> result;
            try {
                result = read(db);
            } catch (const std::exception &error) {
                _readFailed(what, error);
            }
            // Posted to the application, not the receiver, which may go while it travels.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [receiver, done = std::move(done), result = std::move(result)]() mutable {
                    if (receiver)
                        done(std::move(result));
                },
                Qt::QueuedConnection);
        });
    }

    void park(const QString &id, const QString &error);
    void done(const QString &id);
    // Takes several accepted writes off the queue in one commit: all of them or none.
    void done(const QStringList &ids);
    void retryAllFailed();
    // One refused write back in the queue, in its old place; false when it is not refused.
    bool retryFailed(const QString &id);
    void discardAllFailed();
    // Drops only these refused writes: one refused after they were shown stays.
    void discardFailed(const QStringList &ids);

    // The writes of others, or for another server, grouped by whose they are, each group
    // with up to `perGroup` of its oldest writes.
    [[nodiscard]] QList<HeldGroup> held(int perGroup) const;
    [[nodiscard]] int heldCount() const;
    // The owner takes over a group of held writes queued for the owner's server: they go
    // in their old places, sent with the owner's token. Returns how many moved.
    int adoptHeld(const std::optional<QString> &userId);
    // Drops one held write; false when there is none with this id.
    bool discardHeld(const QString &id);
    // Whether any write was ever dropped here unsent.
    [[nodiscard]] bool anyDiscarded() const;

    // Moves with every change of the table on this connection and with every change of
    // owner: an entry read earlier is still as read while this has not moved.
    [[nodiscard]] quint64 revision() const;

    [[nodiscard]] int pendingCount() const { return _counted().pending; }
    [[nodiscard]] int failedCount() const { return _counted().failed; }

    // A random (version 4) UUID from the system's secure generator, 36 lowercase characters.
    [[nodiscard]] static QString newId();

private:
    static void _readFailed(const char *what, const std::exception &error);
    void _spellServersOneWay();

    struct Counts
    {
        int pending = 0;
        int failed = 0;
    };

    [[nodiscard]] QList<OutboxOp> _list(State state) const;
    // Keeps a record of writes dropped unsent, then drops them; `where` picks them.
    int _discard(const QString &where, const QVariantList &params);
    int _inTransaction(const std::function<int()> &work);
    [[nodiscard]] int _count(const QString &state) const;
    [[nodiscard]] const Counts &_counted() const;
    // Changes the counts by these amounts, once they have been taken.
    void _adjust(int pending, int failed);

    LocalDb &_db;
    std::optional<OutboxOwner> _owner;
    mutable std::optional<Counts> _counts;
    quint64 _ownerChanges = 0;
};
