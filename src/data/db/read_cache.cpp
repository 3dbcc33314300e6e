#include "data/db/read_cache.h"

#include "core/json_text.h"
#include "core/runtime/debug_log.h"
#include "data/db/local_db.h"
#include "data/db/timestamps.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QMutex>
#include <QPointer>

struct ReadCache::Shared
{
    QMutex mutex;
    // Numbers every write; only the last of a key is still worth writing, and none
    // handed over before a clear() (which empties `latest`).
    quint64 serial = 0;
    QHash<QString, quint64> latest;
    // What each key's answer in the file is, by its SHA-256.
    QHash<QString, QByteArray> digests;
    // Answers handed to the background connection and not yet in the file.
    struct Waiting
    {
        QByteArray json;
        QDateTime fetchedAt;
    };
    QHash<QString, Waiting> waiting;

    // Whether this write is still the last word on its key. Called with the mutex held.
    [[nodiscard]] bool current(const QString &key, quint64 ofSerial) const { return latest.value(key) == ofSerial; }
};

namespace {

QByteArray digestOf(const QByteArray &json)
{
    return QCryptographicHash::hash(json, QCryptographicHash::Sha256);
}

void writeRow(SqliteConnection &db, const QString &key, const QByteArray &json, bool same, const QString &fetchedAt)
{
    // A list read again and again (a board reloading every half minute) mostly brings the
    // answer it brought before: then only the time it was fetched is new, and rewriting a
    // large answer would be work for nothing. The digest is exact enough that a changed
    // answer is never taken for the old one.
    if (same && db.execute(QStringLiteral("UPDATE cache SET fetched_at = ? WHERE key = ?;"), {fetchedAt, key}) == 1)
        return;
    db.execute(QStringLiteral("INSERT OR REPLACE INTO cache (key, body, fetched_at) VALUES (?, ?, ?);"), {key, json, fetchedAt});
}

} // namespace

ReadCache::ReadCache(LocalDb &db)
    : _db(db)
    , _shared(std::make_shared<Shared>())
{
}

ReadCache::~ReadCache() = default;

void ReadCache::put(const QString &key, const QJsonValue &value)
{
    putText(key, JsonText::writeUtf8(value));
}

void ReadCache::putText(const QString &key, const QByteArray &json)
{
    const QByteArray digest = digestOf(json);
    quint64 serial = 0;
    bool same = false;
    {
        QMutexLocker lock(&_shared->mutex);
        serial = ++_shared->serial;
        _shared->latest.insert(key, serial);
        _shared->waiting.remove(key);
        same = _shared->digests.value(key) == digest;
    }
    // Every answer here can be fetched again, so losing the last one to a power cut
    // costs nothing; a full sync of a large answer would cost the window frames.
    _db.relaxed([&](SqliteConnection &db) { writeRow(db, key, json, same, Timestamps::now()); });
    QMutexLocker lock(&_shared->mutex);
    if (_shared->current(key, serial))
        _shared->digests.insert(key, digest);
}

