#include "data/sync/sync_engine.h"

#include "core/config/server_address.h"
#include "core/network/wrenhaven_client.h"
#include "core/runtime/debug_log.h"
#include "core/runtime/guard.h"
#include "data/db/read_cache.h"
#include "data/db/sqlite.h"
#include "data/sync/connectivity_monitor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScopeGuard>

#include <QCoro/QCoroSignal>

#include <algorithm>
#include <utility>

namespace {

// Resumes from the event loop once what is queued there now has run. A request just
// made starts only from there (the network layer queues its start on this thread), so
// work done after this runs while the request travels instead of before it leaves.
struct AfterQueued
{
    [[nodiscard]] bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

} // namespace

SyncEngine::SyncEngine(ReadCache &cache, WrenhavenClient &client, Outbox &outbox,
                       std::unique_ptr<ConnectivityMonitor> connectivity, std::chrono::milliseconds retryAfter,
                       QObject *parent)
    : QObject(parent)
    , _cache(cache)
    , _client(client)
    , _outbox(outbox)
    , _connectivity(std::move(connectivity))
    , _schedule(retryAfter)
{
    _retryTimer.setSingleShot(true);
    _retryTimer.setInterval(retryAfter);
    connect(&_retryTimer, &QTimer::timeout, this, [this] { _drainByItself(); });
    // A full disk passes when someone frees space: a try now and then finds out, asked
    // for as if by the user, so it goes even while sending is stopped.
    _faultRetry.setSingleShot(true);
    _faultRetry.setInterval(retryAfter);
    connect(&_faultRetry, &QTimer::timeout, this, [this] {
        if (!_disposed)
            Guard::run(drain());
    });
    // Fires only while the pass waits for an answer: a failure is met by the pass once
    // the answer is in, as if it had happened there.
    _acceptedTimer.setSingleShot(true);
    _acceptedTimer.setInterval(acceptedWaitAtMost);
    connect(&_acceptedTimer, &QTimer::timeout, this, [this] {
        try {
            _flushAccepted();
        } catch (...) {
            _acceptedFailure = std::current_exception();
        }
    });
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

// One write waiting for the drain to reach its entry. The drain settles it; the write
// resumes from the event loop, never inside the pass.
struct SyncEngine::Waiter
{
    std::optional<WriteOutcome> outcome;
    std::exception_ptr failure;
    std::coroutine_handle<> awaiting;
    bool settled = false;

    void settle(std::optional<WriteOutcome> result, std::exception_ptr error)
    {
        if (settled)
            return;
        settled = true;
        outcome = std::move(result);
        failure = std::move(error);
        if (awaiting) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle = awaiting] { handle.resume(); }, Qt::QueuedConnection);
        }
    }

    struct Awaiter
    {
        std::shared_ptr<Waiter> waiter;
        [[nodiscard]] bool await_ready() const noexcept { return waiter->settled; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { waiter->awaiting = handle; }
        WriteOutcome await_resume() const
        {
            if (waiter->failure)
                std::rethrow_exception(waiter->failure);
            return *waiter->outcome;
        }
    };
};

QCoro::Task<WrenhavenClient::Answer> SyncEngine::_call(QString method, QJsonObject args, bool withText)
{
    QPointer<SyncEngine> self(this);
    for (;;) {
        const std::optional<QString> sent = _client.token();
        try {
            // Plain statements around each co_await: g++ 12 mishandles temporaries in
            // larger expressions that hold one.
            WrenhavenClient::Answer answer;
            if (withText)
                answer = co_await _client.callWithText(method, args);
            else
                answer.value = co_await _client.call(method, args);
            co_return answer;
        } catch (const ApiUnauthenticated &) {
            if (!self || _client.token() == sent)
                throw;
        }
        // The 401 was about a token no longer in use; only the current one can sign the
        // device out.
    }
}

struct SyncEngine::EarlyRead
{
    QString method;
    std::chrono::milliseconds keptFor;
    quint64 clearsBefore = 0;
    bool ended = false;
    QElapsedTimer sinceEnded;
    WrenhavenClient::Answer answer;
    std::exception_ptr failure;
};

