#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonValue>
#include <QString>

#include <optional>

class LocalDb;

struct CachedRead
{
    QJsonValue body;
    QDateTime fetchedAt;
};

// The last answer of every server read, kept so a screen can still show what the
// device last saw while the server cannot be reached.
class ReadCache
{
public:
    explicit ReadCache(LocalDb &db);

    void put(const QString &key, const QJsonValue &value);
    // The same with the answer already written as compact JSON text in UTF-8.
    void putText(const QString &key, const QByteArray &json);
    [[nodiscard]] std::optional<CachedRead> get(const QString &key) const;
    // When the answer under this key was kept, without reading the answer itself.
    [[nodiscard]] std::optional<QDateTime> fetchedAt(const QString &key) const;
    // Forgets every answer; the outbox is not touched.
    void clear();

private:
    LocalDb &_db;
    // What each key's answer last written here was, by its SHA-256.
    QHash<QString, QByteArray> _digests;
};
