#include "shared/widgets/refused_writes.h"

#include "app/services.h"
#include "core/runtime/guard.h"
#include "data/db/sqlite.h"
#include "data/sync/sync_engine.h"
#include "shared/widgets/brief_messages.h"
#include "shared/widgets/confirm.h"
#include "shared/widgets/send_write.h"

#include <QCoreApplication>

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>

namespace {

// Carries the dialog's answers to the engine. "Discard all" acts on the writes the
// dialog showed, not on what the table holds when the button is pressed: a write
// refused while the dialog was open has not been seen and must not be dropped unseen.
// A write sent again or discarded on its own leaves the list; the dialog closes when
// none is left.
class RefusedAnswer : public QObject
{
    Q_OBJECT

public:
    RefusedAnswer(SyncEngine &engine, RefusedTiles &tiles, QStringList shownIds, QPointer<QObject> dialog,
                  QPointer<QQuickItem> screen)
        : _engine(&engine)
        , _tiles(&tiles)
        , _shownIds(std::move(shownIds))
        , _dialog(std::move(dialog))
        , _screen(std::move(screen))
    {
    }

public slots:
    void discardAll()
    {
        if (_engine)
            _engine->discardFailed(_shownIds);
    }
    void tryAllAgain()
    {
        if (_engine)
            Guard::run(sendAgainAndTell(_engine, _shownIds, _screen));
    }
    void sendAgain(const QString &id) { Guard::run(_sendAgain(id)); }
    void discard(const QString &id, const QString &label) { Guard::run(_discard(id, label)); }

signals:
    void finished();

private:
    // The write stays on the list until the server has answered: refused again, it still
    // needs the user, and stays with the new reason (and "Discard all" still takes it).
    QCoro::Task<> _sendAgain(QString id)
    {
        QPointer<RefusedAnswer> self(this);
        const QPointer<BriefMessages> messages = messageHostOf(_screen);
        if (!_engine)
            co_return;
        if (_tiles)
            _tiles->sending(id);
        // Plain locals around the co_await: g++ 12 mishandles temporaries in an expression
        // that holds one.
        QStringList ids{id};
        QCoro::Task<RetryOutcome> sending = _engine->sendAgain(std::move(ids));
        const RetryOutcome outcome = co_await std::move(sending);
        if (messages)
            messages->show(sendAgainText(outcome), outcome.refused > 0 ? BriefMessages::Tone::Refusal : BriefMessages::Tone::Normal);
        if (!self)
            co_return;
        if (outcome.refused > 0 && _tiles)
            _tiles->refusedAgain(id, outcome.refusal);
        else
            _left(id);
    }

    QCoro::Task<> _discard(QString id, QString label)
    {
        QPointer<RefusedAnswer> self(this);
        // Asked over the dialog, which stays open behind the question.
        QPointer<SyncEngine> engine = _engine;
        QPointer<QQuickItem> screen = _screen;
        const bool dropped = co_await discardRefusedAfterAsking(std::move(engine), id, std::move(label), std::move(screen));
        if (self && dropped)
            _left(id);
    }
    void _left(const QString &id)
    {
        if (!_tiles)
            return;
        _shownIds = _tiles->remove(id);
        if (_shownIds.isEmpty() && _dialog)
            QMetaObject::invokeMethod(_dialog, "close");
    }

    QPointer<SyncEngine> _engine;
    QPointer<RefusedTiles> _tiles;
    QStringList _shownIds;
    QPointer<QObject> _dialog;
    QPointer<QQuickItem> _screen;
};

} // namespace

QString sendAgainText(const RetryOutcome &outcome)
{
    const int total = outcome.sent + outcome.refused + outcome.waiting;
    if (total == 0)
        return QCoreApplication::translate("RefusedWrites", "Nothing was left to send again.");
    if (total == 1) {
        if (outcome.sent == 1)
            return QCoreApplication::translate("RefusedWrites", "Sent.");
        if (outcome.refused == 1)
            return QCoreApplication::translate("RefusedWrites", "Refused again: %1").arg(outcome.refusal);
        return QCoreApplication::translate("RefusedWrites",
                                           "No connection — the change is saved on this device and will be sent automatically.");
    }
    if (outcome.sent == total)
        return QCoreApplication::translate("RefusedWrites", "Sent %1.").arg(total);
    QStringList parts;
    if (outcome.sent > 0)
        parts << QCoreApplication::translate("RefusedWrites", "Sent %1").arg(outcome.sent);
    if (outcome.refused > 0)
        parts << QCoreApplication::translate("RefusedWrites", "%1 refused again").arg(outcome.refused);
    if (outcome.waiting > 0)
        parts << QCoreApplication::translate("RefusedWrites", "%1 waiting to send").arg(outcome.waiting);
    return parts.join(QStringLiteral(" · "));
}