void SyncEngine::readEarly(const QString &method, std::chrono::milliseconds keptFor)
{
    auto early = std::make_shared<EarlyRead>();
    early->method = method;
    early->keptFor = keptFor;
    early->clearsBefore = _cache.clearCount();
    _early = early;
    Guard::run([](QPointer<SyncEngine> self, std::shared_ptr<EarlyRead> early) -> QCoro::Task<> {
        try {
            early->answer = co_await self->_call(early->method, {}, true);
        } catch (...) {
            early->failure = std::current_exception();
        }
        early->ended = true;
        early->sinceEnded.start();
        if (self)
            emit self->earlyReadEnded();
    }(this, early));
}

std::shared_ptr<SyncEngine::EarlyRead> SyncEngine::_takeEarly(const QString &method)
{
    std::shared_ptr<EarlyRead> early = std::exchange(_early, nullptr);
    if (!early || early->method != method || (early->ended && early->sinceEnded.hasExpired(early->keptFor.count()))
        || early->clearsBefore != _cache.clearCount())
        return nullptr;
    return early;
}

QCoro::Task<CachedResult> SyncEngine::read(QString method, Parser parse)
{
    QPointer<SyncEngine> self(this);
    ++_readsOut;
    const auto readEnded = qScopeGuard([self] {
        if (self && --self->_readsOut == 0)
            emit self->readsIdle();
    });
    const std::shared_ptr<EarlyRead> early = _takeEarly(method);
    const quint64 clearsBefore = early ? early->clearsBefore : _cache.clearCount();
    WrenhavenClient::Answer answer;
    try {
        if (early) {
            while (self && !early->ended)
                co_await qCoro(this, &SyncEngine::earlyReadEnded);
            if (early->failure)
                std::rethrow_exception(early->failure);
            if (!early->ended)
                throw ApiOffline(QStringLiteral("The read was given up."));
            answer = early->answer;
        } else {
            answer = co_await _call(method, {}, true);
        }
    } catch (const ApiUnauthenticated &) {
        if (self) {
            _markSignedOut();
            _setOnline(true);
        }
        throw;
    } catch (const ApiRefused &refusal) {
        if (self)
            _answeredWith(refusal);
        throw;
    } catch (const ApiOffline &) {
        if (!self)
            throw;
        _setOnline(false);
        std::optional<CachedRead> cached;
        try {
            cached = _cache.get(method);
        } catch (const std::exception &error) {
            debugLog(QStringLiteral("the saved answer of %1 could not be read (%2).").arg(method, QString::fromUtf8(error.what())));
            throw;
        }
        if (!cached)
            throw;
        co_return CachedResult{parse(cached->body), cached->fetchedAt, true};
    }
    if (self) {
        // Cached before parsing, so an answer the screen cannot handle is still kept.
        // Written on the database's own thread: a large answer would cost the window
        // frames here. A copy that cannot be kept costs only the fallback (the failure
        // is logged there): the live answer is shown. An answer to a read asked for
        // before the cache was emptied for the next person on this device is not theirs
        // to keep.
        if (_cache.clearCount() == clearsBefore) {
            _cache.putTextSoon(method, answer.text, this, [this, method] { emit saved(method); });
            LiveAnswer &live = _answeredLive[method];
            live.since.start();
            live.clearsBefore = clearsBefore;
        }
        _setOnline(true);
    }
    co_return CachedResult{parse(answer.value), QDateTime::currentDateTime(), false};
}

