#include "data/db/read_cache.h"

#include "core/json_text.h"
#include "data/db/local_db.h"
#include "data/db/timestamps.h"

ReadCache::ReadCache(LocalDb &db)
    : _db(db)
{
}

void ReadCache::put(const QString &key, const QJsonValue &value)
{
    _db.db().execute(QStringLiteral("INSERT OR REPLACE INTO cache (key, body, fetched_at) VALUES (?, ?, ?);"),
                     {key, JsonText::write(value), Timestamps::now()});
}

std::optional<CachedRead> ReadCache::get(const QString &key) const
{
    const auto rows = _db.db().query(QStringLiteral("SELECT body, fetched_at FROM cache WHERE key = ?;"), {key});
    if (rows.isEmpty())
        return std::nullopt;
    const SqliteRow &row = rows.first();
    return CachedRead{JsonText::read(row.value(QStringLiteral("body")).toString()),
                      Timestamps::parse(row.value(QStringLiteral("fetched_at")).toString())};
}
