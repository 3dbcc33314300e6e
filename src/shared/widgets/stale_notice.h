#pragma once

#include <QDateTime>
#include <QString>

// The words of the strip over a list that came from the cache instead of the server.
namespace StaleNotice {

// How long ago fetchedAt was, as of now, in whole units cut down: "a moment ago",
// "{m} min ago", "{h} h ago" or "{d} d ago". A time in the future reads "a moment ago".
[[nodiscard]] QString age(const QDateTime &fetchedAt, const QDateTime &now);

// "Showing what this device last saw, {age}. It is not live."
[[nodiscard]] QString sentence(const QDateTime &fetchedAt, const QDateTime &now);

} // namespace StaleNotice
