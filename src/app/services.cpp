#include "app/services.h"

#include "app/navigation.h"

#include "core/config/env.h"
#include "core/network/wrenhaven_client.h"
#include "core/storage/secure_store.h"
#include "data/db/local_db.h"
#include "data/db/read_cache.h"
#include "data/sync/connectivity_monitor.h"
#include "data/sync/outbox.h"

#include <QHash>
#include <QPointer>

namespace {
// Each QML engine asks for its singleton once; this says which container it gets.
QHash<const QQmlEngine *, QPointer<Services>> &provided()
{
    static QHash<const QQmlEngine *, QPointer<Services>> map;
    return map;
}
} // namespace

Services::Services(std::unique_ptr<SecureStore> store, std::unique_ptr<LocalDb> db,
                   std::unique_ptr<WrenhavenClient> client, std::unique_ptr<Outbox> outbox,
                   std::unique_ptr<ReadCache> cache, std::unique_ptr<SyncEngine> sync, QObject *parent)
    : QObject(parent)
    , _store(std::move(store))
    , _db(std::move(db))
    , _client(std::move(client))
    , _outbox(std::move(outbox))
    , _cache(std::move(cache))
    , _sync(std::move(sync))
{
    Q_ASSERT(_store && _db && _client && _outbox && _cache && _sync);
    _session = _deriveSession();
}

Services::~Services()
{
    QObject::disconnect(_sync.get(), nullptr, this, nullptr);
    _sync->dispose();
}

std::optional<OutboxOwner> writesOwner(const SecureStore &store)
{
    const std::optional<QString> user = store.user();
    if (!user)
        return std::nullopt;
    return OutboxOwner{*user, store.fullName().value_or(*user), store.siteUrl()};
}

std::unique_ptr<Services> Services::build(std::unique_ptr<SecureStore> store, std::unique_ptr<LocalDb> db,
                                          std::optional<QString> token)
{
    const QString siteUrl = store->siteUrl();
    auto client = std::make_unique<WrenhavenClient>(siteUrl, token);
    auto outbox = std::make_unique<Outbox>(*db);
    auto cache = std::make_unique<ReadCache>(*db);
    auto sync = std::make_unique<SyncEngine>(*cache, *client, *outbox, std::make_unique<NetworkInformationMonitor>());
    // Before the first drain: only the signed-in user's writes go with their token.
    sync->setOwner(writesOwner(*store));
    // Not awaited: the engine's first drain overlaps with the first frames.
    sync->start();
    // The first screen's list is asked for now: its answer comes while the window that
    // shows it is being made.
    if (token) {
        if (const std::optional<Session> session = Session::derive(store->user(), store->fullName(), store->roles())) {
            const QList<Destination> destinations = visibleDestinations(*session);
            if (!destinations.isEmpty() && !destinations.first().method.isEmpty())
                sync->readEarly(destinations.first().method);
        }
    }
    return std::make_unique<Services>(std::move(store), std::move(db), std::move(client), std::move(outbox),
                                      std::move(cache), std::move(sync));
}

void Services::provide(QQmlEngine &engine, Services &services)
{
    provided().insert(&engine, &services);
    QObject::connect(&engine, &QObject::destroyed, [key = &engine] { provided().remove(key); });
}

Services *Services::create(QQmlEngine *qmlEngine, QJSEngine *)
{
    Services *services = provided().value(qmlEngine);
    if (!services) {
        qmlEngine->throwError(QStringLiteral("No services were provided to this engine."));
        return nullptr;
    }
    // The container belongs to start-up, not to the engine that shows it.
    QJSEngine::setObjectOwnership(services, QJSEngine::CppOwnership);
    return services;
}

QString Services::displayName() const
{
    return _session ? _session->displayName() : QString();
}

QStringList Services::roles() const
{
    return _session ? _session->roles() : QStringList();
}

QString Services::envLabel() const
{
    return Env::current().label();
}

void Services::signInCompleted()
{
    _sync->setOwner(writesOwner(*_store));
    // Cleared before the session is read again, so a revocation the shell already
    // handled cannot send the new session back to the sign-in screen.
    _sync->signedIn();
    invalidateSession();
}

void Services::invalidateSession()
{
    _sync->setOwner(writesOwner(*_store));
    std::optional<Session> session = _deriveSession();
    if (session == _session)
        return;
    _session = std::move(session);
    emit sessionChanged();
}

std::optional<Session> Services::_deriveSession() const
{
    return Session::derive(_store->user(), _store->fullName(), _store->roles());
}
