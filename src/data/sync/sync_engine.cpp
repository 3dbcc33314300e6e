#include "data/sync/sync_engine.h"

#include "core/network/wrenhaven_client.h"
#include "core/runtime/debug_log.h"
#include "core/runtime/guard.h"
#include "data/db/read_cache.h"
#include "data/sync/connectivity_monitor.h"

SyncEngine::SyncEngine(ReadCache &cache, WrenhavenClient &client, Outbox &outbox,
                       std::unique_ptr<ConnectivityMonitor> connectivity, std::chrono::milliseconds retryAfter,
                       QObject *parent)
    : QObject(parent)
    , _cache(cache)
    , _client(client)
    , _outbox(outbox)
    , _connectivity(std::move(connectivity))
{
    _retryTimer.setSingleShot(true);
    _retryTimer.setInterval(retryAfter);
    connect(&_retryTimer, &QTimer::timeout, this, [this] { Guard::run(drain()); });
}

SyncEngine::~SyncEngine()
{
    dispose();
}

void SyncEngine::start()
{
    _refreshCounts();
    _watchConnectivity();
    Guard::run(drain());
}

QCoro::Task<CachedResult> SyncEngine::read(QString method, Parser parse)
{
    QPointer<SyncEngine> self(this);
    QJsonValue answer;
    try {
        answer = co_await _client.call(method);
    } catch (const ApiUnauthenticated &) {
        if (self)
            _markSignedOut();
        throw;
    } catch (const ApiOffline &) {
        if (!self)
            throw;
        _setOnline(false);
        std::optional<CachedRead> cached = _cache.get(method);
        if (!cached)
            throw;
        co_return CachedResult{parse(cached->body), cached->fetchedAt, true};
    }
    if (self) {
        // Cached before parsing, so an answer the screen cannot handle is still kept.
        _cache.put(method, answer);
        _setOnline(true);
    }
    co_return CachedResult{parse(answer), QDateTime::currentDateTime(), false};
}

QCoro::Task<WriteOutcome> SyncEngine::write(QString method, QJsonObject args, QString label)
{
    // Durable before anything is sent.
    const QString id = _outbox.enqueue(args, label, method);
    _refreshCounts();
    if (!_online)
        co_return WriteOutcome{WriteOutcome::Kind::queued, {}};

    QPointer<SyncEngine> self(this);
    QJsonValue answer;
    try {
        answer = co_await _client.call(method, _withKey(args, id));
    } catch (const ApiOffline &) {
        if (self)
            _setOnline(false);
        co_return WriteOutcome{WriteOutcome::Kind::queued, {}};
    } catch (const ApiUnauthenticated &) {
        // Kept, not dropped: it goes with the first drain after the next sign-in.
        if (self) {
            _refreshCounts();
            _markSignedOut();
        }
        throw;
    } catch (const ApiRefused &refusal) {
        if (self) {
            _outbox.park(id, refusal.message());
            _refreshCounts();
        }
        throw;
    }
    if (self) {
        _outbox.done(id);
        _refreshCounts();
        _setOnline(true);
    }
    co_return WriteOutcome{WriteOutcome::Kind::sent, answer};
}

QCoro::Task<> SyncEngine::drain()
{
    if (_draining || _disposed)
        co_return;
    _draining = true;
    QPointer<SyncEngine> self(this);
    std::exception_ptr failure;
    try {
        co_await _drainPass();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        _draining = false;
        _refreshCounts();
        _scheduleRetry();
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> SyncEngine::_drainPass()
{
    QPointer<SyncEngine> self(this);
    // Taken once: what is queued or retried meanwhile waits for a later pass.
    const QList<OutboxOp> ops = _outbox.pending();
    for (const OutboxOp &op : ops) {
        try {
            co_await _client.call(op.method, _withKey(op.args, op.id));
            if (!self)
                co_return;
            _outbox.done(op.id);
            _setOnline(true);
        } catch (const ApiRefused &refusal) {
            // A refusal never holds back the writes behind it.
            if (!self)
                co_return;
            _outbox.park(op.id, refusal.message());
        } catch (const ApiOffline &) {
            if (self)
                _setOnline(false);
            co_return;
        } catch (const ApiUnauthenticated &) {
            if (self)
                _markSignedOut();
            co_return;
        }
    }
}

void SyncEngine::retryFailed()
{
    _outbox.retryAllFailed();
    _refreshCounts();
    Guard::run(drain());
}

void SyncEngine::discardFailed()
{
    _outbox.discardAllFailed();
    _refreshCounts();
}

void SyncEngine::discardFailed(const QStringList &ids)
{
    _outbox.discardFailed(ids);
    _refreshCounts();
}

void SyncEngine::clearSignedOut()
{
    _signedOut = false;
    emit changed();
}

void SyncEngine::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    if (_subscribed && _connectivity) {
        _connectivity->disconnect(this);
        _connectivity->unsubscribe();
    }
    _subscribed = false;
    _retryTimer.stop();
    disconnect(this, &SyncEngine::changed, nullptr, nullptr);
}

void SyncEngine::_watchConnectivity()
{
    if (!_connectivity)
        return;
    connect(_connectivity.get(), &ConnectivityMonitor::changed, this, &SyncEngine::_onConnectivity);
    connect(_connectivity.get(), &ConnectivityMonitor::failed, this, [](const QString &error) {
        debugLog(QStringLiteral("connectivity cannot be watched (%1); falling back to what each request reports.").arg(error));
    });
    try {
        _connectivity->subscribe();
        _subscribed = true;
    } catch (const std::exception &error) {
        _connectivity->disconnect(this);
        debugLog(QStringLiteral("connectivity is unavailable (%1); falling back to what each request reports.")
                     .arg(QString::fromUtf8(error.what())));
    }
}

void SyncEngine::_onConnectivity(const QStringList &kinds)
{
    const bool wasOnline = _online;
    _online = std::any_of(kinds.begin(), kinds.end(), [](const QString &kind) { return kind != u"none"; });
    emit changed();
    if (_online && !wasOnline)
        Guard::run(drain());
}

void SyncEngine::_scheduleRetry()
{
    _retryTimer.stop();
    if (_pendingCount != 0 && !_disposed)
        _retryTimer.start();
}

void SyncEngine::_setOnline(bool value)
{
    if (_online == value)
        return;
    _online = value;
    emit changed();
}

void SyncEngine::_markSignedOut()
{
    _signedOut = true;
    emit changed();
}

void SyncEngine::_refreshCounts()
{
    _pendingCount = _outbox.pendingCount();
    _failedCount = _outbox.failedCount();
    emit changed();
}

QJsonObject SyncEngine::_withKey(QJsonObject args, const QString &id)
{
    args.insert(QStringLiteral("idempotency_key"), id);
    return args;
}