QCoro::Task<WriteOutcome> SyncEngine::write(QString method, QJsonObject args, QString label)
{
    // Durable before anything is sent.
    const QString id = _outbox.enqueue(args, label, method);
    if (_pass)
        _pass->joined.insert(id);
    _refreshCounts();
    if (!_online) {
        _armRetry();
        co_return WriteOutcome{WriteOutcome::Kind::queued, {}};
    }

    if (_disposed || _sendingStopped)
        co_return WriteOutcome{WriteOutcome::Kind::queued, {}};
    if (_draining || _pendingCount > 1) {
        // Older writes are still to go: this one goes behind them, in the drain, and
        // ends the way its own entry does there.
        auto waiter = std::make_shared<Waiter>();
        _waiters.insert(id, waiter);
        if (_draining)
            _passAgain = true;
        else
            _drainByItself();
        Waiter::Awaiter settled{waiter};
        const WriteOutcome outcome = co_await settled;
        co_return outcome;
    }

    QPointer<SyncEngine> self(this);
    QJsonValue answer;
    try {
        const WrenhavenClient::Answer sent = co_await _call(method, _withKey(args, id));
        answer = sent.value;
    } catch (const ApiOffline &offline) {
        if (self) {
            _offline(offline);
            _armRetry();
        }
        co_return WriteOutcome{WriteOutcome::Kind::queued, {}};
    } catch (const ApiUnauthenticated &) {
        // Kept, not dropped: it goes with the first drain after the next sign-in.
        if (self) {
            _refreshCounts();
            _markSignedOut();
            _setOnline(true);
        }
        throw;
    } catch (const ApiRefused &refusal) {
        if (self) {
            _outbox.park(id, refusal.message());
            _refreshCounts();
            _answeredWith(refusal);
        }
        throw;
    }
    if (self) {
        _done({id});
        _overtakeRefused(method, args);
        _refreshCounts();
        _setOnline(true);
    }
    co_return WriteOutcome{WriteOutcome::Kind::sent, answer};
}

