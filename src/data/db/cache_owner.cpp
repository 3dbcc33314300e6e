#include "data/db/cache_owner.h"

#include "core/json_text.h"
#include "core/storage/secure_store.h"
#include "data/db/read_cache.h"

#include <QJsonArray>

namespace CacheOwner {

QString of(const QString &user, const QString &server)
{
    // A JSON pair, so no user name can pass for another user on another server.
    return JsonText::write(QJsonArray{server, user});
}

QCoro::Task<bool> claim(SecureStore &store, ReadCache &cache, QString user, QString server)
{
    const QString owner = of(user, server);
    // Rows stored before any owner was recorded belong to nobody known: they go too.
    const std::optional<QString> recorded = co_await store.cacheOwner();
    if (recorded == owner)
        co_return false;
    // Emptied before the new owner is recorded: a failure in between leaves an owner
    // that no longer matches, and the next sign-in empties it again.
    cache.clear();
    co_await store.setCacheOwner(owner);
    co_return true;
}

} // namespace CacheOwner
