#include "shared/widgets/refused_writes.h"

#include "app/services.h"
#include "core/runtime/guard.h"
#include "data/db/sqlite.h"
#include "data/sync/sync_engine.h"

#include <QCoreApplication>

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>

namespace {

// Carries the dialog's answer to the engine. It acts on the writes the dialog showed,
// not on what the table holds when the button is pressed: a write refused while the
// dialog was open has not been seen and must not be dropped unseen.
class RefusedAnswer : public QObject
{
    Q_OBJECT

public:
    RefusedAnswer(SyncEngine &engine, QStringList shownIds)
        : _engine(&engine)
        , _shownIds(std::move(shownIds))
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
            _engine->retryFailed();
    }

signals:
    void finished();

private:
    QPointer<SyncEngine> _engine;
    QStringList _shownIds;
};

} // namespace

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
    QVariantMap map{{QStringLiteral("label"), tile.label}, {QStringLiteral("queuedAt"), tile.queuedAt}};
    if (tile.error)
        map.insert(QStringLiteral("error"), *tile.error);
    return map;
}

QHash<int, QByteArray> RefusedTiles::roleNames() const
{
    return {{Qt::UserRole, "tile"}};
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
        [](SqliteConnection &db) {
            Refused refused;
            Outbox::eachEntry(db, Outbox::State::failed, [&](const OutboxOp &op) {
                refused.tiles.push_back({op.label, queuedAtText(op.createdAt), op.error});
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

    RefusedAnswer answer(*engine, read->ids);
    QObject::connect(dialog, SIGNAL(discardAll()), &answer, SLOT(discardAll()));
    QObject::connect(dialog, SIGNAL(tryAllAgain()), &answer, SLOT(tryAllAgain()));
    QObject::connect(dialog, SIGNAL(closed()), &answer, SIGNAL(finished()));
    QObject::connect(dialog, &QObject::destroyed, &answer, &RefusedAnswer::finished);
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
