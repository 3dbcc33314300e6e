#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVariantList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/network/wrenhaven_client.h"
#include "data/sync/outbox.h"
#include "data/sync/retry_schedule.h"

class ConnectivityMonitor;
class ReadCache;

// What a read gives: the items, when they were fetched, and whether they came from
// the cache because the server could not be reached.
struct CachedResult
{
    QVariantList items;
    QDateTime fetchedAt;
    bool stale = false;
};

// What became of a write: sent (with the server's answer, possibly null) or queued.
struct WriteOutcome
{
    enum class Kind { sent, queued };
    Kind kind;
    QJsonValue answer;
};

// What became of writes sent again at the user's word.
struct RetryOutcome
{
    int sent = 0;
    int refused = 0;
    int waiting = 0;
    // The server's reason for the last refusal.
    QString refusal;
};

// The one place every screen reads and writes through. Reads fall back to the cache;
// writes go into the outbox first and are sent in order when the server can be reached.
class SyncEngine : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool online READ online NOTIFY changed)
    Q_PROPERTY(int pendingCount READ pendingCount NOTIFY changed)
    Q_PROPERTY(int failedCount READ failedCount NOTIFY changed)
    Q_PROPERTY(bool signedOut READ signedOut NOTIFY changed)
    // A write the server accepted could not be taken off the queue: nothing is sent by
    // itself any more, or that write would go again and again. Only an explicit drain
    // (the user's "Send now") tries once more.
    Q_PROPERTY(bool sendingStopped READ sendingStopped NOTIFY changed)
    // Why the queue itself cannot be worked through, when the cause is known: a full
    // disk (tried again by itself, as space may come back) or damaged data (which will
    // not mend by itself).
    Q_PROPERTY(QueueFault queueFault READ queueFault NOTIFY changed)

