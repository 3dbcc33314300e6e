#pragma once

#include "app/session.h"
#include "data/sync/sync_engine.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QStringList>

#include <memory>
#include <optional>

class LocalDb;
class Outbox;
class ReadCache;
class SecureStore;
class WrenhavenClient;

// Whose writes the engine sends: the user stored as signed in, on the stored server.
[[nodiscard]] std::optional<OutboxOwner> writesOwner(const SecureStore &store);

// The long-lived objects of the process, made once at the end of start-up and handed
// to every screen. QML sees this one object as the singleton "Services"; a binding on
// one of its properties is a watch, and invalidating the session re-derives it from
// the secure settings and tells every watcher.
class Services : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY sessionChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY sessionChanged)
    Q_PROPERTY(QStringList roles READ roles NOTIFY sessionChanged)
    Q_PROPERTY(SyncEngine *sync READ syncEngine CONSTANT)
    Q_PROPERTY(QString envLabel READ envLabel CONSTANT)

public:
    // Everything must be supplied: there is no container without its services.
    Services(std::unique_ptr<SecureStore> store, std::unique_ptr<LocalDb> db, std::unique_ptr<WrenhavenClient> client,
             std::unique_ptr<Outbox> outbox, std::unique_ptr<ReadCache> cache, std::unique_ptr<SyncEngine> sync,
             QObject *parent = nullptr);
    // Stops listening to the engine and disposes of it; the store and database stay open
    // until their owners here are gone.
    ~Services() override;

    // The hand-over from start-up: builds the client on the stored server and token,
    // the outbox and cache on the database, and the engine from them, and starts it.
    // The token is read from the store beforehand, with the rest of the opening, so
    // nothing here waits.
    [[nodiscard]] static std::unique_ptr<Services> build(std::unique_ptr<SecureStore> store, std::unique_ptr<LocalDb> db,
                                                         std::optional<QString> token);

    // Makes this container the "Services" singleton of an engine; call before loading QML.
    static void provide(QQmlEngine &engine, Services &services);
    static Services *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    [[nodiscard]] SecureStore &store() const { return *_store; }
    [[nodiscard]] LocalDb &db() const { return *_db; }
    [[nodiscard]] ReadCache &cache() const { return *_cache; }
    [[nodiscard]] SyncEngine &sync() const { return *_sync; }

    [[nodiscard]] const std::optional<Session> &session() const { return _session; }
    [[nodiscard]] bool signedIn() const { return _session.has_value(); }
    [[nodiscard]] QString displayName() const;
    [[nodiscard]] QStringList roles() const;
    [[nodiscard]] SyncEngine *syncEngine() const { return _sync.get(); }
    [[nodiscard]] QString envLabel() const;

    // Reads the session from the store again; called after the store's session changed.
    Q_INVOKABLE void invalidateSession();
    // A sign-in has stored its session and the client holds its token: the engine sends
    // the new user's writes from now on, and the session is read again.
    void signInCompleted();

signals:
    void sessionChanged();

private:
    [[nodiscard]] std::optional<Session> _deriveSession() const;

    std::unique_ptr<SecureStore> _store;
    std::unique_ptr<LocalDb> _db;
    std::unique_ptr<WrenhavenClient> _client;
    std::unique_ptr<Outbox> _outbox;
    std::unique_ptr<ReadCache> _cache;
    std::unique_ptr<SyncEngine> _sync;
    std::optional<Session> _session;
};