QCoro::Task<> sendAgainAndTell(QPointer<SyncEngine> engine, QStringList ids, QPointer<QQuickItem> screen)
{
    // Taken first: the message is shown even when the screen has gone meanwhile.
    const QPointer<BriefMessages> messages = messageHostOf(screen);
    if (!engine)
        co_return;
    const RetryOutcome outcome = co_await engine->sendAgain(std::move(ids));
    if (messages)
        messages->show(sendAgainText(outcome), outcome.refused > 0 ? BriefMessages::Tone::Refusal : BriefMessages::Tone::Normal);
}

Confirmation discardRefusedQuestion(const QString &label)
{
    return {QStringLiteral("discardRefused"), QCoreApplication::translate("RefusedWrites", "Discard this change?"),
            QCoreApplication::translate("RefusedWrites",
                                        "“%1” will not be sent. The server never took it, and it cannot be brought back.")
                .arg(label),
            QCoreApplication::translate("RefusedWrites", "Discard"), QCoreApplication::translate("RefusedWrites", "Keep it"),
            {}, {}};
}

QCoro::Task<bool> discardRefusedAfterAsking(QPointer<SyncEngine> engine, QString id, QString label,
                                            QPointer<QQuickItem> screen)
{
    // Built before the co_await: g++ 12 mishandles temporaries in an expression that holds one.
    Confirmation question = discardRefusedQuestion(label);
    const bool consent = co_await askToConfirm(screen, std::move(question));
    if (!consent || !engine)
        co_return false;
    const int before = engine->failedCount();
    engine->discardFailed(QStringList{id});
    co_return engine->failedCount() < before;
}

QString queuedAtText(const QDateTime &createdAt)
{
    return createdAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QVariantMap refusedTile(const OutboxOp &op)
{
    QVariantMap tile{{QStringLiteral("id"), op.id},
                     {QStringLiteral("label"), op.label},
                     {QStringLiteral("queuedAt"), queuedAtText(op.createdAt)}};
    if (op.error)
        tile.insert(QStringLiteral("error"), *op.error);
    return tile;
}

RefusedTiles::RefusedTiles(std::vector<Tile> tiles, QObject *parent)
    : QAbstractListModel(parent)
    , _tiles(std::move(tiles))
{
}

int RefusedTiles::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_tiles.size());
}

QVariant RefusedTiles::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::UserRole)
        return {};
    const Tile &tile = _tiles[size_t(index.row())];
    QVariantMap map{{QStringLiteral("id"), tile.id},
                    {QStringLiteral("label"), tile.label},
                    {QStringLiteral("queuedAt"), tile.queuedAt},
                    {QStringLiteral("sending"), tile.sending}};
    if (tile.error)
        map.insert(QStringLiteral("error"), *tile.error);
    return map;
}

QHash<int, QByteArray> RefusedTiles::roleNames() const
{
    return {{Qt::UserRole, "tile"}};
}

int RefusedTiles::_rowOf(const QString &id) const
{
    const auto found = std::find_if(_tiles.begin(), _tiles.end(), [&](const Tile &tile) { return tile.id == id; });
    return found == _tiles.end() ? -1 : int(found - _tiles.begin());
}

void RefusedTiles::sending(const QString &id)
{
    const int row = _rowOf(id);
    if (row < 0)
        return;
    _tiles[size_t(row)].sending = true;
    emit dataChanged(index(row), index(row));
}

void RefusedTiles::refusedAgain(const QString &id, const QString &reason)
{
    const int row = _rowOf(id);
    if (row < 0)
        return;
    Tile &tile = _tiles[size_t(row)];
    tile.sending = false;
    if (!reason.isEmpty())
        tile.error = reason;
    emit dataChanged(index(row), index(row));
}

QStringList RefusedTiles::remove(const QString &id)
{
    const auto found = std::find_if(_tiles.begin(), _tiles.end(), [&](const Tile &tile) { return tile.id == id; });
    if (found != _tiles.end()) {
        const int row = int(found - _tiles.begin());
        beginRemoveRows({}, row, row);
        _tiles.erase(found);
        endRemoveRows();
    }
    QStringList ids;
    for (const Tile &tile : _tiles)
        ids.append(tile.id);
    return ids;
}

