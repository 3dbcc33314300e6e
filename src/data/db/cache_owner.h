#pragma once

#include <QCoro/QCoroTask>
#include <QString>

class ReadCache;
class SecureStore;

// The read cache belongs to whoever signed in last, on the server they signed in to.
namespace CacheOwner {

// The owner as the secure storage keeps it.
[[nodiscard]] QString of(const QString &user, const QString &server);

// Empties the cache unless it holds this user's answers from this server, and records
// them as its owner. Completes with true when the cache was emptied.
[[nodiscard]] QCoro::Task<bool> claim(SecureStore &store, ReadCache &cache, QString user, QString server);

} // namespace CacheOwner
