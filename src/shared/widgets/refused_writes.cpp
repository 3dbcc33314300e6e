#include "shared/widgets/refused_writes.h"

#include "app/services.h"
#include "core/runtime/guard.h"
#include "data/sync/sync_engine.h"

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

QCoro::Task<> showRefusedDialog(QQuickItem *screen, Services &services)
{
    // What the dialog shows is fixed here; later refusals wait for the next opening.
    SyncEngine &engine = services.sync();
    const QList<OutboxOp> refused = engine.failedOps();
    if (refused.isEmpty() || !screen || !screen->window())
        co_return;
    QQmlEngine *qml = qmlEngine(screen);
    if (!qml)
        co_return;

    QVariantList tiles;
    QStringList ids;
    for (const OutboxOp &op : refused) {
        tiles.append(refusedTile(op));
        ids.append(op.id);
    }

    // The dialog belongs to the window, so it stays when the screen that opened it goes.
    QQuickItem *host = screen->window()->contentItem();
    QQmlComponent component(qml, QUrl(QStringLiteral("qrc:/Wrenhaven/shared/widgets/RefusedDialog.qml")));
    QPointer<QObject> dialog = component.createWithInitialProperties(
        {{QStringLiteral("tiles"), tiles}, {QStringLiteral("parent"), QVariant::fromValue(host)}});
    if (!dialog)
        throw std::runtime_error("the refused-writes dialog could not be made: " + component.errorString().toStdString());
    dialog->setParent(host);

    RefusedAnswer answer(engine, ids);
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
