#pragma once

#include "data/sync/outbox.h"
#include "data/sync/sync_engine.h"

#include "app/services.h"
#include "shared/widgets/confirm.h"

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QVariantMap>
#include <QAbstractListModel>

#include <optional>
#include <vector>


// When a write was queued, as the refused list shows it: local time,
// "yyyy-MM-dd HH:mm:ss", no fraction of a second.
[[nodiscard]] QString queuedAtText(const QDateTime &createdAt);

// One refused write as its tile draws it: "id", "label", "queuedAt", and "error" only
// when the server gave one.
[[nodiscard]] QVariantMap refusedTile(const OutboxOp &op);

// What the user is told when writes they sent again have gone, been refused again or
// still wait: "Sent.", "Refused again: {reason}", "Sent 2 · 1 refused again".
[[nodiscard]] QString sendAgainText(const RetryOutcome &outcome);

// Sends these refused writes again and tells the user, in the window's brief message,
// what became of them.
QCoro::Task<> sendAgainAndTell(QPointer<SyncEngine> engine, QStringList ids, QPointer<QQuickItem> screen);

// The question asked before one refused write is dropped, naming it by its label.
[[nodiscard]] Confirmation discardRefusedQuestion(const QString &label);

// Drops one refused write once the user has confirmed, naming it; true when it went.
QCoro::Task<bool> discardRefusedAfterAsking(QPointer<SyncEngine> engine, QString id, QString label,
                                            QPointer<QQuickItem> screen);

// The refused writes as the dialog lists them, one role, "tile" (refusedTile's map),
// made only for the rows the list draws.
class RefusedTiles : public QAbstractListModel
{
    Q_OBJECT

public:
    struct Tile
    {
        QString id;
        QString label;
        QString queuedAt;
        std::optional<QString> error;
        // Sent again and not answered yet.
        bool sending = false;
    };

    explicit RefusedTiles(std::vector<Tile> tiles, QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // Takes the write with this id off the list; the ids of those left.
    QStringList remove(const QString &id);
    // The write was sent again and its answer is awaited.
    void sending(const QString &id);
    // The write was refused again: it stays, with the server's new reason.
    void refusedAgain(const QString &id, const QString &reason);

private:
    [[nodiscard]] int _rowOf(const QString &id) const;

    std::vector<Tile> _tiles;
};

// Lists the refused writes as they are now and lets the user send them all again or
// drop them. Completes when the dialog has closed, or at once when nothing is refused.
[[nodiscard]] QCoro::Task<> showRefusedDialog(QQuickItem *screen, Services &services);

// The dialog for QML: RefusedWrites.show(Services, item).then(...).
class RefusedWrites : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit RefusedWrites(QObject *parent = nullptr);

    Q_INVOKABLE QCoro::QmlTask show(Services *services, QQuickItem *screen);
};
