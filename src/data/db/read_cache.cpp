#include "data/db/read_cache.h"

#include "core/json_text.h"
#include "core/runtime/debug_log.h"
#include "data/db/local_db.h"
#include "data/db/timestamps.h"

#include <QCoreApplication>
#include <QMutex>
#include <QPointer>

struct ReadCache::Shared
{
    QMutex mutex;
    // Numbers every write; only the last of a key is still worth writing, and none
    // handed over before a clear() (which empties `latest`).
    quint64 serial = 0;
    QHash<QString, quint64> latest;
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

// Deflate never makes data more than 1,032 times smaller: a stated length beyond that
// (qCompress puts it in the first four bytes) is damage, not an answer.
constexpr qsizetype deflateMostRatio = 1032;

// What goes into the file for an answer: its text, or above the threshold, the text
// compressed. A compressed answer is stored as a blob and a plain one as text, so rows
// written before compression existed still read as they are.
struct StoredAnswer
{
    QByteArray bytes;
    bool compressed = false;
};

StoredAnswer storedForm(const QByteArray &json)
{
    if (json.size() < ReadCache::compressFrom)
        return {json, false};
    return {qCompress(json, ReadCache::compressionLevel), true};
}

// The answer's text again; empty when the stored bytes are damaged.
QByteArray expanded(QByteArrayView stored)
{
    if (stored.size() <= 4)
        return {};
    const auto *head = reinterpret_cast<const uchar *>(stored.data());
    const qsizetype stated = (qsizetype(head[0]) << 24) | (qsizetype(head[1]) << 16) | (qsizetype(head[2]) << 8) | qsizetype(head[3]);
    if (stated < ReadCache::compressFrom || stated > stored.size() * deflateMostRatio)
        return {};
    return qUncompress(head, stored.size());
}

void writeRow(SqliteConnection &db, const QString &key, const StoredAnswer &answer, const QString &fetchedAt)
{
    // The same answer again is written in full too. Renewing only its time would not
    // save the writing: this SQLite (3.15) rewrites a whole row to change one column of
    // it, and with SQLCipher's secure delete that update cost more than the replace
    // (twice the log pages, and the old row read first).
    if (answer.compressed)
        db.execute(QStringLiteral("INSERT OR REPLACE INTO cache (key, body, fetched_at) VALUES (?, CAST(? AS BLOB), ?);"),
                   {key, answer.bytes, fetchedAt});
    else
        db.execute(QStringLiteral("INSERT OR REPLACE INTO cache (key, body, fetched_at) VALUES (?, ?, ?);"), {key, answer.bytes, fetchedAt});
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
    const StoredAnswer stored = storedForm(json);
    {
        QMutexLocker lock(&_shared->mutex);
        _shared->latest.insert(key, ++_shared->serial);
        _shared->waiting.remove(key);
    }
    // Every answer here can be fetched again, so losing the last one to a power cut
    // costs nothing; a full sync of a large answer would cost the window frames.
    _db.relaxed([&](SqliteConnection &db) { writeRow(db, key, stored, Timestamps::now()); });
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
        {
            QMutexLocker lock(&shared->mutex);
            // A later answer for the key is on its way, or everything was forgotten.
            if (!shared->current(key, serial))
                return;
        }
        const StoredAnswer stored = storedForm(json);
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
                writeRow(db, key, stored, fetchedAt);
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
                // In the file now, or never to be: reads go to the file again.
                shared->waiting.remove(key);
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
    // A plain answer is parsed straight from the library's buffer, neither copied nor
    // converted on its way to the parser; a compressed one is expanded from it.
    _db.db().readFirstRow(QStringLiteral("SELECT body, fetched_at FROM cache WHERE key = ?;"), {key},
                          [&hit, &key](const SqliteRowView &row) {
                              const bool compressed = row.isBlob(0);
                              const QByteArrayView body = row.text(0);
                              const QDateTime fetchedAt = Timestamps::parse(QString::fromUtf8(row.text(1)));
                              if (!compressed) {
                                  hit = CachedRead{JsonText::readUtf8(QByteArray::fromRawData(body.data(), body.size())), fetchedAt};
                                  return;
                              }
                              const QByteArray json = expanded(body);
                              // Not worth failing a screen over: the server gives it again.
                              if (json.isEmpty()) {
                                  debugLog(QStringLiteral("the saved answer of %1 is damaged; it is read as not saved.").arg(key));
                                  return;
                              }
                              hit = CachedRead{JsonText::readUtf8(json), fetchedAt};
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
    }
    // Fully synced: someone else's answers must not come back after a power cut. A
    // write on the background connection that began before this waits for it, or has
    // committed already and goes with the rest.
    _db.db().execute(QStringLiteral("DELETE FROM cache;"));
}