public:
    enum class QueueFault { none, diskFull, damaged };
    Q_ENUM(QueueFault)

    using Parser = std::function<QVariantList(const QJsonValue &)>;
    static constexpr std::chrono::milliseconds retryDelay{20'000};

    // The retry period is only ever changed by tests.
    SyncEngine(ReadCache &cache, WrenhavenClient &client, Outbox &outbox,
               std::unique_ptr<ConnectivityMonitor> connectivity,
               std::chrono::milliseconds retryAfter = retryDelay, QObject *parent = nullptr);
    ~SyncEngine() override;

    [[nodiscard]] WrenhavenClient &client() const { return _client; }

    [[nodiscard]] bool online() const { return _online; }
    [[nodiscard]] int pendingCount() const { return _pendingCount; }
    [[nodiscard]] int failedCount() const { return _failedCount; }
    [[nodiscard]] bool signedOut() const { return _signedOut; }
    [[nodiscard]] bool sendingStopped() const { return _sendingStopped; }
    [[nodiscard]] QueueFault queueFault() const { return _queueFault; }
    // What a failure of the queue's own file says about it; none for a passing one.
    [[nodiscard]] static QueueFault faultOf(const std::exception &error);

    void start();
    [[nodiscard]] QCoro::Task<CachedResult> read(QString method, Parser parse);
    // Asks the server for the answer of `method` now, for the first read of it that
    // comes while the request is out or within a few seconds of its answer: the first
    // screen's list, asked for while the window that shows it is still being made. An
    // answer nobody takes in time is dropped, never shown later as live.
    static constexpr std::chrono::milliseconds earlyAnswerKept{5000};
    void readEarly(const QString &method, std::chrono::milliseconds keptFor = earlyAnswerKept);
    [[nodiscard]] QCoro::Task<WriteOutcome> write(QString method, QJsonObject args, QString label);
    [[nodiscard]] QCoro::Task<> drain();
    void retryFailed();
    // Sends these refused writes again, each in its old place, and ends when each has
    // been sent, refused again or left waiting.
    [[nodiscard]] QCoro::Task<RetryOutcome> sendAgain(QStringList ids);
    void discardFailed();
    // Drops the refused writes with these ids, and no other.
    void discardFailed(const QStringList &ids);

    // Whose writes are sent, and where: the signed-in user on the current server. Writes
    // of anyone else wait on the device until their owner signs in there again, or the
    // owner takes them over (adoptHeld). None while nobody is signed in.
    void setOwner(std::optional<OutboxOwner> owner);
    // Reads these methods one after another, each once no other read is out, so that
    // every screen of the user has a copy on the device for offline use. A refused one is
    // passed over; the first that cannot reach the server ends it. One answered live
    // within `freshFor` (the screen on show has just read its own) is not asked again.
    static constexpr std::chrono::milliseconds prefetchFreshFor{60'000};
    [[nodiscard]] QCoro::Task<> prefetch(QStringList methods, std::chrono::milliseconds freshFor = prefetchFreshFor);
    // How many reads are out now.
    [[nodiscard]] int readsOut() const { return _readsOut; }
    // When the answer of this read was last kept on the device; none when never.
    [[nodiscard]] std::optional<QDateTime> savedAt(const QString &method) const;

    // The owner takes over another person's writes for this server: the server records
    // them as the owner's. They are sent at once, in their old places.
    void adoptHeld(const std::optional<QString> &userId);
    // Drops one write of another person or server; false when it is not there.
    bool discardHeld(const QString &id);
    // The queue itself, for screens that list it a page at a time.
    [[nodiscard]] const Outbox &outbox() const { return _outbox; }
    [[nodiscard]] QList<OutboxOp> pendingOps() const { return _outbox.pending(); }
    [[nodiscard]] QList<OutboxOp> failedOps() const { return _outbox.failed(); }
    // Counted in the table now, not the copy the banner shows; accepted writes on their
    // way out of it are not counted.
    [[nodiscard]] int pendingCountForWarning() const;
    void clearSignedOut();
    // A sign-in has succeeded and the client holds its token: the writes kept while
    // signed out go now.
    void signedIn();
    void dispose();

    [[nodiscard]] bool retryArmed() const { return _retryTimer.isActive(); }
    // How long the armed retry waits, counted from when it was armed.
    [[nodiscard]] std::chrono::milliseconds retryWait() const { return _retryTimer.intervalAsDuration(); }
    // Tests and benchmarks choose how the waits are drawn.
    void setRetrySchedule(RetrySchedule schedule) { _schedule = std::move(schedule); }

    // Whether two writes are the same kind of thing done to the same record: the same
    // method and the same arguments, apart from what the person typed or read for it
    // (an odometer reading, a reason). Two notes differ by their text.
    [[nodiscard]] static bool sameKind(const QString &method, const QJsonObject &args, const OutboxOp &other);
    // The refused writes that a later write of the same kind, accepted by the server since
    // this program started, has overtaken: the refusal is no longer the record's state.
    [[nodiscard]] QSet<QString> overtaken() const { return _overtaken; }

signals:
    void changed();
    // A drain pass had writes accepted: lists may show the server's new state.
    void writesSent();
    // The connectivity monitor reported a change of the device's connections, whatever
    // it made of them.
    void connectivityChanged();
    // A read's answer was kept on the device.
    void saved(const QString &method);
    // No read is out any more.
    void readsIdle();
    // The answer asked for by readEarly has come (or the request failed).
    void earlyReadEnded();
    // The writes of others, or for other servers, changed: taken over, dropped, or
    // another person signed in.
    void heldChanged();

private:
    struct Waiter;
    struct EarlyRead;
    // The early read of this method if it may still be taken (and then it is taken).
    std::shared_ptr<EarlyRead> _takeEarly(const QString &method);

    // Calls the server, and once more when a 401 answered a token that a sign-in has
    // replaced since the request went out.
    // With text, the answer comes with its JSON text too, for the cache.
    [[nodiscard]] QCoro::Task<WrenhavenClient::Answer> _call(QString method, QJsonObject args = {}, bool withText = false);
    // What a running pass sends: the entries pending when it began, in send order. Only
    // their numbers are held, taken a slice at a time as the pass reaches them.
    struct PassEntries
    {
        qint64 upTo = 0; // the highest number in the table when the pass began
        qint64 after = 0; // the last number taken
        std::vector<qint64> taken;
        size_t next = 0;
        bool complete = false;
        // Writes queued since the pass began: one may take the number of an entry the
        // pass took that has gone since.
        QSet<QString> joined;
        // The next few entries, read together, with the outbox's revision then.
        std::vector<std::pair<qint64, Outbox::Sendable>> readTogether;
        quint64 readTogetherRevision = 0;
    };
    // Entries read ahead in one read of the file: each read takes and drops its locks.
    static constexpr size_t readAheadTogether = 8;
    static constexpr int passSlice = 1024;

    // The entry a pass sends next, read while the one before it is on its way.
    struct Ahead
    {
        qint64 seq = 0;
        std::optional<Outbox::Sendable> op;
        // Reading it failed: the pass meets the failure when it gets there.
        std::exception_ptr failure;
        // The outbox's revision when it was read: any change since and it is read again.
        quint64 revision = 0;
    };

    // True when the pass went through every entry it took.
    [[nodiscard]] QCoro::Task<bool> _drainPass();
    [[nodiscard]] std::optional<qint64> _nextOfPass();
    [[nodiscard]] std::optional<Ahead> _readAhead();
    // The pass's entry with this number, as _readAhead reads it.
    [[nodiscard]] std::optional<Outbox::Sendable> _sendableAhead(qint64 seq);
    // The entry to send now: the one read ahead, or, when the queue changed since, what
    // stands in its place now. None when the pass has no more.
    [[nodiscard]] std::optional<Outbox::Sendable> _sendNext(std::optional<Ahead> &ahead);
    // An entry the server accepted leaves the queue, with the few accepted just before
    // it; its writer learns it was sent once it has left.
    void _accepted(const QString &id, const QJsonValue &answer);
    // Takes the accepted entries still in the queue off it, in one commit.
    void _flushAccepted();
    // The same once the pass has failed: a second failure is not reported again.
    void _flushAcceptedAfterFailure();
    void _takeWholePass();
    void _settle(const QString &id, std::optional<WriteOutcome> outcome, std::exception_ptr failure = {});
    void _releaseWaiters();
    // The server accepted this write: refused ones of the same kind are overtaken.
    void _overtakeRefused(const QString &method, const QJsonObject &args);
    // Takes accepted writes off the queue, or stops sending when that fails.
    void _done(const QStringList &ids);
    // A drain that nobody asked for: none while sending is stopped.
    void _drainByItself();
    void _armRetry();
    // The queue's file failed: named for what it is, and sending stops until it is asked
    // for again, or, on a full disk, until a try finds room again.
    void _faultFound(const std::exception &error);
    void _faultGone();
    void _watchConnectivity();
    void _onConnectivity(const QStringList &kinds);
    void _scheduleRetry();
    // A request met ApiOffline: the next retry waits as the schedule says for it.
    void _offline(const ApiOffline &fault);
    void _setOnline(bool value);
    // Any answer of the server's own, refusals included, means it can be reached.
    void _answeredWith(const ApiRefused &refusal);
    void _markSignedOut();
    void _refreshCounts();
    [[nodiscard]] static QJsonObject _withKey(QJsonObject args, const QString &id);

    ReadCache &_cache;
    WrenhavenClient &_client;
    Outbox &_outbox;
    std::unique_ptr<ConnectivityMonitor> _connectivity;
    bool _subscribed = false;
    QTimer _retryTimer;
    RetrySchedule _schedule;
    // What the last request that failed offline met, until a retry is armed for it.
    std::optional<RetrySchedule::Fault> _fault;
    QTimer _faultRetry;
    QueueFault _queueFault = QueueFault::none;
    bool _draining = false;
    std::optional<PassEntries> _pass;
    // A write joined the running drain after its pass took the list.
    bool _passAgain = false;
    bool _disposed = false;
    // Writes waiting for the drain to reach their entry, by entry id.
    QHash<QString, std::shared_ptr<Waiter>> _waiters;

    bool _online = true;
    int _pendingCount = 0;
    int _failedCount = 0;
    bool _signedOut = false;
    bool _sendingStopped = false;
    int _readsOut = 0;
    std::shared_ptr<EarlyRead> _early;
    // When each method was last answered live, and how many times the cache had been
    // emptied by then: a copy from before the last emptying is not on the device.
    struct LiveAnswer
    {
        QElapsedTimer since;
        quint64 clearsBefore = 0;
    };
    QHash<QString, LiveAnswer> _answeredLive;
    QSet<QString> _overtaken;
    int _sentInDrain = 0;
    // Accepted, still in the queue, taken off together: each commit writes every page
    // it changed into the log, encrypted, and one entry's delete changes about six. At
    // most this many wait, and none for longer than this (a slow answer after fast ones).
    static constexpr int acceptedTogether = 8;
    static constexpr std::chrono::milliseconds acceptedWaitAtMost{100};
    std::vector<std::pair<QString, QJsonValue>> _acceptedWaiting;
    QTimer _acceptedTimer;
    // Taking them off failed while the pass waited for an answer: it stops there.
    std::exception_ptr _acceptedFailure;
};
