#include "data/db/read_cache.h"

#include "core/json_text.h"
#include "data/db/local_db.h"
#include "data/db/timestamps.h"

#include <QCryptographicHash>

ReadCache::ReadCache(LocalDb &db)
    : _db(db)
{
}

void ReadCache::put(const QString &key, const QJsonValue &value)
{
    putText(key, JsonText::writeUtf8(value));
}

void ReadCache::putText(const QString &key, const QByteArray &json)
{
    // A list read again and again (a board reloading every half minute) mostly brings the
    // answer it brought before: then only the time it was fetched is new, and rewriting a
    // large answer would cost the window frames for nothing. The digest is exact enough
    // that a changed answer is never taken for the old one.
    const QByteArray digest = QCryptographicHash::hash(json, QCryptographicHash::Sha256);
    const auto kept = _digests.constFind(key);
    const bool same = kept != _digests.cend() && *kept == digest;
    // Every answer here can be fetched again, so losing the last one to a power cut
    // costs nothing; a full sync of a large answer would cost the window frames.
    _db.relaxed([&](SqliteConnection &db) {
        if (same && db.execute(QStringLiteral("UPDATE cache SET fetched_at = ? WHERE key = ?;"), {Timestamps::now(), key}) == 1)
            return;
        db.execute(QStringLiteral("INSERT OR REPLACE INTO cache (key, body, fetched_at) VALUES (?, ?, ?);"),
                   {key, json, Timestamps::now()});
    });
    _digests.insert(key, digest);
}

std::optional<CachedRead> ReadCache::get(const QString &key) const
{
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
    const auto rows = _db.db().query(QStringLiteral("SELECT fetched_at FROM cache WHERE key = ?;"), {key});
    if (rows.isEmpty())
        return std::nullopt;
    return Timestamps::parse(rows.first().value(0).toString());
}

void ReadCache::clear()
{
    // Fully synced: someone else's answers must not come back after a power cut.
    _digests.clear();
    _db.db().execute(QStringLiteral("DELETE FROM cache;"));
}
