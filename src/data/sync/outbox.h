#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class LocalDb;
class SqliteRow;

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

    [[nodiscard]] static OutboxOp fromRow(const SqliteRow &row);
};

// The durable queue of writes the server has not accepted yet. It stores and answers;
// the sync engine decides.
class Outbox
{
public:
    explicit Outbox(LocalDb &db);

    // Adds a pending write and returns its id, which is also its idempotency key.
    QString enqueue(const QJsonObject &args, const QString &label, const QString &method);

    [[nodiscard]] QList<OutboxOp> pending() const;
    [[nodiscard]] QList<OutboxOp> failed() const;

    void park(const QString &id, const QString &error);
    void done(const QString &id);
    void retryAllFailed();
    void discardAllFailed();
    // Drops only these refused writes: one refused after they were shown stays.
    void discardFailed(const QStringList &ids);

    [[nodiscard]] int pendingCount() const { return _count(QStringLiteral("pending")); }
    [[nodiscard]] int failedCount() const { return _count(QStringLiteral("failed")); }

    // A random (version 4) UUID from the system's secure generator, 36 lowercase characters.
    [[nodiscard]] static QString newId();

private:
    [[nodiscard]] QList<OutboxOp> _list(const QString &sql) const;
    [[nodiscard]] int _count(const QString &state) const;

    LocalDb &_db;
};