void ReadCache::putTextSoon(const QString &key, const QByteArray &json, QObject *receiver, std::function<void()> kept)
{
    const QDateTime now = QDateTime::currentDateTime();
    quint64 serial = 0;
    {
        QMutexLocker lock(&_shared->mutex);
        serial = ++_shared->serial;
        _shared->latest.insert(key, serial);
        _shared->waiting.insert(key, Shared::Waiting{json, now});
    }
    _db.inBackground([shared = _shared, key, json, serial, fetchedAt = Timestamps::format(now),
                      receiver = QPointer<QObject>(receiver), kept = std::move(kept)](SqliteConnection &db) mutable {
        const QByteArray digest = digestOf(json);
        bool same = false;
        {
            QMutexLocker lock(&shared->mutex);
            // A later answer for the key is on its way, or everything was forgotten.
            if (!shared->current(key, serial))
                return;
            same = shared->digests.value(key) == digest;
        }
        bool written = false;
        try {
            // Synced as the log is copied, not at this commit; see LocalDb::relaxed.
            db.exec(QStringLiteral("PRAGMA synchronous = NORMAL;"));
            // The write lock first, then the last look: clear() forgets the write before
            // it deletes, and its delete waits for this commit.
            db.exec(QStringLiteral("BEGIN IMMEDIATE;"));
            bool still = false;
            {
                QMutexLocker lock(&shared->mutex);
                still = shared->current(key, serial);
            }
            if (still)
                writeRow(db, key, json, same, fetchedAt);
            db.exec(QStringLiteral("COMMIT;"));
            db.exec(QStringLiteral("PRAGMA synchronous = FULL;"));
            written = still;
        } catch (const std::exception &error) {
            debugLog(QStringLiteral("the answer of %1 could not be saved on this device (%2).").arg(key, QString::fromUtf8(error.what())));
            try {
                db.exec(QStringLiteral("ROLLBACK;"));
            } catch (const std::exception &) {
                // No transaction was open.
            }
            try {
                db.exec(QStringLiteral("PRAGMA synchronous = FULL;"));
            } catch (const std::exception &) {
                // The next statement on this connection will say what is wrong.
            }
        }
        {
            QMutexLocker lock(&shared->mutex);
            if (shared->current(key, serial)) {
                // In the file now, or never to be: reads go to the file again, and a
                // copy that could not be kept is not counted as saved.
                shared->waiting.remove(key);
                if (written)
                    shared->digests.insert(key, digest);
                else
                    shared->digests.remove(key);
            }
        }
        if (!written)
            return;
        // Posted to the application, not the receiver, which may go while it travels.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [receiver, kept = std::move(kept)] {
                if (receiver && kept)
                    kept();
            },
            Qt::QueuedConnection);
    });
}

std::optional<CachedRead> ReadCache::get(const QString &key) const
{
    {
        QMutexLocker lock(&_shared->mutex);
        const auto waiting = _shared->waiting.constFind(key);
        if (waiting != _shared->waiting.cend()) {
            const Shared::Waiting copy = *waiting;
            lock.unlock();
            return CachedRead{JsonText::readUtf8(copy.json), copy.fetchedAt};
        }
    }
    std::optional<CachedRead> hit;
    // Parsed straight from the library's buffer: an answer of a megabyte is neither
    // copied nor converted on its way to the parser.
    _db.db().readFirstRow(QStringLiteral("SELECT body, fetched_at FROM cache WHERE key = ?;"), {key},
                          [&hit](const SqliteRowView &row) {
                              const QByteArrayView body = row.text(0);
                              hit = CachedRead{JsonText::readUtf8(QByteArray::fromRawData(body.data(), body.size())),
                                               Timestamps::parse(QString::fromUtf8(row.text(1)))};
                          });
    return hit;
}

std::optional<QDateTime> ReadCache::fetchedAt(const QString &key) const
{
    {
        QMutexLocker lock(&_shared->mutex);
        const auto waiting = _shared->waiting.constFind(key);
        if (waiting != _shared->waiting.cend())
            return waiting->fetchedAt;
    }
    const auto rows = _db.db().query(QStringLiteral("SELECT fetched_at FROM cache WHERE key = ?;"), {key});
    if (rows.isEmpty())
        return std::nullopt;
    return Timestamps::parse(rows.first().value(0).toString());
}

void ReadCache::clear()
{
    ++_clears;
    {
        QMutexLocker lock(&_shared->mutex);
        _shared->latest.clear();
        _shared->waiting.clear();
        _shared->digests.clear();
    }
    // Fully synced: someone else's answers must not come back after a power cut. A
    // write on the background connection that began before this waits for it, or has
    // committed already and goes with the rest.
    _db.db().execute(QStringLiteral("DELETE FROM cache;"));
}