QCoro::Task<> SyncEngine::drain()
{
    if (_draining || _disposed)
        co_return;
    if (_sendingStopped) {
        // Asked for: one more try, which stops again if the queue still cannot change.
        _sendingStopped = false;
        emit changed();
    }
    _draining = true;
    _sentInDrain = 0;
    _fault.reset();
    _acceptedFailure = nullptr;
    QPointer<SyncEngine> self(this);
    std::exception_ptr failure;
    try {
        // Writes that joined while a pass ran get a pass of their own.
        bool again = true;
        while (again) {
            _passAgain = false;
            const bool completed = co_await _drainPass();
            if (self) {
                // Gone before anything reads the queue again, or a later pass would send
                // them once more.
                _flushAccepted();
                _pass.reset();
            }
            again = self && completed && _passAgain;
        }
    } catch (const std::exception &error) {
        failure = std::current_exception();
        if (self) {
            _flushAcceptedAfterFailure();
            _faultFound(error);
        }
    } catch (...) {
        failure = std::current_exception();
        if (self)
            _flushAcceptedAfterFailure();
    }
    if (self && !failure)
        _faultGone();
    if (self) {
        _pass.reset();
        _draining = false;
        _releaseWaiters();
        _refreshCounts();
        _scheduleRetry();
        if (_sentInDrain > 0)
            emit writesSent();
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<bool> SyncEngine::_drainPass()
{
    QPointer<SyncEngine> self(this);
    // Taken once: the entries pending now, in send order; what is queued or retried
    // meanwhile waits for a later pass. Only their numbers are held, a slice at a time as
    // the pass reaches them, and each entry is read at its turn, so a long queue is never
    // in memory whole and no single step reads all of it. One sent, refused or dropped
    // since is skipped.
    _pass.emplace();
    _pass->upTo = _outbox.lastSeq();
    // The server sees one request at a time, in send order, each only once the answer to
    // the one before is known. The local work around an answer (taking the accepted entry
    // off the queue, reading the next one) is done while the next request travels, not
    // between the two requests.
    std::optional<Ahead> ahead = _readAhead();
    // Accepted, and still in the queue until the next request is on its way. A kill in
    // between leaves it there: it is sent again under its own key and the server only
    // repeats its answer, as after a power cut that loses the (unsynced) delete.
    std::optional<std::pair<QString, QJsonValue>> accepted;
    for (;;) {
        std::optional<Outbox::Sendable> entry;
        try {
            entry = _sendNext(ahead);
        } catch (...) {
            if (accepted)
                _accepted(accepted->first, accepted->second);
            throw;
        }
        if (!entry)
            break;
        const Outbox::Sendable op = std::move(*entry);
        QCoro::Task<WrenhavenClient::Answer> request = _call(op.method, _withKey(op.args, op.id));
        const AfterQueued started;
        co_await started;
        if (!self)
            co_return false;
        std::exception_ptr localFailure = std::exchange(_acceptedFailure, nullptr);
        try {
            if (accepted && !localFailure) {
                const auto [id, acceptedAnswer] = *std::exchange(accepted, std::nullopt);
                _accepted(id, acceptedAnswer);
            }
        } catch (...) {
            localFailure = std::current_exception();
        }
        if (!localFailure)
            ahead = _readAhead();

        QJsonValue answer;
        // What failed while the answer was awaited (the accepted ones before it could not
        // leave the queue) counts as failing here.
        const auto failedMeanwhile = [this, &localFailure] {
            if (!localFailure)
                localFailure = std::exchange(_acceptedFailure, nullptr);
        };
        try {
            const WrenhavenClient::Answer sent = co_await request;
            answer = sent.value;
        } catch (const ApiRefused &refusal) {
            // A refusal never holds back the writes behind it; it is kept (fully synced)
            // before the next request goes.
            if (!self)
                co_return false;
            failedMeanwhile();
            if (localFailure)
                std::rethrow_exception(localFailure);
            const bool aheadFresh = ahead && ahead->revision == _outbox.revision();
            _outbox.park(op.id, refusal.message());
            if (aheadFresh)
                ahead->revision = _outbox.revision();
            _refreshCounts();
            _answeredWith(refusal);
            _settle(op.id, std::nullopt, std::current_exception());
            continue;
        } catch (const ApiOffline &offline) {
            if (self) {
                _offline(offline);
                failedMeanwhile();
            }
            if (localFailure)
                std::rethrow_exception(localFailure);
            co_return false;
        } catch (const ApiUnauthenticated &) {
            if (self) {
                _markSignedOut();
                _setOnline(true);
                failedMeanwhile();
            }
            if (localFailure)
                std::rethrow_exception(localFailure);
            co_return false;
        }
        if (!self)
            co_return false;
        failedMeanwhile();
        _setOnline(true);
        // The entry before this one could not leave the queue: sending stops here, and
        // this one stays to be sent again, a repeat the server recognises.
        if (localFailure)
            std::rethrow_exception(localFailure);
        _overtakeRefused(op.method, op.args);
        accepted.emplace(op.id, answer);
    }
    if (accepted)
        _accepted(accepted->first, accepted->second);
    co_return true;
}

void SyncEngine::_accepted(const QString &id, const QJsonValue &answer)
{
    _acceptedWaiting.emplace_back(id, answer);
    // The counts go down as the writes go, not only when the pass ends: the server has
    // this one.
    _refreshCounts();
    if (_acceptedWaiting.size() >= size_t(acceptedTogether))
        _flushAccepted();
    else if (!_acceptedTimer.isActive())
        _acceptedTimer.start();
}

void SyncEngine::_flushAccepted()
{
    _acceptedTimer.stop();
    if (_acceptedWaiting.empty())
        return;
    // Taken whatever happens: ones that cannot leave stay in the queue, and their writers
    // hear they are still waiting when the drain ends.
    const auto accepted = std::exchange(_acceptedWaiting, {});
    QStringList ids;
    ids.reserve(qsizetype(accepted.size()));
    for (const auto &[id, answer] : accepted)
        ids.append(id);
    const quint64 before = _outbox.revision();
    _done(ids);
    // Only entries the pass has passed left: what it read ahead is still as read.
    if (_pass && _pass->readTogetherRevision == before)
        _pass->readTogetherRevision = _outbox.revision();
    _sentInDrain += int(accepted.size());
    _refreshCounts();
    for (const auto &[id, answer] : accepted)
        _settle(id, WriteOutcome{WriteOutcome::Kind::sent, answer});
}

void SyncEngine::_flushAcceptedAfterFailure()
{
    try {
        _flushAccepted();
    } catch (const std::exception &) {
        // Said and acted on where it failed (_done); the first failure is the one reported.
    }
}

std::optional<SyncEngine::Ahead> SyncEngine::_readAhead()
{
    // Runs while a request travels: a failure here waits until the pass gets there.
    for (;;) {
        Ahead ahead;
        ahead.revision = _outbox.revision();
        try {
            const std::optional<qint64> seq = _nextOfPass();
            if (!seq)
                return std::nullopt;
            ahead.seq = *seq;
            ahead.op = _sendableAhead(*seq);
        } catch (...) {
            ahead.failure = std::current_exception();
            return ahead;
        }
        if (ahead.op && !_pass->joined.contains(ahead.op->id))
            return ahead;
    }
}

std::optional<Outbox::Sendable> SyncEngine::_sendableAhead(qint64 seq)
{
    PassEntries &pass = *_pass;
    std::vector<std::pair<qint64, Outbox::Sendable>> &read = pass.readTogether;
    const auto at = [&read, seq] {
        return std::find_if(read.begin(), read.end(), [seq](const auto &entry) { return entry.first == seq; });
    };
    auto found = at();
    if (pass.readTogetherRevision != _outbox.revision() || found == read.end()) {
        // This one and the next few the pass took (`seq` is the one it took last).
        const size_t last = std::min(pass.taken.size(), pass.next - 1 + readAheadTogether) - 1;
        const quint64 revision = _outbox.revision();
        read = _outbox.sendableBetween(seq, pass.taken[last]);
        pass.readTogetherRevision = revision;
        found = at();
        if (found == read.end())
            return std::nullopt;
    }
    std::optional<Outbox::Sendable> op = std::move(found->second);
    read.erase(found);
    return op;
}

std::optional<Outbox::Sendable> SyncEngine::_sendNext(std::optional<Ahead> &ahead)
{
    for (;;) {
        if (!ahead)
            return std::nullopt;
        if (ahead->revision != _outbox.revision()) {
            // Changed while the request before it travelled: a new owner, a retry, a
            // discard or a write that joined. Read again, as the pass would have.
            ahead->revision = _outbox.revision();
            ahead->failure = {};
            ahead->op = _outbox.sendableAt(ahead->seq);
            if (!ahead->op || _pass->joined.contains(ahead->op->id)) {
                ahead = _readAhead();
                continue;
            }
        }
        if (ahead->failure)
            std::rethrow_exception(ahead->failure);
        std::optional<Outbox::Sendable> op = std::move(ahead->op);
        ahead.reset();
        return op;
    }
}

std::optional<qint64> SyncEngine::_nextOfPass()
{
    PassEntries &pass = *_pass;
    if (pass.next == pass.taken.size()) {
        if (pass.complete)
            return std::nullopt;
        pass.taken = _outbox.pendingSeqs(pass.after, pass.upTo, passSlice);
        pass.next = 0;
        pass.complete = pass.taken.size() < size_t(passSlice);
        if (pass.taken.empty())
            return std::nullopt;
        pass.after = pass.taken.back();
    }
    return pass.taken[pass.next++];
}

void SyncEngine::_takeWholePass()
{
    // Entries a retry makes pending could otherwise land in a slice not yet taken.
    if (!_pass || _pass->complete)
        return;
    PassEntries &pass = *_pass;
    pass.taken.erase(pass.taken.begin(), pass.taken.begin() + qsizetype(pass.next));
    pass.next = 0;
    for (;;) {
        const std::vector<qint64> slice = _outbox.pendingSeqs(pass.after, pass.upTo, passSlice);
        pass.taken.insert(pass.taken.end(), slice.begin(), slice.end());
        if (!slice.empty())
            pass.after = slice.back();
        if (slice.size() < size_t(passSlice))
            break;
    }
    pass.complete = true;
}

void SyncEngine::_settle(const QString &id, std::optional<WriteOutcome> outcome, std::exception_ptr failure)
{
    if (const std::shared_ptr<Waiter> waiter = _waiters.take(id))
        waiter->settle(std::move(outcome), std::move(failure));
}

void SyncEngine::_done(const QStringList &ids)
{
    try {
        _outbox.done(ids);
    } catch (const std::exception &error) {
        // Left in the queue, the entry would be sent again by every pass and every
        // retry: the server only repeats its answer, but a loop without end is no use
        // to anybody, and the cause (a read-only or failing file) will not pass by itself.
        _sendingStopped = true;
        _retryTimer.stop();
        debugLog(QStringLiteral("a write the server accepted could not be taken off the queue (%1); sending stops "
                                "until it is asked for again.")
                     .arg(QString::fromUtf8(error.what())));
        _faultFound(error);
        emit changed();
        throw;
    }
}

void SyncEngine::_drainByItself()
{
    if (!_sendingStopped)
        Guard::run(drain());
}

bool SyncEngine::sameKind(const QString &method, const QJsonObject &args, const OutboxOp &other)
{
    if (method != other.method)
        return false;
    static const QStringList given{QStringLiteral("data"), QStringLiteral("reason"), QStringLiteral("idempotency_key")};
    QJsonObject mine = args;
    QJsonObject theirs = other.args;
    for (const QString &key : given) {
        mine.remove(key);
        theirs.remove(key);
    }
    return mine == theirs;
}

void SyncEngine::_overtakeRefused(const QString &method, const QJsonObject &args)
{
    if (_outbox.failedCount() == 0)
        return;
    bool more = false;
    for (const OutboxOp &refused : _outbox.failed()) {
        if (!_overtaken.contains(refused.id) && sameKind(method, args, refused)) {
            _overtaken.insert(refused.id);
            more = true;
        }
    }
    if (more)
        emit changed();
}

void SyncEngine::_releaseWaiters()
{
    // Whatever the pass did not reach stays in the outbox for a later one.
    const auto waiters = std::exchange(_waiters, {});
    for (const std::shared_ptr<Waiter> &waiter : waiters)
        waiter->settle(WriteOutcome{WriteOutcome::Kind::queued, {}}, {});
}

void SyncEngine::retryFailed()
{
    _takeWholePass();
    _outbox.retryAllFailed();
    _refreshCounts();
    Guard::run(drain());
}

QCoro::Task<RetryOutcome> SyncEngine::sendAgain(QStringList ids)
{
    _takeWholePass();
    std::vector<std::shared_ptr<Waiter>> waiters;
    for (const QString &id : ids) {
        if (_disposed || !_outbox.retryFailed(id))
            continue;
        auto waiter = std::make_shared<Waiter>();
        _waiters.insert(id, waiter);
        waiters.push_back(std::move(waiter));
    }
    _refreshCounts();
    RetryOutcome outcome;
    if (waiters.empty())
        co_return outcome;
    // A running pass may be past their places already: another pass follows it.
    if (_draining)
        _passAgain = true;
    else
        Guard::run(drain());
    for (const std::shared_ptr<Waiter> &waiter : waiters) {
        try {
            Waiter::Awaiter settled{waiter};
            const WriteOutcome result = co_await settled;
            ++(result.kind == WriteOutcome::Kind::sent ? outcome.sent : outcome.waiting);
        } catch (const ApiRefused &refusal) {
            ++outcome.refused;
            outcome.refusal = refusal.message();
        }
    }
    co_return outcome;
}

QCoro::Task<> SyncEngine::prefetch(QStringList methods, std::chrono::milliseconds freshFor)
{
    QPointer<SyncEngine> self(this);
    const Parser keep = [](const QJsonValue &) { return QVariantList(); };
    for (const QString &method : methods) {
        // Behind whatever the user asked for: one read at a time, when none is out.
        while (self && _readsOut > 0)
            co_await qCoro(this, &SyncEngine::readsIdle);
        if (!self || _disposed || _signedOut)
            co_return;
        const auto live = _answeredLive.constFind(method);
        if (live != _answeredLive.cend() && live->clearsBefore == _cache.clearCount()
            && !live->since.hasExpired(freshFor.count()))
            continue;
        try {
            (void)co_await read(method, keep);
        } catch (const ApiRefused &) {
            // Not this one (a role may not reach it); the next may still be read.
        } catch (const ApiError &) {
            // Offline or signed out: the rest would fare no better now; they are read
            // again when the server is found.
            co_return;
        }
    }
}

std::optional<QDateTime> SyncEngine::savedAt(const QString &method) const
{
    try {
        return _cache.fetchedAt(method);
    } catch (const std::exception &error) {
        // Only told, never relied on: a copy that cannot be read counts as none.
        debugLog(QStringLiteral("the time of the saved copy of %1 cannot be read (%2).").arg(method, QString::fromUtf8(error.what())));
        return std::nullopt;
    }
}

void SyncEngine::setOwner(std::optional<OutboxOwner> owner)
{
    if (owner)
        owner->server = ServerAddress::serverKey(owner->server);
    if (owner == _outbox.owner())
        return;
    // A pass that is running goes on with the new owner's writes only: it reads each
    // entry as it reaches it.
    _outbox.setOwner(std::move(owner));
    _refreshCounts();
    emit heldChanged();
}

void SyncEngine::adoptHeld(const std::optional<QString> &userId)
{
    _takeWholePass();
    if (_outbox.adoptHeld(userId) == 0)
        return;
    _refreshCounts();
    emit heldChanged();
    if (_draining)
        _passAgain = true;
    else
        Guard::run(drain());
}

bool SyncEngine::discardHeld(const QString &id)
{
    const bool dropped = _outbox.discardHeld(id);
    if (dropped)
        emit heldChanged();
    return dropped;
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

void SyncEngine::signedIn()
{
    clearSignedOut();
    _drainByItself();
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
    _faultRetry.stop();
    _flushAcceptedAfterFailure();
    _releaseWaiters();
    disconnect(this, &SyncEngine::changed, nullptr, nullptr);
    disconnect(this, &SyncEngine::heldChanged, nullptr, nullptr);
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
    // Whatever changed, the way to the server may be another one now.
    _schedule.reset();
    _online = std::any_of(kinds.begin(), kinds.end(), [](const QString &kind) { return kind != u"none"; });
    emit changed();
    emit connectivityChanged();
    if (_online && !wasOnline)
        _drainByItself();
}

void SyncEngine::_scheduleRetry()
{
    _retryTimer.stop();
    const std::optional<RetrySchedule::Fault> fault = std::exchange(_fault, std::nullopt);
    if (_pendingCount == 0 || _disposed || _sendingStopped)
        return;
    _retryTimer.setInterval(fault ? _schedule.afterFault(*fault) : _schedule.afterPass());
    _retryTimer.start();
}

void SyncEngine::_offline(const ApiOffline &fault)
{
    _fault = RetrySchedule::Fault{fault.status().has_value(), fault.retryAfter()};
    _setOnline(false);
}

SyncEngine::QueueFault SyncEngine::faultOf(const std::exception &error)
{
    if (const auto *sqlite = dynamic_cast<const SqliteError *>(&error)) {
        switch (sqlite->code() & 0xff) {
        case 13: // SQLITE_FULL
            return QueueFault::diskFull;
        case 11: // SQLITE_CORRUPT
        case 26: // SQLITE_NOTADB
            return QueueFault::damaged;
        default:
            return QueueFault::none;
        }
    }
    // A row that does not read as a write (its arguments, its time) is damaged data.
    if (dynamic_cast<const std::invalid_argument *>(&error))
        return QueueFault::damaged;
    return QueueFault::none;
}

void SyncEngine::_faultFound(const std::exception &error)
{
    const QueueFault fault = faultOf(error);
    if (fault == QueueFault::none)
        return;
    // Each pass would only meet it again (and say so in the log every 20 seconds).
    _sendingStopped = true;
    _retryTimer.stop();
    if (fault == QueueFault::diskFull)
        _faultRetry.start();
    if (fault == _queueFault)
        return;
    _queueFault = fault;
    emit changed();
}

void SyncEngine::_faultGone()
{
    _faultRetry.stop();
    if (_queueFault == QueueFault::none)
        return;
    _queueFault = QueueFault::none;
    emit changed();
}

void SyncEngine::_armRetry()
{
    // An armed timer is left as it is, so that writes made every few seconds cannot
    // keep pushing the retry away.
    if (!_retryTimer.isActive())
        _scheduleRetry();
}

void SyncEngine::_setOnline(bool value)
{
    if (value)
        _schedule.reset();
    if (_online == value)
        return;
    _online = value;
    emit changed();
    // The server answers again: what waits in the outbox need not wait for the timer.
    // Not for a device the server has just signed out: its token would only be refused.
    if (_online && !_disposed && !_signedOut && _outbox.pendingCount() > 0)
        _drainByItself();
}

void SyncEngine::_answeredWith(const ApiRefused &refusal)
{
    // A refusal with a status is the server's own answer, so it is there. One without
    // (the certificate check) proves nothing about who answered.
    if (refusal.status())
        _setOnline(true);
}

void SyncEngine::_markSignedOut()
{
    _signedOut = true;
    emit changed();
}

int SyncEngine::pendingCountForWarning() const
{
    return std::max(0, _outbox.pendingCount() - int(_acceptedWaiting.size()));
}

void SyncEngine::_refreshCounts()
{
    _pendingCount = pendingCountForWarning();
    _failedCount = _outbox.failedCount();
    emit changed();
}

QJsonObject SyncEngine::_withKey(QJsonObject args, const QString &id)
{
    args.insert(QStringLiteral("idempotency_key"), id);
    return args;
}