namespace {

// The refused writes as the dialog needs them, read on the database's background
// connection: thousands of them take longer than a frame to read and lay out.
struct RefusedRead : QObject
{
    Q_OBJECT

public:
    std::vector<RefusedTiles::Tile> tiles;
    QStringList ids;

signals:
    void ready();
};

} // namespace

QCoro::Task<> showRefusedDialog(QQuickItem *screenItem, Services &services)
{
    QPointer<QQuickItem> screen(screenItem);
    QPointer<SyncEngine> engine(&services.sync());
    // What the dialog shows is fixed here; later refusals wait for the next opening.
    if (engine->outbox().failedCount() == 0)
        co_return;
    auto read = std::make_unique<RefusedRead>();
    struct Refused
    {
        std::vector<RefusedTiles::Tile> tiles;
        QStringList ids;
    };
    engine->outbox().readInBackground<Refused>(
        read.get(), "the refused writes",
        [scope = engine->outbox().scope()](SqliteConnection &db) {
            Refused refused;
            Outbox::eachEntry(db, scope, Outbox::State::failed, [&](const OutboxOp &op) {
                refused.tiles.push_back({op.id, op.label, queuedAtText(op.createdAt), op.error});
                refused.ids.append(op.id);
            });
            return refused;
        },
        [into = read.get()](std::optional<Refused> refused) {
            if (refused) {
                into->tiles = std::move(refused->tiles);
                into->ids = std::move(refused->ids);
            }
            emit into->ready();
        });
    co_await qCoro(read.get(), &RefusedRead::ready);
    if (read->tiles.empty() || !engine || !screen || !screen->window())
        co_return;
    QQmlEngine *qml = qmlEngine(screen);
    if (!qml)
        co_return;

    // The dialog belongs to the window, so it stays when the screen that opened it goes.
    QQuickItem *host = screen->window()->contentItem();
    auto *tiles = new RefusedTiles(std::move(read->tiles));
    QQmlComponent component(qml, QUrl(QStringLiteral("qrc:/Wrenhaven/shared/widgets/RefusedDialog.qml")));
    QPointer<QObject> dialog = component.createWithInitialProperties(
        {{QStringLiteral("tiles"), QVariant::fromValue<QObject *>(tiles)}, {QStringLiteral("parent"), QVariant::fromValue(host)}});
    if (!dialog) {
        delete tiles;
        throw std::runtime_error("the refused-writes dialog could not be made: " + component.errorString().toStdString());
    }
    dialog->setParent(host);
    tiles->setParent(dialog);

    RefusedAnswer answer(*engine, *tiles, read->ids, dialog, screen);
    QObject::connect(dialog, SIGNAL(discardAll()), &answer, SLOT(discardAll()));
    QObject::connect(dialog, SIGNAL(tryAllAgain()), &answer, SLOT(tryAllAgain()));
    // Queued: the tile whose button sent them leaves the list, which must not happen
    // inside its own click.
    QObject::connect(dialog, SIGNAL(sendAgain(QString)), &answer, SLOT(sendAgain(QString)), Qt::QueuedConnection);
    QObject::connect(dialog, SIGNAL(discard(QString,QString)), &answer, SLOT(discard(QString,QString)), Qt::QueuedConnection);
    // Queued, so this frame (and the answer in it) ends from the event loop, never inside
    // a signal of the dialog or a call of the answer's own.
    QObject::connect(dialog, SIGNAL(closed()), &answer, SIGNAL(finished()), Qt::QueuedConnection);
    QObject::connect(dialog, &QObject::destroyed, &answer, &RefusedAnswer::finished, Qt::QueuedConnection);
    QMetaObject::invokeMethod(dialog, "open");

    co_await qCoro(&answer, &RefusedAnswer::finished);
    if (dialog)
        dialog->deleteLater();
}

RefusedWrites::RefusedWrites(QObject *parent)
    : QObject(parent)
{
}

namespace {
QCoro::Task<QVariant> showForQml(QPointer<Services> services, QPointer<QQuickItem> screen)
{
    if (services && screen)
        co_await Guard::guarded(showRefusedDialog(screen, *services));
    co_return QVariant();
}
} // namespace

QCoro::QmlTask RefusedWrites::show(Services *services, QQuickItem *screen)
{
    return showForQml(services, screen);
}

#include "refused_writes.moc"
